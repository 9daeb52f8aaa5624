#include "feetech_motor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "feetech_bus.h"
#include "feetech_protocol.h"
#include "sim_feetech_bus.h"

namespace {

using namespace std::chrono_literals;

// Waits on a condition the bus thread brings about, checked after each round of the simulator.
bool eventually(SimFeetechBus& sim, const std::function<bool()>& pred,
                std::chrono::milliseconds timeout = 3000ms) {
  return sim.waitUntil(pred, timeout);
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::unique_ptr<feetechMotor> makeMotor(SimFeetechBus& sim, unsigned id, bool inverse = false) {
  std::string path = sim.devicePath();
  return std::make_unique<feetechMotor>(id, 1000000, path, inverse);
}

// Asks for the torque state and waits until the servo reports it: the bus thread writes it.
bool switchTorque(SimFeetechBus& sim, feetechMotor& motor, bool on) {
  if (motor.setEnableStatus(on) != 0) return false;
  bool enabled = !on;
  return eventually(sim, [&] { return motor.getEnableStatus(&enabled) == 0 && enabled == on; });
}

// The control loop sends its targets again every 5 ms cycle, so a goal the driver dropped with a
// silence (a starved simulator can seem silent) is sent again; refusals while silent are the
// driver's answer to that silence. `send` returns the driver's code; any other failure stops.
bool keepSending(SimFeetechBus& sim, const std::function<int()>& send,
                 const std::function<bool()>& done, std::chrono::milliseconds timeout = 3000ms) {
  auto next = std::chrono::steady_clock::now();
  bool refused = false;
  const bool reached = eventually(
      sim,
      [&] {
        if (std::chrono::steady_clock::now() >= next) {
          next = std::chrono::steady_clock::now() + 5ms;
          const int result = send();
          refused = result != 0 && result != feetech_error::kNoAnswer;
          if (refused) return true;
        }
        return done();
      },
      timeout);
  return reached && !refused;
}

// Sends a position goal each cycle until the servo stands within a step of it.
bool driveTo(SimFeetechBus& sim, feetechMotor& motor, uint8_t id, double position,
             double speed = 0.0, std::chrono::milliseconds timeout = 3000ms) {
  const int steps = feetech::positionToSteps(position, motor.inverse());
  return keepSending(
      sim, [&] { return motor.setMotorPosition(position, speed); },
      [&] { return std::abs(sim.presentSteps(id) - steps) <= 1; }, timeout);
}

// Sync writes the driver sent, as (address, ids) pairs.
std::vector<std::pair<uint8_t, std::vector<uint8_t>>> syncWrites(SimFeetechBus& sim) {
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> out;
  for (const auto& p : sim.received()) {
    if (p[4] != feetech::inst::kSyncWrite) continue;
    std::vector<uint8_t> ids;
    for (size_t at = 7; at + p[6] < p.size(); at += 1u + p[6]) ids.push_back(p[at]);
    out.emplace_back(p[5], ids);
  }
  return out;
}

TEST(FeetechMotorTest, SixServosShareOneBusAndReachTheirGoals) {
  SimFeetechBus sim;
  std::vector<std::unique_ptr<feetechMotor>> motors;
  for (unsigned id = 1; id <= 6; ++id) {
    sim.addServo(static_cast<uint8_t>(id), 2048 + 10 * static_cast<int>(id));
    motors.push_back(makeMotor(sim, id));
    ASSERT_EQ(motors.back()->initMotor(), 0);
  }
  for (auto& m : motors) {
    bool enabled = true;
    // The earlier servos' states may have aged while the later ones started on a loaded host.
    ASSERT_TRUE(eventually(sim, [&] { return m->getEnableStatus(&enabled) == 0; }));
    EXPECT_FALSE(enabled);
    ASSERT_TRUE(switchTorque(sim, *m, true));
  }
  // Each cycle stores all six goals, as the control loop does.
  const auto driveAll = [&](double shift) {
    return keepSending(
        sim,
        [&] {
          int worst = 0;  // a refusal other than the silence's outranks it
          for (size_t i = 0; i < motors.size(); ++i) {
            const int result =
                motors[i]->setMotorPosition(0.1 * static_cast<double>(i + 1) + shift, 2.0);
            if (result != 0 && (worst == 0 || worst == feetech_error::kNoAnswer)) worst = result;
          }
          return worst;
        },
        [&] {
          for (size_t i = 0; i < motors.size(); ++i) {
            const int goal =
                feetech::positionToSteps(0.1 * static_cast<double>(i + 1) + shift, false);
            if (std::abs(sim.presentSteps(static_cast<uint8_t>(i + 1)) - goal) > 1) return false;
          }
          return true;
        });
  };
  sim.clearReceived();
  ASSERT_TRUE(driveAll(0.0));
  for (size_t i = 0; i < motors.size(); ++i) {
    double position = 0.0;
    EXPECT_TRUE(eventually(sim, [&] {
      return motors[i]->getMotorPosition(&position) == 0 &&
             std::fabs(position - 0.1 * static_cast<double>(i + 1)) < 0.002;
    })) << i;
  }
  // Goals stored in one cycle leave in one sync write carrying every servo. A host too busy to
  // store all six before the bus thread flushes splits them, so the cycle is tried a few times.
  bool all_in_one = false;
  for (int round = 0; round < 10 && !all_in_one; ++round) {
    if (round > 0) {
      sim.clearReceived();
      ASSERT_TRUE(driveAll(-0.01 * round)) << round;  // new goals: a sync write must carry them
    }
    for (const auto& [address, ids] : syncWrites(sim)) {
      EXPECT_EQ(address, SimFeetechServo::kGoalPosition);
      if (ids == std::vector<uint8_t>{1, 2, 3, 4, 5, 6}) all_in_one = true;
    }
  }
  EXPECT_TRUE(all_in_one);
}

TEST(FeetechMotorTest, InverseFlipsPositionVelocityAndWheelSpeed) {
  SimFeetechBus sim;
  sim.addServo(1);
  auto motor = makeMotor(sim, 1, true);
  ASSERT_EQ(motor->initMotor(), 0);
  ASSERT_TRUE(switchTorque(sim, *motor, true));
  EXPECT_TRUE(driveTo(sim, *motor, 1, 0.5));
  EXPECT_NEAR(sim.presentSteps(1), 1722, 1);
  double position = 0.0;
  EXPECT_TRUE(eventually(sim, [&] {
    return motor->getMotorPosition(&position) == 0 && std::fabs(position - 0.5) < 0.002;
  }));

  // Velocity: the servo switches to wheel mode and turns the other way round.
  double velocity = 0.0;
  EXPECT_TRUE(keepSending(
      sim, [&] { return motor->setMotorVelocity(1.0); },
      [&] {
        return sim.reg(1, SimFeetechServo::kMode) == SimFeetechServo::kModeWheel &&
               sim.goalSpeed(1) == -652 && motor->getVelocity(&velocity) == 0 &&
               std::fabs(velocity - 1.0) < 0.01;
      }))
      << "mode " << int{sim.reg(1, SimFeetechServo::kMode)} << ", goal speed " << sim.goalSpeed(1)
      << ", velocity " << velocity;
  // A position command brings it back to position mode.
  EXPECT_TRUE(driveTo(sim, *motor, 1, 0.0));
  EXPECT_EQ(sim.reg(1, SimFeetechServo::kMode), SimFeetechServo::kModePosition);
  EXPECT_NEAR(sim.presentSteps(1), 2048, 1);
}

TEST(FeetechMotorTest, NonFiniteCommandsAreRefusedAndNothingIsSent) {
  SimFeetechBus sim;
  sim.addServo(1);
  auto motor = makeMotor(sim, 1);
  ASSERT_EQ(motor->initMotor(), 0);
  ASSERT_TRUE(switchTorque(sim, *motor, true));
  sim.clearReceived();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_NE(motor->setMotorPosition(nan), 0);
  EXPECT_NE(motor->setMotorPosition(0.2, inf), 0);
  EXPECT_NE(motor->setMotorPosition(-inf, 0.0), 0);
  EXPECT_NE(motor->setMotorPositionVelocityTorque(0.2, 0.0, nan), 0);
  EXPECT_NE(motor->setMotorVelocity(nan), 0);
  EXPECT_EQ(motor->getMotorPosition(nullptr), feetech_error::kBadArgument);
  // Let the bus thread run a few rounds: still no goal on the line.
  ASSERT_TRUE(eventually(sim, [&] { return sim.received().size() > 10; }));
  EXPECT_TRUE(syncWrites(sim).empty());
  EXPECT_EQ(sim.goalSteps(1), 2048);
  EXPECT_EQ(sim.reg(1, SimFeetechServo::kMode), SimFeetechServo::kModePosition);

  // Out of range goals are clamped to the servo's range.
  EXPECT_TRUE(keepSending(
      sim, [&] { return motor->setMotorPosition(10.0, 100.0); },
      [&] { return sim.goalSteps(1) == 4095 && sim.goalSpeed(1) == feetech::kMaxSpeedSteps; }))
      << sim.goalSteps(1) << " at " << sim.goalSpeed(1);
}

// Lets the bus thread finish `polls` more transactions the simulator can see.
void letBusRun(SimFeetechBus& sim, size_t polls) {
  sim.clearReceived();
  eventually(sim, [&] { return sim.received().size() >= polls; });
}

// Standard error sent to a file that can be read while the bus thread keeps writing to it, so a
// test can wait for a line instead of reading the log at a guessed moment.
class StderrLog {
 public:
  StderrLog() : file_(std::tmpfile()) {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    dup2(fileno(file_), STDERR_FILENO);
  }
  ~StderrLog() {
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    std::fclose(file_);
  }
  StderrLog(const StderrLog&) = delete;
  StderrLog& operator=(const StderrLog&) = delete;

  std::string text() const {
    std::fflush(stderr);
    std::string out;
    char chunk[4096];
    for (off_t at = 0;;) {
      const ssize_t n = pread(fileno(file_), chunk, sizeof(chunk), at);
      if (n <= 0) return out;
      out.append(chunk, static_cast<size_t>(n));
      at += n;
    }
  }

 private:
  FILE* file_;
  int saved_ = -1;
};

// One servo's silence ('S') and recovery ('A') lines, in the order logged.
std::string silenceChanges(const std::string& log, const std::string& prefix) {
  std::string changes;
  for (size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1)) {
    const std::string rest = log.substr(at + prefix.size(), 20);
    if (rest.rfind(": no answer for ", 0) == 0) changes += 'S';
    if (rest.rfind(": answering again\n", 0) == 0) changes += 'A';
  }
  return changes;
}

TEST(FeetechMotorTest, SilentBusFailsReadsWithinAFewCyclesAndRecovers) {
  SimFeetechBus sim;
  sim.addServo(1);
  sim.addServo(2);
  auto first = makeMotor(sim, 1);
  auto second = makeMotor(sim, 2);
  ASSERT_EQ(first->initMotor(), 0);
  ASSERT_EQ(second->initMotor(), 0);
  double position = 0.0;
  ASSERT_EQ(first->getMotorPosition(&position), 0);

  StderrLog stderr_log;
  sim.setSilent(true);
  // The loop asks every 5 ms; count the cycles until the read fails.
  int cycles = 0;
  while (first->getMotorPosition(&position) == 0 && cycles < 200) {
    std::this_thread::sleep_for(5ms);
    ++cycles;
  }
  EXPECT_LT(cycles, 200);
  EXPECT_EQ(first->getMotorPosition(&position), feetech_error::kNoAnswer);
  bool enabled = false;
  EXPECT_TRUE(eventually(
      sim, [&] { return second->getEnableStatus(&enabled) == feetech_error::kNoAnswer; }));
  letBusRun(sim, 6);

  sim.setSilent(false);
  EXPECT_TRUE(eventually(sim, [&] {
    return first->getMotorPosition(&position) == 0 && second->getMotorPosition(&position) == 0;
  }));
  // One line per change and servo: each silence is followed by one recovery line. A loaded host
  // may add short silences of its own, so wait until the latest one has been followed too.
  std::map<std::string, std::string> changes;
  const bool settled = eventually(sim, [&] {
    const std::string log = stderr_log.text();
    for (const char* id : {"1", "2"}) {
      const std::string& c = changes[id] =
          silenceChanges(log, std::string("feetech servo id ") + id + " on " + sim.devicePath());
      if (c.empty() || c.back() != 'A') return false;
    }
    return true;
  });
  EXPECT_TRUE(settled) << stderr_log.text();
  for (const auto& [id, c] : changes) {
    std::string alternating;
    for (size_t i = 0; i < c.size(); ++i) alternating += i % 2 == 0 ? 'S' : 'A';
    EXPECT_EQ(c, alternating) << "servo " << id << "\n" << stderr_log.text();
  }
}

TEST(FeetechMotorTest, ErrorBitsBecomeDistinctCodesLoggedOncePerChange) {
  SimFeetechBus sim;
  sim.addServo(3);
  auto motor = makeMotor(sim, 3);
  ASSERT_EQ(motor->initMotor(), 0);
  double value = 0.0;
  testing::internal::CaptureStderr();
  sim.setErrorBits(3, feetech::errbit::kOverheat);
  EXPECT_TRUE(eventually(sim, [&] { return motor->getMotorPosition(&value) == -104; }));
  EXPECT_EQ(motor->getTorque(&value), -104);
  letBusRun(sim, 10);
  sim.setErrorBits(3, feetech::errbit::kOverheat | feetech::errbit::kOverload);
  EXPECT_TRUE(eventually(sim, [&] { return motor->getVelocity(&value) == -136; }));
  letBusRun(sim, 10);
  sim.setErrorBits(3, 0);
  EXPECT_TRUE(eventually(sim, [&] { return motor->getMotorPosition(&value) == 0; }));
  letBusRun(sim, 10);
  const std::string log = testing::internal::GetCapturedStderr();
  const std::string prefix = "feetech servo id 3 on " + sim.devicePath() + ": ";
  EXPECT_EQ(count(log, prefix + "device error 0x04 (over-temperature), code -104\n"), 1u) << log;
  EXPECT_EQ(count(log, prefix + "device error 0x24 (over-temperature, overload), code -136\n"), 1u)
      << log;
  EXPECT_EQ(count(log, prefix + "device error cleared\n"), 1u) << log;
}

TEST(FeetechMotorTest, InitFailuresNameTheDeviceAndId) {
  std::string missing = "/dev/does-not-exist-feetech";
  feetechMotor absent(4, 1000000, missing, false);
  testing::internal::CaptureStderr();
  EXPECT_EQ(absent.initMotor(), feetech_error::kNoBus);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "feetechMotor id 4 on \"/dev/does-not-exist-feetech\" at 1000000 baud: serial port "
            "/dev/does-not-exist-feetech: No such file or directory\n");
  double value = 0.0;
  EXPECT_NE(absent.getMotorPosition(&value), 0);
  EXPECT_NE(absent.setMotorPosition(0.1), 0);

  SimFeetechBus sim;
  sim.addServo(1);
  auto silent = makeMotor(sim, 9);  // nobody answers to id 9
  testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(silent->initMotor(), feetech_error::kNoAnswer);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "feetechMotor id 9 on \"" + sim.devicePath() +
                                                        "\" at 1000000 baud: no answer to ping\n");

  // A second servo on the same device at another rate is refused, not reopened.
  std::string path = sim.devicePath();
  auto first = makeMotor(sim, 1);
  ASSERT_EQ(first->initMotor(), 0);
  feetechMotor other_rate(1, 115200, path, false);
  testing::internal::CaptureStderr();
  EXPECT_NE(other_rate.initMotor(), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("already open at 1000000 baud"),
            std::string::npos);
}

TEST(FeetechMotorTest, EnableHoldsThePresentPositionAndSetHomeCalibratesMid) {
  SimFeetechBus sim;
  sim.addServo(1, 3000);
  auto motor = makeMotor(sim, 1);
  ASSERT_EQ(motor->initMotor(), 0);
  // A goal left in the servo from before must not move it when torque comes on.
  const uint8_t stale_goal[] = {0xE8, 0x03};  // 1000 steps
  FeetechBus::acquire(sim.devicePath(), 1000000, nullptr)
      ->writeRegisters(1, SimFeetechServo::kGoalPosition, stale_goal, 2, FeetechBus::kStartupTries);
  ASSERT_TRUE(switchTorque(sim, *motor, true));
  letBusRun(sim, 20);
  EXPECT_EQ(sim.presentSteps(1), 3000);

  ASSERT_EQ(motor->setHome(3000), 0);
  EXPECT_EQ(sim.presentSteps(1), 2048);
  double position = 1.0;
  EXPECT_TRUE(
      eventually(sim, [&] { return motor->getMotorPosition(&position) == 0 && position == 0.0; }));
  letBusRun(sim, 20);
  EXPECT_EQ(sim.presentSteps(1), 2048);

  EXPECT_TRUE(switchTorque(sim, *motor, false));
}

// In wheel mode the speed left in the servo would turn it as soon as torque comes on: after a
// disable, and for a new driver meeting a servo that still turns.
TEST(FeetechMotorTest, EnableInWheelModeStandsStillUntilAVelocityIsCommanded) {
  SimFeetechBus sim;
  sim.addServo(1, 1000);
  auto motor = makeMotor(sim, 1);
  ASSERT_EQ(motor->initMotor(), 0);
  ASSERT_TRUE(switchTorque(sim, *motor, true));
  ASSERT_TRUE(keepSending(
      sim, [&] { return motor->setMotorVelocity(1.0); },
      [&] { return sim.presentSteps(1) >= 1300; }));

  ASSERT_TRUE(switchTorque(sim, *motor, false));
  const int stopped_at = sim.presentSteps(1);
  ASSERT_TRUE(switchTorque(sim, *motor, true));
  letBusRun(sim, 20);
  EXPECT_NEAR(sim.presentSteps(1), stopped_at, 1);

  // A driver started anew reads wheel mode from the servo, which still turns.
  ASSERT_TRUE(keepSending(
      sim, [&] { return motor->setMotorVelocity(1.0); },
      [&] { return sim.presentSteps(1) >= stopped_at + 200; }));
  motor.reset();
  auto restarted = makeMotor(sim, 1);
  ASSERT_EQ(restarted->initMotor(), 0);
  // Its torque is on already, so the enable is reached at once; the hold follows on the bus.
  ASSERT_TRUE(switchTorque(sim, *restarted, true));
  ASSERT_TRUE(eventually(sim, [&] { return sim.goalSpeed(1) == 0; }));
  letBusRun(sim, 4);
  const int enabled_at = sim.presentSteps(1);
  letBusRun(sim, 20);
  EXPECT_NEAR(sim.presentSteps(1), enabled_at, 1);
  double velocity = 1.0;
  EXPECT_TRUE(
      eventually(sim, [&] { return restarted->getVelocity(&velocity) == 0 && velocity == 0.0; }));

  EXPECT_TRUE(keepSending(
      sim, [&] { return restarted->setMotorVelocity(-1.0); },
      [&] { return sim.presentSteps(1) <= enabled_at - 200; }));
}

}  // namespace

namespace {

// Writes (instruction 3) the driver sent to one servo, as (address, data) in order.
std::vector<std::pair<uint8_t, std::vector<uint8_t>>> writesTo(SimFeetechBus& sim, uint8_t id) {
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> out;
  for (const auto& p : sim.received()) {
    if (p[2] != id || p[4] != feetech::inst::kWrite || p.size() < 8) continue;
    out.emplace_back(p[5], std::vector<uint8_t>(p.begin() + 6, p.end() - 1));
  }
  return out;
}

// Index of the first write of `value` to `address`, or -1.
int firstWrite(const std::vector<std::pair<uint8_t, std::vector<uint8_t>>>& writes,
               uint8_t address, uint8_t value) {
  for (size_t i = 0; i < writes.size(); ++i) {
    if (writes[i].first == address && writes[i].second.size() == 1 &&
        writes[i].second[0] == value) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// The goal position of the latest goal block written before `at` at speed 0, or -1.
int heldGoalBefore(const std::vector<std::pair<uint8_t, std::vector<uint8_t>>>& writes, int at) {
  for (int i = at - 1; i >= 0; --i) {
    const auto& [address, data] = writes[static_cast<size_t>(i)];
    if (address != SimFeetechServo::kGoalPosition || data.size() != 6) continue;
    if (feetech::getWord(data.data() + 4) != 0) return -1;
    return feetech::fromSignMagnitude(feetech::getWord(data.data()), 15);
  }
  return -1;
}

// Wheel to position: the servo's goal registers still hold an old position, and a goal speed of
// 0 means "fastest" in position mode, so the present position must be the goal before the mode
// changes.
TEST(FeetechMotorTest, ModeSwitchMakesThePresentPositionTheGoalFirst) {
  SimFeetechBus sim;
  sim.addServo(1, 1000);
  auto motor = makeMotor(sim, 1);
  ASSERT_EQ(motor->initMotor(), 0);
  ASSERT_TRUE(switchTorque(sim, *motor, true));
  ASSERT_TRUE(keepSending(
      sim, [&] { return motor->setMotorVelocity(1.0); },
      [&] { return sim.presentSteps(1) >= 1300; }));

  sim.clearReceived();
  const double goal = feetech::stepsToPosition(3000, false);
  ASSERT_TRUE(keepSending(
      sim, [&] { return motor->setMotorPosition(goal, 4.0); },
      [&] { return sim.reg(1, SimFeetechServo::kMode) == SimFeetechServo::kModePosition; }));
  const auto writes = writesTo(sim, 1);
  const int mode_at = firstWrite(writes, SimFeetechServo::kMode, SimFeetechServo::kModePosition);
  ASSERT_GE(mode_at, 0);
  // Held where the wheel had turned to, never at the old goal (1000) behind it.
  EXPECT_GE(heldGoalBefore(writes, mode_at), 1300);
  EXPECT_TRUE(driveTo(sim, *motor, 1, goal, 4.0, 5000ms));
}

// A silent servo: enabling and disabling return at once (the bus thread has the request), and
// the state the loop looks at fails with the servo's code; once it answers, the request is
// written.
TEST(FeetechMotorTest, TorqueRequestsToASilentServoReturnAtOnceAndFailWithItsCode) {
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "enable" : "disable");
    SimFeetechBus sim;
    sim.addServo(1, 1500);
    auto motor = makeMotor(sim, 1);
    ASSERT_EQ(motor->initMotor(), 0);
    if (!on) {
      ASSERT_TRUE(switchTorque(sim, *motor, true));
    }
    sim.setSilent(true);
    EXPECT_EQ(motor->setEnableStatus(on), 0);
    bool enabled = !on;
    EXPECT_TRUE(eventually(
        sim, [&] { return motor->getEnableStatus(&enabled) == feetech_error::kNoAnswer; }));
    sim.setSilent(false);
    EXPECT_TRUE(eventually(
        sim, [&] { return motor->getEnableStatus(&enabled) == 0 && enabled == on; }));
    EXPECT_EQ(sim.reg(1, SimFeetechServo::kTorqueEnable), on ? 1 : 0);
    EXPECT_NEAR(sim.presentSteps(1), 1500, 1);
  }
}

// The servo goes silent, the loop asks it to enable and to hold its old target meanwhile, and it
// comes back unpowered, turned by hand to 3000 steps: it holds where it reports; nothing asked
// before or during the silence moves it.
TEST(FeetechMotorTest, AServoBackFromASilenceHoldsWhereItReportsInsteadOfAnOldGoal) {
  SimFeetechBus sim;
  sim.addServo(1, 2048);
  auto motor = makeMotor(sim, 1);
  ASSERT_EQ(motor->initMotor(), 0);
  ASSERT_TRUE(switchTorque(sim, *motor, true));
  // Asked until taken: a starved simulator may seem silent already.
  ASSERT_TRUE(eventually(sim, [&] { return motor->setMotorPosition(0.0) == 0; }));
  const auto bus = FeetechBus::acquire(sim.devicePath(), 1000000, nullptr);
  FeetechServoState state;
  bus->state(1, &state);
  const uint64_t silences = state.silences;
  sim.setSilent(true);
  // Until the bus counts the silence, a stale state is only a gap, which a starved bus thread
  // may leave uncounted when the servo answers again.
  ASSERT_TRUE(eventually(sim, [&] {
    bus->state(1, &state);
    return state.silences > silences;
  }));
  EXPECT_EQ(motor->setEnableStatus(true), 0);
  motor->setMotorPosition(0.0);  // refused while silent

  sim.addServo(1, 3000);  // power lost and the horn turned by hand: torque off
  sim.setSilent(false);
  bool enabled = false;
  ASSERT_TRUE(eventually(sim, [&] { return motor->getEnableStatus(&enabled) == 0 && enabled; }));
  sim.clearReceived();
  ASSERT_TRUE(eventually(sim, [&] { return sim.received().size() >= 20; }));
  EXPECT_EQ(sim.goalSteps(1), 3000);
  EXPECT_EQ(sim.presentSteps(1), 3000);
}

// Homing goes to the bus thread like the torque requests: the caller never waits on the line,
// and the status says done only once the servo has answered from its new zero.
TEST(FeetechMotorTest, HomingRequestReturnsAtOnceAndItsStatusFollowsTheServo) {
  SimFeetechBus sim;
  sim.addServo(1, 3000);
  auto motor = makeMotor(sim, 1);
  ASSERT_EQ(motor->initMotor(), 0);
  EXPECT_EQ(motor->homeStatus(), 0);  // nothing asked yet

  ASSERT_EQ(motor->requestHome(3000), 0);
  double position = 1.0;
  ASSERT_TRUE(eventually(sim, [&] { return motor->homeStatus() != MotorInterface::kHomePending; }));
  EXPECT_EQ(motor->homeStatus(), 0);
  // Done means the reading is the servo's own after its new zero, never the one cached before.
  ASSERT_EQ(motor->getMotorPosition(&position), 0);
  EXPECT_EQ(position, 0.0);
  EXPECT_EQ(sim.presentSteps(1), 2048);

  // A silent servo: the request is still only handed over; its status ends with the code.
  sim.setSilent(true);
  EXPECT_EQ(motor->requestHome(3000), 0);
  EXPECT_TRUE(eventually(sim, [&] { return motor->homeStatus() == feetech_error::kNoAnswer; }));
  sim.setSilent(false);
  EXPECT_EQ(motor->requestHome(3000), 0);
  EXPECT_TRUE(eventually(sim, [&] { return motor->homeStatus() == 0; })) << motor->homeStatus();
}

// The adapter is unplugged while the servo loses power (torque off), then plugged in again at the
// same path: the bus reopens it and writes the servo's held state again, holding it first.
TEST(FeetechMotorTest, ReopensAReplugAdapterAndWritesTheHeldStateAgain) {
  SimFeetechBus sim;
  sim.addServo(1, 1500);
  auto motor = makeMotor(sim, 1);
  ASSERT_EQ(motor->initMotor(), 0);
  ASSERT_TRUE(switchTorque(sim, *motor, true));
  StderrLog stderr_log;
  sim.unplug();
  double position = 0.0;
  ASSERT_TRUE(eventually(
      sim, [&] { return motor->getMotorPosition(&position) == feetech_error::kNoAnswer; }));
  sim.addServo(1, 1600);  // power lost and the horn turned by hand: torque off, goal 1600
  sim.clearReceived();
  sim.replug();

  bool enabled = false;
  ASSERT_TRUE(eventually(sim, [&] { return motor->getEnableStatus(&enabled) == 0 && enabled; }));
  const auto writes = writesTo(sim, 1);
  const int torque_at = firstWrite(writes, SimFeetechServo::kTorqueEnable, 1);
  ASSERT_GE(torque_at, 0);
  EXPECT_EQ(heldGoalBefore(writes, torque_at), 1600);
  const std::string log = stderr_log.text();
  EXPECT_NE(log.find("feetech bus " + sim.devicePath() + ": lost, trying to reopen it\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("feetech bus " + sim.devicePath() + ": reopened\n"), std::string::npos) << log;

  EXPECT_TRUE(driveTo(sim, *motor, 1, 0.0));
}

}  // namespace

namespace {

// Status packets come in the order asked for and carry no request of their own: a reply that
// came after its request gave up must never answer a later request. Each case scripts the
// simulated line, then checks what the driver made of the following request (a host too busy
// to notice the time-out may take the late reply in time, which leaves nothing to mistake);
// a bus with no servo attached carries only the test's own transactions.
TEST(FeetechBusTest, ALateReplyNeverAnswersALaterRequest) {
  using feetech::inst::kPing;
  using feetech::inst::kWrite;
  constexpr int kTries = FeetechBus::kStartupTries;  // a loaded host may answer late
  const uint8_t wheel = SimFeetechServo::kModeWheel;
  struct Case {
    const char* name;
    std::function<void(SimFeetechBus&, FeetechBus&)> run;
  } cases[] = {
      {"goal write acknowledged late and retried, the mode write after it lost",
       [&](SimFeetechBus& sim, FeetechBus& bus) {
         sim.delayReplies(1, kWrite, SimFeetechServo::kGoalPosition, 15ms, 1);
         sim.dropInstructions(1, kWrite, SimFeetechServo::kMode, kTries);
         bus.writeGoalPosition(1, 2048, 0, kTries);
         EXPECT_EQ(bus.writeRegisters(1, SimFeetechServo::kMode, &wheel, 1, kTries),
                   feetech_error::kNoAnswer);
       }},
      {"ping answered after its only try, the write after it lost",
       [&](SimFeetechBus& sim, FeetechBus& bus) {
         sim.delayReplies(1, kPing, -1, 15ms, 1);
         sim.dropInstructions(1, kWrite, SimFeetechServo::kMode, 1);
         bus.ping(1, 1);
         EXPECT_EQ(bus.writeRegisters(1, SimFeetechServo::kMode, &wheel, 1, 1),
                   feetech_error::kNoAnswer);
       }},
      {"late ping reply already waiting when the lost write leaves",
       [&](SimFeetechBus& sim, FeetechBus& bus) {
         sim.delayReplies(1, kPing, -1, 15ms, 1);
         sim.dropInstructions(1, kWrite, SimFeetechServo::kMode, 1);
         const size_t replies = sim.repliesSent();
         bus.ping(1, 1);
         ASSERT_TRUE(eventually(sim, [&] { return sim.repliesSent() > replies; }));
         EXPECT_EQ(bus.writeRegisters(1, SimFeetechServo::kMode, &wheel, 1, 1),
                   feetech_error::kNoAnswer);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimFeetechBus sim;
    sim.addServo(1);
    auto bus = FeetechBus::acquire(sim.devicePath(), 1000000, nullptr);
    ASSERT_TRUE(bus);
    c.run(sim, *bus);
    EXPECT_EQ(sim.reg(1, SimFeetechServo::kMode), SimFeetechServo::kModePosition);
    // The line is in step again: each request takes its own answer (a starved host may need
    // more than one request for that).
    uint8_t mode = 0xFF;
    EXPECT_TRUE(eventually(sim, [&] {
      return bus->writeRegisters(1, SimFeetechServo::kMode, &wheel, 1, kTries) == 0;
    }));
    EXPECT_TRUE(eventually(
        sim, [&] { return bus->readRegisters(1, SimFeetechServo::kMode, 1, &mode, kTries) == 0; }));
    EXPECT_EQ(mode, wheel);
    EXPECT_EQ(sim.reg(1, SimFeetechServo::kMode), wheel);
  }
}

// The same on the bus thread: a turning wheel asked back to position mode, its held goal
// acknowledged late and its mode write lost once. The goal must not leave before the servo has
// taken position mode, or its speed would turn the wheel.
TEST(FeetechMotorTest, ALostModeWriteIsWrittenAgainBeforeTheGoalLeaves) {
  SimFeetechBus sim;
  sim.addServo(1, 1000);
  auto motor = makeMotor(sim, 1);
  ASSERT_EQ(motor->initMotor(), 0);
  ASSERT_TRUE(switchTorque(sim, *motor, true));
  ASSERT_TRUE(keepSending(
      sim, [&] { return motor->setMotorVelocity(1.0); },
      [&] { return sim.presentSteps(1) >= 1300; }));

  sim.delayReplies(1, feetech::inst::kWrite, SimFeetechServo::kGoalPosition, 15ms, 1);
  sim.dropInstructions(1, feetech::inst::kWrite, SimFeetechServo::kMode, 1);
  sim.clearReceived();
  const double goal = feetech::stepsToPosition(3000, false);
  ASSERT_TRUE(keepSending(
      sim, [&] { return motor->setMotorPosition(goal, 4.0); },
      [&] {
        for (const auto& [address, ids] : syncWrites(sim)) {
          if (address == SimFeetechServo::kGoalPosition) return true;
        }
        return false;
      }));
  EXPECT_EQ(sim.reg(1, SimFeetechServo::kMode), SimFeetechServo::kModePosition);
  EXPECT_TRUE(driveTo(sim, *motor, 1, goal, 4.0, 5000ms));
}

}  // namespace
