#include "servo_gripper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "ctrl_io_errors.h"
#include "feetech_bus.h"
#include "feetech_motor.h"
#include "feetech_protocol.h"
#include "sim_feetech_bus.h"

namespace {

using namespace std::chrono_literals;

YAML::Node gripperNode(const SimFeetechBus& sim, const std::string& extra = "") {
  return YAML::Load("{type: gripper, dev_name: " + sim.devicePath() +
                    ", id: 7, baudrate: 1000000, open_position: 1500, close_position: 2600, "
                    "speed: 3000" +
                    extra + "}");
}

// True at most once a 5 ms control cycle, as the loop asks again.
class Cycle {
 public:
  bool due() {
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return false;
    next_ = now + 5ms;
    return true;
  }

 private:
  std::chrono::steady_clock::time_point next_{};
};

// Asks for `cmd` until the driver takes it: it refuses goals while the servo counts as silent,
// which a starved simulator can seem to be. Any other refusal ends the asking.
bool ask(SimFeetechBus& sim, ServoGripper& gripper, int cmd) {
  Cycle cycle;
  int rc = feetech_error::kNoAnswer;
  sim.waitUntil(
      [&] {
        if (cycle.due()) rc = gripper.setIoCmd(cmd);
        return rc != feetech_error::kNoAnswer;
      },
      3s);
  return rc == 0;
}

// Waits until command `cmd`, asked already, is done. A command the bus cut with a silence fails
// with the silence's code; the integrator asks it again, and so does this. Any other failure
// ends the wait.
bool commandDone(SimFeetechBus& sim, ServoGripper& gripper, int cmd) {
  Cycle cycle;
  bool asked = true;
  int status = -1;
  int rc = 0;
  const bool ended = sim.waitUntil(
      [&] {
        if (!asked) {
          if (!cycle.due()) return false;
          rc = gripper.setIoCmd(cmd);
          asked = rc == 0;
          return rc != 0 && rc != feetech_error::kNoAnswer;
        }
        rc = gripper.getIoStatus(&status);
        asked = rc != feetech_error::kNoAnswer;
        return (rc == 0 && status == 1) || (rc != 0 && rc != feetech_error::kNoAnswer);
      },
      3s);
  return ended && rc == 0;
}

TEST(ServoGripperTest, ClosesAndOpensAndReportsDoneOnlyAtTheTarget) {
  SimFeetechBus sim;
  sim.addServo(7, 1500);
  ServoGripper gripper(gripperNode(sim));
  EXPECT_EQ(sim.reg(7, SimFeetechServo::kTorqueEnable), 1);
  int status = -1;
  ASSERT_EQ(gripper.getIoStatus(&status), 0);
  EXPECT_EQ(status, 0);  // no command yet

  ASSERT_TRUE(ask(sim, gripper, 1));
  ASSERT_EQ(gripper.getIoStatus(&status), 0);
  EXPECT_EQ(status, 0);  // has not moved yet
  EXPECT_TRUE(commandDone(sim, gripper, 1));
  EXPECT_NEAR(sim.presentSteps(7), 2600, 20);

  ASSERT_TRUE(ask(sim, gripper, 0));
  ASSERT_EQ(gripper.getIoStatus(&status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(commandDone(sim, gripper, 0));
  EXPECT_NEAR(sim.presentSteps(7), 1500, 20);
}

// A goal left in the servo by an earlier run must not move the gripper when it is built.
TEST(ServoGripperTest, BuildingItHoldsThePresentPositionInsteadOfAnOldGoal) {
  SimFeetechBus sim;
  sim.addServo(7, 2048);
  const uint8_t old_goal[] = {0x8C, 0x0A};  // 2700 steps
  ASSERT_EQ(FeetechBus::acquire(sim.devicePath(), 1000000, nullptr)
                ->writeRegisters(7, SimFeetechServo::kGoalPosition, old_goal, sizeof(old_goal),
                                 FeetechBus::kStartupTries),
            0);
  ServoGripper gripper(gripperNode(sim));
  ASSERT_EQ(sim.reg(7, SimFeetechServo::kTorqueEnable), 1);
  EXPECT_EQ(sim.goalSteps(7), 2048);
  sim.clearReceived();
  ASSERT_TRUE(sim.waitUntil([&] { return sim.received().size() >= 20; }, 3s));
  EXPECT_NEAR(sim.presentSteps(7), 2048, 1);
  int status = -1;
  ASSERT_EQ(gripper.getIoStatus(&status), 0);
  EXPECT_EQ(status, 0);
}

// A servo left turning in wheel mode stops where it is rather than at its old goal position.
TEST(ServoGripperTest, BuildingItStopsAServoLeftTurningInWheelMode) {
  SimFeetechBus sim;
  sim.addServo(7, 1000);
  {
    auto bus = FeetechBus::acquire(sim.devicePath(), 1000000, nullptr);
    constexpr int kTries = FeetechBus::kStartupTries;  // a loaded host may answer late
    const uint8_t wheel = SimFeetechServo::kModeWheel, on = 1, speed[] = {0xF4, 0x01};  // 500
    ASSERT_EQ(bus->writeRegisters(7, SimFeetechServo::kGoalSpeed, speed, sizeof(speed), kTries), 0);
    ASSERT_EQ(bus->writeRegisters(7, SimFeetechServo::kMode, &wheel, 1, kTries), 0);
    ASSERT_EQ(bus->writeRegisters(7, SimFeetechServo::kTorqueEnable, &on, 1, kTries), 0);
  }
  ASSERT_TRUE(sim.waitUntil([&] { return sim.presentSteps(7) >= 1200; }, 3s));
  const int turned_to = sim.presentSteps(7);
  ServoGripper gripper(gripperNode(sim));
  EXPECT_EQ(sim.reg(7, SimFeetechServo::kMode), SimFeetechServo::kModePosition);
  // It holds where it stood while the gripper was built, never goes back to the old goal.
  const int held = sim.goalSteps(7);
  EXPECT_GE(held, turned_to);
  ASSERT_TRUE(sim.waitForSteps(7, held, 0, 3000));
  sim.clearReceived();
  ASSERT_TRUE(sim.waitUntil([&] { return sim.received().size() >= 20; }, 3s));
  EXPECT_EQ(sim.presentSteps(7), held);
}

TEST(ServoGripperTest, StoppingAgainstAnObjectCountsAsDone) {
  SimFeetechBus sim;
  sim.addServo(7, 1500);
  sim.setObstacle(7, 2000);
  ServoGripper gripper(gripperNode(sim));
  ASSERT_TRUE(ask(sim, gripper, 1));
  EXPECT_TRUE(commandDone(sim, gripper, 1));
  EXPECT_NEAR(sim.presentSteps(7), 2000, 2);
}

// Waits until the bus thread has polled the gripper's servo `polls` times after its latest goal
// left, so that the status read next rests on such a poll.
bool polledAfterGoal(SimFeetechBus& sim, uint64_t goals_before, uint64_t polls) {
  auto bus = FeetechBus::acquire(sim.devicePath(), 1000000, nullptr);
  FeetechServoState s;
  return sim.waitUntil(
      [&] {
        bus->state(7, &s);
        return s.goals_sent > goals_before && s.answers >= s.answers_at_goal + polls;
      },
      3s);
}

uint64_t goalsSent(SimFeetechBus& sim) {
  FeetechServoState s;
  FeetechBus::acquire(sim.devicePath(), 1000000, nullptr)->state(7, &s);
  return s.goals_sent;
}

// Opening is done at the open position only: standing still under load is holding an object,
// which ends a close but never an open. Closing runs from 1500 up to 2600.
TEST(ServoGripperTest, OpenIsDoneOnlyAtTheOpenPosition) {
  {
    SCOPED_TRACE("an object stops the closing; the open goal finds the servo not yet moving");
    SimFeetechBus sim;
    sim.addServo(7, 1500);
    sim.setObstacle(7, 2000, +1);
    ServoGripper gripper(gripperNode(sim));
    ASSERT_TRUE(ask(sim, gripper, 1));
    ASSERT_TRUE(commandDone(sim, gripper, 1));
    ASSERT_NEAR(sim.presentSteps(7), 2000, 2);
    sim.pauseMotion(true);
    int status = -1;
    int rc = feetech_error::kNoAnswer;
    // An open cut by a seeming silence fails with the silence's code; it is asked again.
    for (int attempt = 0; attempt < 5 && rc == feetech_error::kNoAnswer; ++attempt) {
      const uint64_t goals = goalsSent(sim);
      ASSERT_TRUE(ask(sim, gripper, 0));
      ASSERT_TRUE(polledAfterGoal(sim, goals, 2));
      rc = gripper.getIoStatus(&status);
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(status, 0);
    sim.pauseMotion(false);
    EXPECT_TRUE(commandDone(sim, gripper, 0));
    EXPECT_NEAR(sim.presentSteps(7), 1500, 20);
  }
  {
    SCOPED_TRACE("an object stops the opening");
    SimFeetechBus sim;
    sim.addServo(7, 2600);
    ServoGripper gripper(gripperNode(sim));
    sim.setObstacle(7, 2000, -1);
    const uint64_t goals = goalsSent(sim);
    ASSERT_TRUE(ask(sim, gripper, 0));
    ASSERT_TRUE(polledAfterGoal(sim, goals, 1));
    Cycle cycle;
    int status = -1;
    ASSERT_TRUE(sim.waitUntil(
        [&] {
          // An open cut by a seeming silence is asked again.
          if (gripper.getIoStatus(&status) == feetech_error::kNoAnswer && cycle.due()) {
            gripper.setIoCmd(0);
          }
          return sim.presentSteps(7) == 2000 && sim.reg(7, SimFeetechServo::kPresentLoad) != 0;
        },
        3s));
    // A few polls that see it pressing against the object.
    FeetechServoState s;
    auto bus = FeetechBus::acquire(sim.devicePath(), 1000000, nullptr);
    bus->state(7, &s);
    const uint64_t seen = s.answers;
    ASSERT_TRUE(sim.waitUntil(
        [&] {
          bus->state(7, &s);
          return s.answers >= seen + 3;
        },
        3s));
    int rc = gripper.getIoStatus(&status);
    // The servo reaches the object with the first goal even when a seeming silence has cut the
    // open since; it is asked again.
    for (int attempt = 0; attempt < 5 && rc == feetech_error::kNoAnswer; ++attempt) {
      const uint64_t goals = goalsSent(sim);
      ASSERT_TRUE(ask(sim, gripper, 0));
      ASSERT_TRUE(polledAfterGoal(sim, goals, 3));
      rc = gripper.getIoStatus(&status);
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(sim.presentSteps(7), 2000);
  }
}

TEST(ServoGripperTest, SharesItsBusWithServoMotors) {
  SimFeetechBus sim;
  sim.addServo(1);
  sim.addServo(7, 1500);
  std::string path = sim.devicePath();
  feetechMotor motor(1, 1000000, path, false);
  ASSERT_EQ(motor.initMotor(), 0);
  ServoGripper gripper(gripperNode(sim));
  ASSERT_EQ(motor.setEnableStatus(true), 0);
  ASSERT_TRUE(ask(sim, gripper, 1));
  // The loop sends the motor's target every cycle; one dropped with a seeming silence is sent
  // again.
  const int steps = feetech::positionToSteps(0.3, false);
  auto next = std::chrono::steady_clock::now();
  EXPECT_TRUE(sim.waitUntil(
      [&] {
        if (std::chrono::steady_clock::now() >= next) {
          next = std::chrono::steady_clock::now() + 5ms;
          motor.setMotorPosition(0.3);  // refused while it counts as silent
        }
        return std::abs(sim.presentSteps(1) - steps) <= 1;
      },
      3s));
  EXPECT_TRUE(commandDone(sim, gripper, 1));
}

TEST(ServoGripperTest, RefusesUnknownCommandsAndReportsDeviceFaults) {
  SimFeetechBus sim;
  sim.addServo(7, 1500);
  ServoGripper gripper(gripperNode(sim));
  testing::internal::CaptureStderr();
  EXPECT_EQ(gripper.setIoCmd(2), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ServoGripper id 7 on \"" + sim.devicePath() +
                "\" at 1000000 baud: command 2 refused (1 closes, 0 opens)\n");
  EXPECT_EQ(sim.goalSteps(7), 1500);

  ASSERT_TRUE(ask(sim, gripper, 1));
  sim.setErrorBits(7, feetech::errbit::kOverload);
  int status = 0;
  // A command cut by a seeming silence fails with its code; it is asked again, as the
  // integrator would, and the device's fault then shows.
  Cycle cycle;
  sim.waitUntil(
      [&] {
        const int rc = gripper.getIoStatus(&status);
        if (rc == feetech_error::kNoAnswer && cycle.due()) gripper.setIoCmd(1);
        return rc == -132;
      },
      3s);
  EXPECT_EQ(gripper.getIoStatus(&status), -132);
  EXPECT_EQ(gripper.getIoStatus(nullptr), ctrl_io_error::kBadArgument);
}

// A silent servo: the command is handed to the bus thread at once, and the status the loop
// looks at fails with the servo's code. The failed command does not start late on its own; the
// next one closes the gripper.
TEST(ServoGripperTest, CommandToASilentServoReturnsAtOnceAndItsStatusFailsWithItsCode) {
  SimFeetechBus sim;
  sim.addServo(7, 1500);
  ServoGripper gripper(gripperNode(sim));
  sim.setSilent(true);
  EXPECT_EQ(gripper.setIoCmd(1), 0);
  int status = -1;
  EXPECT_TRUE(sim.waitUntil(
      [&] { return gripper.getIoStatus(&status) == feetech_error::kNoAnswer; }, 3s));
  const size_t replies = sim.repliesSent();
  sim.setSilent(false);
  ASSERT_TRUE(sim.waitUntil([&] { return sim.repliesSent() > replies + 5; }, 3s));
  EXPECT_EQ(gripper.getIoStatus(&status), feetech_error::kNoAnswer);  // failed stays failed
  sim.clearReceived();
  ASSERT_TRUE(sim.waitUntil([&] { return sim.received().size() >= 20; }, 3s));
  EXPECT_EQ(sim.presentSteps(7), 1500);
  ASSERT_TRUE(ask(sim, gripper, 1));
  EXPECT_TRUE(commandDone(sim, gripper, 1));
  EXPECT_NEAR(sim.presentSteps(7), 2600, 20);
}

// The adapter is replugged with the servo unpowered: its mode and torque cannot be written, so
// a close fails (refused, or its status fails), and the loop gives it up. When power comes
// back the servo holds where it stands; the failed close never runs on its own.
TEST(ServoGripperTest, FailedCommandNeverRunsWhenTheServoAnswersAgain) {
  SimFeetechBus sim;
  sim.addServo(7, 1500);
  ServoGripper gripper(gripperNode(sim));
  const auto bus = FeetechBus::acquire(sim.devicePath(), 1000000, nullptr);
  ASSERT_TRUE(bus);
  sim.setSilent(true);
  sim.unplug();
  FeetechServoState state;
  ASSERT_TRUE(
      sim.waitUntil([&] { return bus->freshState(7, &state) == feetech_error::kNoAnswer; }, 3s));
  sim.addServo(7, 1500);  // power lost: torque off
  sim.clearReceived();
  sim.replug();
  ASSERT_TRUE(sim.waitUntil([&] { return !sim.received().empty(); }, 3s));  // reopened

  int status = -1;
  if (gripper.setIoCmd(1) == 0) {
    EXPECT_TRUE(sim.waitUntil([&] { return gripper.getIoStatus(&status) != 0; }, 3s));
  }
  gripper.cancelIoCmd();  // the loop reports the command failed
  sim.setSilent(false);
  ASSERT_TRUE(
      sim.waitUntil([&] { return sim.reg(7, SimFeetechServo::kTorqueEnable) == 1; }, 3s));
  sim.clearReceived();
  ASSERT_TRUE(sim.waitUntil([&] { return sim.received().size() >= 20; }, 3s));
  EXPECT_EQ(sim.goalSteps(7), 1500);
  EXPECT_EQ(sim.presentSteps(7), 1500);
}

TEST(ServoGripperTest, KeysTakeDefaultsAndAMissingDeviceIsNamed) {
  testing::internal::CaptureStderr();
  ServoGripper gripper(YAML::Load(
      "{type: gripper, dev_name: /dev/no-such-gripper, id: 2, open_position: 5000, speed: x}"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ServoGripper open_position 5000 is outside 0..4095, using 4095\n"
            "ServoGripper id 2 on \"/dev/no-such-gripper\" at 115200 baud: serial port "
            "/dev/no-such-gripper: No such file or directory\n");
  EXPECT_EQ(gripper.openPosition(), 4095);
  EXPECT_EQ(gripper.closePosition(), 2900);
  EXPECT_EQ(gripper.speed(), 800);
  EXPECT_EQ(gripper.positionTolerance(), 20);
  EXPECT_EQ(gripper.holdLoad(), 300);
  testing::internal::CaptureStderr();
  EXPECT_NE(gripper.setIoCmd(1), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("/dev/no-such-gripper"), std::string::npos);
  int status = 5;
  EXPECT_NE(gripper.getIoStatus(&status), 0);
}

// A silence the bus reports ends a command: the servo then holds where it stands, so the command
// can never finish and its status fails at once rather than reading "on its way" until the
// loop's time-out. Silent before the goal left, and after, with the servo on its way.
TEST(ServoGripperTest, ACommandCutByASilenceFailsOnceTheServoAnswersAgain) {
  for (const bool goal_left : {false, true}) {
    SCOPED_TRACE(goal_left);
    SimFeetechBus sim;
    sim.addServo(7, 1500);
    ServoGripper gripper(gripperNode(sim));
    const auto bus = FeetechBus::acquire(sim.devicePath(), 1000000, nullptr);
    ASSERT_TRUE(bus);
    sim.pauseMotion(true);
    ASSERT_TRUE(ask(sim, gripper, 1));
    if (goal_left) {
      ASSERT_TRUE(sim.waitUntil([&] { return sim.goalSteps(7) == 2600; }, 3s));
    }
    FeetechServoState state;
    bus->state(7, &state);
    const uint64_t silences = state.silences;
    sim.setSilent(true);
    // Until the bus counts the silence, a stale state is only a gap, which a starved bus thread
    // may leave uncounted when the servo answers again.
    ASSERT_TRUE(sim.waitUntil(
        [&] {
          bus->state(7, &state);
          return state.silences > silences;
        },
        3s));
    sim.setSilent(false);
    sim.pauseMotion(false);
    ASSERT_TRUE(sim.waitUntil([&] { return bus->freshState(7, &state) == 0; }, 3s));
    int status = -1;
    int rc = 0;
    EXPECT_TRUE(sim.waitUntil([&] { return (rc = gripper.getIoStatus(&status)) != 0; }, 2s))
        << "status " << status;
    EXPECT_EQ(rc, feetech_error::kNoAnswer);
  }
}

}  // namespace
