#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "command_node_fixture.h"
#include "request_arrival.h"

namespace {

using ModeAndStop = CommandNodeFixture;

bool referenceAtRest(Interpolator& loop) {
  for (double v : loop.getCurrentReferenceJoint().vel) {
    if (std::fabs(v) > 1e-5) return false;
  }
  return true;
}

TEST_F(ModeAndStop, StopDuringAMoveBrakesThenRecoverLetsMovesIn) {
  enableMotors();
  node_->movjCallback(f64(withTail(joints(1.0), {0.5})));
  step(60);  // moving
  const double moving_at = actualJoints()[0];
  ASSERT_GT(moving_at, 0.01);

  node_->stopCallback(std_msgs::msg::String());
  EXPECT_TRUE(log_->contains("I should stop."));
  EXPECT_EQ(statusMessage(), "waiting recover to recover cmd come true!");
  EXPECT_EQ(ROBOTSTATUS(), RobotStatus::ERROR);

  ASSERT_TRUE(stepUntil([this] { return queueIdle(); }, 400));
  EXPECT_TRUE(referenceAtRest(*interpolator_));
  EXPECT_LT(actualJoints()[0], 0.9);  // came to rest short of the target

  // Refused until recovered.
  node_->movjCallback(f64(withTail(joints(0.0), {0.5})));
  EXPECT_TRUE(interpolator_->isCmdQueueEmpty());

  log_->clear();
  node_->recoverCallback(std_msgs::msg::Bool());
  EXPECT_LT(ROBOTSTATUS(), RobotStatus::ERROR);
  EXPECT_FALSE(StatusLogger::instance()->recover_flag_.load());
  EXPECT_FALSE(interpolator_->getStopMoveFlag());

  node_->movjCallback(f64(withTail(joints(0.0), {0.5})));
  EXPECT_FALSE(interpolator_->isCmdQueueEmpty());
  // A second stop is taken again after the recovery.
  log_->clear();
  node_->stopCallback(std_msgs::msg::String());
  EXPECT_TRUE(log_->contains("Set Stop flag is 1."));
}

TEST_F(ModeAndStop, RecoverWithStatusAlreadyLowSucceedsWithoutWaiting) {
  enableMotors();
  interpolator_->stopMove();  // a stop that recorded nothing: only the stop flags are set
  step(2);
  ASSERT_TRUE(interpolator_->getStopMoveFlag());
  ASSERT_LT(ROBOTSTATUS(), RobotStatus::ERROR);
  testing::internal::CaptureStdout();
  node_->recoverCallback(std_msgs::msg::Bool());
  EXPECT_NE(testing::internal::GetCapturedStdout().find("recover cmd success!\n"),
            std::string::npos);
  EXPECT_EQ(sleeps_, 0);
  EXPECT_FALSE(interpolator_->getStopMoveFlag());
  EXPECT_LT(ROBOTSTATUS(), RobotStatus::ERROR);
  EXPECT_FALSE(StatusLogger::instance()->recover_flag_.load());
}

TEST_F(ModeAndStop, FatalStatusCannotBeRecovered) {
  enableMotors();
  // FATAL never falls again in a process, so it is raised in a child of its own.
  const ChildResult child = runInChild({}, [this] {
    raiseRobotStatus(RobotStatus::FATAL);
    node_->recoverCallback(std_msgs::msg::Bool());
    std::printf("status=%d sleeps=%d flag=%d\n", ROBOTSTATUS(), sleeps_,
                StatusLogger::instance()->recover_flag_.load() ? 1 : 0);
  });
  EXPECT_NE(child.out.find("status=4 sleeps=201 flag=0"), std::string::npos) << child.out;
}

TEST_F(ModeAndStop, StopWhileIdleStillNeedsARecover) {
  enableMotors();
  node_->stopCallback(std_msgs::msg::String());
  step(2);
  node_->movjCallback(f64(withTail(joints(0.1), {0.5})));
  EXPECT_TRUE(interpolator_->isCmdQueueEmpty());
  node_->recoverCallback(std_msgs::msg::Bool());
  node_->movjCallback(f64(withTail(joints(0.1), {0.5})));
  EXPECT_FALSE(interpolator_->isCmdQueueEmpty());
}

TEST_F(ModeAndStop, EmergencyStopBrakesRefusesAndHoldsErrorUntilReleaseAndRecover) {
  enableMotors();
  node_->movjCallback(f64(withTail(joints(1.0), {0.5})));
  step(60);
  log_->clear();

  emergencyStop(true);
  emergencyStop(true);  // same value: no second change
  EXPECT_TRUE(interpolator_->getEmergencyStop());
  EXPECT_EQ(log_->count("Robot info level zero msg, power: 48, emergency_stop: true"), 2);
  ASSERT_TRUE(stepUntil([this] { return queueIdle(); }, 400));
  EXPECT_TRUE(referenceAtRest(*interpolator_));
  EXPECT_EQ(ROBOTSTATUS(), RobotStatus::ERROR);
  EXPECT_FALSE(interpolator_->getStopMoveFlag());

  log_->clear();
  node_->movjCallback(f64(withTail(joints(0.0), {0.5})));
  std_msgs::msg::Int32 mode;
  mode.data = LEARNMODE;
  node_->setRobotWorkModeCallback(mode);
  EXPECT_EQ(log_->count("Emergency stop mode, command rejected."), 2);
  EXPECT_FALSE(log_->contains("Cur WorkMode is"));
  EXPECT_EQ(robot_->getWorkMode(), NORMALMODE);
  EXPECT_TRUE(interpolator_->isCmdQueueEmpty());
  // The stop request is still taken; a recover while the button is pressed changes nothing.
  node_->stopCallback(std_msgs::msg::String());
  EXPECT_TRUE(log_->contains("I should stop."));
  node_->recoverCallback(std_msgs::msg::Bool());
  EXPECT_EQ(ROBOTSTATUS(), RobotStatus::ERROR);

  // Released: still ERROR until a recover.
  emergencyStop(false);
  EXPECT_FALSE(interpolator_->getEmergencyStop());
  node_->movjCallback(f64(withTail(joints(0.0), {0.5})));
  EXPECT_TRUE(interpolator_->isCmdQueueEmpty());
  node_->recoverCallback(std_msgs::msg::Bool());
  EXPECT_LT(ROBOTSTATUS(), RobotStatus::ERROR);
  node_->movjCallback(f64(withTail(joints(0.0), {0.5})));
  EXPECT_FALSE(interpolator_->isCmdQueueEmpty());
}

TEST_F(ModeAndStop, ModeChangeDuringAMoveBrakesSetsModeAndLeavesStopsWorking) {
  enableMotors();
  node_->movjCallback(f64(withTail(joints(1.0), {0.5})));
  step(60);
  log_->clear();

  std_msgs::msg::Int32 mode;
  mode.data = LEARNMODE;
  node_->setRobotWorkModeCallback(mode);

  EXPECT_TRUE(queueIdle());
  EXPECT_TRUE(referenceAtRest(*interpolator_));
  EXPECT_LT(actualJoints()[0], 0.9);
  EXPECT_EQ(robot_->getWorkMode(), LEARNMODE);
  EXPECT_TRUE(log_->contains("Cur WorkMode is LEARNMODE."));
  EXPECT_FALSE(interpolator_->getStopMoveFlag());

  log_->clear();
  node_->stopCallback(std_msgs::msg::String());
  EXPECT_TRUE(log_->contains("Set Stop flag is 1."));
}

// The mode change waits for the braking its own stop began; an emergency stop pressed meanwhile
// refuses the change, as one pressed before it would.
TEST_F(ModeAndStop, EmergencyStopDuringAModeChangesWaitKeepsTheMode) {
  enableMotors();
  node_->movjCallback(f64(withTail(joints(1.0), {0.5})));
  step(60);
  schedule(3, [this] { emergencyStop(true); });
  log_->clear();

  std_msgs::msg::Int32 mode;
  mode.data = VELOCITYMODE;
  node_->setRobotWorkModeCallback(mode);

  EXPECT_TRUE(interpolator_->getEmergencyStop());
  EXPECT_EQ(robot_->getWorkMode(), NORMALMODE);
  EXPECT_TRUE(log_->contains("Emergency stop mode, command rejected."));
  EXPECT_TRUE(log_->contains("Cur WorkMode is NORMALMODE."));
  EXPECT_TRUE(queueIdle());
  EXPECT_TRUE(referenceAtRest(*interpolator_));
}

TEST_F(ModeAndStop, RefusedModeValueKeepsTheModeAndNamesIt) {
  enableMotors();
  std_msgs::msg::Int32 mode;
  mode.data = 9;
  node_->setRobotWorkModeCallback(mode);
  const int refused = log_->indexOf("WorkMode set is error.");
  ASSERT_GE(refused, 0);
  EXPECT_GT(log_->indexOf("Cur WorkMode is NORMALMODE."), refused);
  EXPECT_EQ(robot_->getWorkMode(), NORMALMODE);
}

TEST_F(ModeAndStop, ModeChangeTimesOutWhileTheArmNeverRests) {
  enableMotors();
  // Motors that stay disabled make the stop request a no-op, and enable commands that never
  // reach their state (each gives up after 3 s) keep the queue busy for the whole 10 s wait.
  for (const auto& motor : motors_) {
    motor->setEnableFollows(false);
    motor->setEnabled(false);
  }
  step(1);  // the loop sees the motors disabled
  std_msgs::msg::Bool on;
  on.data = true;
  for (int i = 0; i < 5; ++i) node_->serveOnCallback(on);
  log_->clear();

  std_msgs::msg::Int32 mode;
  mode.data = VELOCITYMODE;
  node_->setRobotWorkModeCallback(mode);

  EXPECT_TRUE(log_->contains("WorkMode Change is overtime,failure."));
  EXPECT_TRUE(log_->contains("Cur WorkMode is NORMALMODE."));
  EXPECT_EQ(robot_->getWorkMode(), NORMALMODE);
}


// A mode change that gives up leaves no stop-move flag behind: a later stop in velocity mode is
// taken and stops the motors.
TEST_F(ModeAndStop, ModeChangeThatGivesUpLeavesLaterStopsWorking) {
  enableMotors();
  std_msgs::msg::Int32 mode;
  mode.data = VELOCITYMODE;
  node_->setRobotWorkModeCallback(mode);
  ASSERT_EQ(robot_->getWorkMode(), VELOCITYMODE);
  // Velocity requests keep coming, so the arm never rests and the change back gives up.
  after_cycle_ = [this] {
    if (interpolator_->getCurrentReferenceJoint().vel[1] == 0.0) {
      interpolator_->setJointVelocityCmd({0, 0.01, 0, 0, 0, 0});
    }
  };
  mode.data = NORMALMODE;
  node_->setRobotWorkModeCallback(mode);
  ASSERT_TRUE(log_->contains("WorkMode Change is overtime,failure."));
  after_cycle_ = nullptr;
  step(2);

  node_->movjVelCallback(f64({0.3, 0, 0, 0, 0, 0}));
  step();
  ASSERT_DOUBLE_EQ(motors_[0]->commands().back().velocity, 0.3);
  log_->clear();
  node_->stopCallback(std_msgs::msg::String());
  step();
  EXPECT_TRUE(log_->contains("Set Stop flag is 1."));
  EXPECT_FALSE(log_->contains("stop_move_flag_ is true, not respond stop cmd."));
  EXPECT_DOUBLE_EQ(motors_[0]->commands().back().velocity, 0.0);
}

// A press and a recover that arrived after it, handled at once on two threads: whichever handler
// runs first, the recover never clears the press's latch while the button is held.
TEST_F(ModeAndStop, RecoverRacingAnEmergencyPressNeverClearsItsLatch) {
  enableMotors();
  StatusLogger::instance()->print_level_.store(5);
  constexpr int kRaces = 1000;
  int cleared = 0;
  for (int race = 0; race < kRaces; ++race) {
    const std::int64_t pressed_at = arrivalClockNowNs();
    std::atomic<bool> go{false};
    std::thread presser([&] {
      while (!go.load()) {
      }
      RequestArrival::Scope arrived(pressed_at);
      emergencyStop(true);
    });
    std::thread recoverer([&] {
      while (!go.load()) {
      }
      RequestArrival::Scope arrived(pressed_at + 1000);
      node_->recoverCallback(std_msgs::msg::Bool());
    });
    go.store(true);
    presser.join();
    recoverer.join();
    step(1);
    ASSERT_TRUE(interpolator_->getEmergencyStop());
    if (ROBOTSTATUS() < RobotStatus::ERROR) ++cleared;
    // Released and recovered for the next race.
    emergencyStop(false);
    node_->recoverCallback(std_msgs::msg::Bool());
    ASSERT_LT(ROBOTSTATUS(), RobotStatus::ERROR) << "race " << race;
  }
  EXPECT_EQ(cleared, 0) << "of " << kRaces << " races";
}

}  // namespace
