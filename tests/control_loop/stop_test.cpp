// Stepped control loop: stop requests, braking, emergency stop.
#include <cmath>

#include "loop_fixture.h"
#include "motor_io_cmd.h"
#include "robot.h"

namespace {

const std::vector<double> kGoal = {0.8, -0.6, 0.4, 0.2, -0.3, 0.5};

double lastVelocityCommand(const FakeMotor& motor) {
  const auto commands = motor.commands();
  for (auto it = commands.rbegin(); it != commands.rend(); ++it) {
    if (it->op == FakeMotor::Op::kSetVelocity) return it->velocity;
  }
  return std::nan("");
}

}  // namespace

TEST_F(LoopTest, StopBrakesAllAxesToRestTogether) {
  step();
  ASSERT_TRUE(loop_->pushCmdIntoQueue(makeJointMove(zeros(), kGoal)));
  step(150);  // moving on every axis
  const std::vector<double> v0 = loop_->getCurrentReferenceJoint().vel;
  double braking_time = 0.0;
  for (double v : v0) braking_time = std::max(braking_time, std::fabs(v / 5.0));
  const int periods = static_cast<int>(braking_time / kPeriod) + 1;
  ASSERT_GT(periods, 5);

  loop_->stopMove();
  EXPECT_TRUE(loop_->getStopMoveFlag());
  step();
  const std::vector<double> decel = loop_->getStopDecel();
  for (std::size_t i = 0; i < v0.size(); ++i) {
    EXPECT_NEAR(decel[i], -v0[i] / (periods * kPeriod), 1e-9) << i;
    EXPECT_LE(std::fabs(decel[i]), 5.0 + 1e-9) << i;  // no axis above its limit
  }
  for (int k = 2; k < periods; ++k) {
    step();
    const std::vector<double> v = loop_->getCurrentReferenceJoint().vel;
    const double fraction = 1.0 - static_cast<double>(k) / periods;  // same for every axis
    for (std::size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(v[i], v0[i] * fraction, 1e-9) << k;
    EXPECT_FALSE(loop_->isCmdQueueEmpty());
  }
  step();  // the last braking cycle
  EXPECT_TRUE(loop_->isCmdQueueEmpty());
  EXPECT_EQ(loop_->getLoopState(), WAITINGSTATE);
  EXPECT_TRUE(loop_->isReferenceAtRest());
  EXPECT_FALSE(loop_->isStopPlanReady());
  EXPECT_TRUE(loop_->isMotionFinished());
  EXPECT_EQ(loop_->getStopFlag(), 0);

  // Further requests stay refused until the flags are reset.
  loop_->stopMove();
  EXPECT_EQ(loop_->getStopFlag(), 0);
  loop_->resetStopFlags();
  EXPECT_FALSE(loop_->getStopMoveFlag());
}

class StopNumbersTest : public LoopTest {
 protected:
  void adjustParameters(RobotPara& para) override {
    para.axis_paras[0].emergency_stop_acc = 2.0;
    para.axis_paras[1].emergency_stop_acc = 0.0;  // unusable limit
  }

  // A finished blocking command kept current (the loop stays running) and a reference velocity
  // of v on axis index `axis`.
  void startWithVelocity(std::size_t axis, double v) {
    step();
    AbstractCmdInterface* cmd = makeJointMove(zeros(), zeros());
    cmd->block_flag_ = true;
    ASSERT_TRUE(loop_->pushCmdIntoQueue(cmd));
    step();
    ASSERT_EQ(loop_->getLoopState(), RUNNINGSTATE);
    std::vector<double> increments = zeros();
    increments[axis] = v;
    ASSERT_EQ(loop_->setJointVelocityCmd(increments), 0);
  }
};

TEST_F(StopNumbersTest, OneRadPerSecondAtTwoRadPerSecondSquaredTakes101Periods) {
  startWithVelocity(0, 1.0);
  loop_->stopMove();
  step();
  EXPECT_NEAR(loop_->getStopDecel()[0], -1.9801980198019802, 1e-12);
  step(99);
  EXPECT_NEAR(loop_->getCurrentReferenceJoint().vel[0], 1.0 - 100.0 / 101.0, 1e-9);
  step();  // the 101st braking cycle reaches rest
  EXPECT_TRUE(loop_->isReferenceAtRest());
  EXPECT_FALSE(loop_->isStopPlanReady());
  EXPECT_EQ(loop_->getCurCmdState(), CMD_EXE_FAILED);
  // The blocking command keeps the stop repeating until its producer lets it go.
  step(3);
  EXPECT_FALSE(loop_->isCmdQueueEmpty());
  loop_->unlockCurCmdBlock();
  step();
  EXPECT_TRUE(loop_->isCmdQueueEmpty());
  EXPECT_EQ(loop_->getStopFlag(), 0);
}

TEST_F(StopNumbersTest, AxisWithoutUsableLimitStopsWithinOnePeriod) {
  startWithVelocity(1, 1.0);
  loop_->stopMove();
  step();
  EXPECT_TRUE(loop_->isReferenceAtRest());
  EXPECT_EQ(loop_->getCurCmdState(), CMD_EXE_FAILED);
}

TEST_F(LoopTest, StopWhileIdleClearsRequestAndSendsNothing) {
  step();
  loop_->stopMove();
  EXPECT_EQ(loop_->getStopFlag(), 1);
  const auto before = motors_[0]->commands().size();
  step();
  EXPECT_EQ(loop_->getStopFlag(), 0);
  EXPECT_EQ(motors_[0]->commands().size(), before);
  EXPECT_TRUE(loop_->getStopMoveFlag());
}

TEST_F(LoopTest, StopInVelocityModeSendsZeroVelocityWhileIdle) {
  robot_->setWorkMode(VELOCITYMODE);
  step();
  ASSERT_EQ(loop_->setJointVelocityCmd(std::vector<double>(6, 0.3)), 0);
  step();
  EXPECT_DOUBLE_EQ(lastVelocityCommand(*motors_[0]), 0.3);
  loop_->stopMove();
  step();
  for (const auto& motor : motors_) EXPECT_DOUBLE_EQ(lastVelocityCommand(*motor), 0.0);
  EXPECT_TRUE(loop_->isReferenceAtRest());
}

TEST_F(LoopTest, StopInVelocityModeWhileRunningEndsInOneCycle) {
  step();
  ASSERT_TRUE(loop_->pushCmdIntoQueue(makeJointMove(zeros(), kGoal)));
  step(50);
  robot_->setWorkMode(VELOCITYMODE);
  loop_->stopMove();
  step();
  EXPECT_TRUE(loop_->isCmdQueueEmpty());
  for (const auto& motor : motors_) EXPECT_DOUBLE_EQ(lastVelocityCommand(*motor), 0.0);
}

TEST_F(LoopTest, EmergencyStopBrakesAndDropsQueueWithoutStopMoveFlag) {
  step();
  ASSERT_TRUE(loop_->pushCmdIntoQueue(makeJointMove(zeros(), kGoal)));
  ASSERT_TRUE(loop_->pushCmdIntoQueue(makeJointMove(kGoal, zeros())));
  step(100);
  loop_->setEmergencyStop(true);
  EXPECT_TRUE(loop_->getEmergencyStop());
  ASSERT_GT(stepUntilIdle(400), 0);
  EXPECT_FALSE(loop_->getStopMoveFlag());
  EXPECT_TRUE(loop_->isReferenceAtRest());
  loop_->setEmergencyStop(false);
  EXPECT_FALSE(loop_->getEmergencyStop());
}

// A reset that meets a pressed emergency stop (a mode change's, an outage recovery's, coming a
// moment after it) must not hand the arm back to its move.
TEST_F(LoopTest, ResetStopFlagsLeavesAPressedEmergencyStopBraking) {
  step();
  ASSERT_TRUE(loop_->pushCmdIntoQueue(makeJointMove(zeros(), kGoal)));
  step(100);
  loop_->setEmergencyStop(true);
  step();
  loop_->resetStopFlags();
  EXPECT_EQ(loop_->getStopFlag(), 1);
  ASSERT_GT(stepUntilIdle(400), 0);
  EXPECT_TRUE(loop_->isReferenceAtRest());
  EXPECT_LT(std::fabs(loop_->getCurrentActualJoint()[0]), kGoal[0] - 0.05);  // short of its goal

  loop_->setEmergencyStop(false);
  loop_->stopMove();
  loop_->resetStopFlags();  // released: the flags clear again
  EXPECT_FALSE(loop_->getStopMoveFlag());
  step();  // a stop request is cleared by the loop, here by its idle step
  EXPECT_EQ(loop_->getStopFlag(), 0);
  EXPECT_FALSE(loop_->getStopMoveFlag());
}

TEST_F(LoopTest, EmergencyStopWithDisabledMotorRecordsModeOnly) {
  motors_[4]->setEnabled(false);
  step();
  loop_->setEmergencyStop(true);
  EXPECT_TRUE(loop_->getEmergencyStop());
  EXPECT_EQ(loop_->getStopFlag(), 0);
}

TEST_F(LoopTest, StopDuringBlockingCommandRepeatsUntilReleased) {
  step();
  AbstractCmdInterface* cmd = makeJointMove(zeros(), kGoal);
  cmd->block_flag_ = true;
  ASSERT_TRUE(loop_->pushCmdIntoQueue(cmd));
  ASSERT_TRUE(loop_->pushCmdIntoQueue(makeJointMove(kGoal, zeros())));
  step(50);
  loop_->stopMove();
  step(200);
  EXPECT_EQ(loop_->getCurCmdState(), CMD_EXE_FAILED);
  EXPECT_EQ(loop_->getCmdQueueCount(), 2u);
  EXPECT_EQ(loop_->getStopFlag(), 1);
  loop_->unlockCurCmdBlock();
  step();
  EXPECT_TRUE(loop_->isCmdQueueEmpty());
  EXPECT_EQ(loop_->getStopFlag(), 0);
}

namespace {

// Velocity commands a motor was sent from command index `from` on.
std::vector<double> velocitiesSentSince(const FakeMotor& motor, std::size_t from) {
  std::vector<double> sent;
  const auto commands = motor.commands();
  for (std::size_t i = from; i < commands.size(); ++i) {
    if (commands[i].op == FakeMotor::Op::kSetVelocity) sent.push_back(commands[i].velocity);
  }
  return sent;
}

}  // namespace

// A reset clears the stop-move flags only of the stops that arrived up to its own arrival, in
// whatever order the loop is handed them: a recover handled late never erases a stop that came
// after it. A stop it does clear still brakes the arm to rest: a recover racing a stop never cuts
// the braking short or cancels it before it began.
TEST_F(LoopTest, ResetClearsOnlyTheStopsThatArrivedBeforeIt) {
  struct Row {
    const char* name;
    bool stop_taken_first;  // the loop takes the stop a cycle before the reset is handed over
    bool reset_handed_over_first;
    std::int64_t reset_after_stop_ns;  // the reset's arrival relative to the stop's
    bool cleared;
  };
  const Row rows[] = {
      {"earlier reset handed over after the stop was taken", true, false, -1000, false},
      {"earlier reset handed over after the stop, same cycle", false, false, -1000, false},
      {"earlier reset handed over before the stop, same cycle", false, true, -1000, false},
      {"later reset, same cycle", false, false, 1000, true},
      {"later reset handed over after the stop was taken", true, false, 1000, true},
  };
  step();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<double> start = loop_->getWrittenJoints();
    const std::vector<double> goal = start[0] < 0.4 ? kGoal : zeros();
    ASSERT_TRUE(loop_->pushCmdIntoQueue(makeJointMove(start, goal)));
    step(60);  // moving
    const std::int64_t stop_at = arrivalClockNowNs();
    const std::int64_t reset_at = stop_at + row.reset_after_stop_ns;
    if (row.reset_handed_over_first) loop_->resetStopFlags(reset_at);
    loop_->stopMove(stop_at);
    if (row.stop_taken_first) step();
    if (!row.reset_handed_over_first) loop_->resetStopFlags(reset_at);
    EXPECT_EQ(loop_->getStopFlag(), 1);
    EXPECT_EQ(loop_->getStopMoveFlag(), !row.cleared);
    step();
    EXPECT_EQ(loop_->getStopMoveFlag(), !row.cleared);
    // The stop stands either way: the arm brakes to rest and the move is dropped short of its goal.
    ASSERT_GT(stepUntilIdle(400), 0);
    EXPECT_TRUE(loop_->isReferenceAtRest());
    EXPECT_GT(std::fabs(loop_->getWrittenJoints()[0] - goal[0]), 0.05);
    EXPECT_EQ(loop_->getStopFlag(), 0);
    if (!row.cleared) loop_->resetStopFlags();
    step();
    // Back to the start of the next row.
    ASSERT_TRUE(loop_->pushCmdIntoQueue(makeJointMove(loop_->getWrittenJoints(), goal)));
    step();
    ASSERT_GT(stepUntilIdle(1000), 0);
  }
}

// In velocity mode every stop zeroes each motor's velocity in the cycle that takes it, and no
// older velocity goes out in that cycle: during a homing hand-over, after a work-mode change
// that gave up (its stop-move flag must not refuse the next stop), after a missed velocity.
TEST_F(LoopTest, StopsInVelocityModeZeroEveryVelocityInTheirCycle) {
  struct Row {
    const char* name;
    bool running;               // a finished blocking command keeps the loop running
    bool homing_hand_over;
    bool mode_change_gave_up;   // an earlier stop whose change then gave up
    bool missed_velocity;       // motor 1 missed the last velocity sent
    bool emergency;             // the stop is an emergency stop
  };
  const Row rows[] = {
      {"stop during a homing hand-over", true, true, false, false, false},
      {"emergency stop during a homing hand-over", true, true, false, false, true},
      {"stop after a mode change gave up", false, false, true, false, false},
      {"stop after a missed velocity", false, false, false, true, false},
      {"emergency stop after a missed velocity", false, false, false, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    robot_->setWorkMode(VELOCITYMODE);
    step();
    if (row.running) {
      AbstractCmdInterface* cmd = makeJointMove(zeros(), zeros());
      cmd->block_flag_ = true;
      ASSERT_TRUE(loop_->pushCmdIntoQueue(cmd));
      step(2);
      ASSERT_EQ(loop_->getLoopState(), RUNNINGSTATE);
    }
    if (row.mode_change_gave_up) {
      const std::int64_t change_at = arrivalClockNowNs();
      loop_->stopMove(change_at);
      step();
      loop_->endStopMove(change_at);
      step();
    }
    std::vector<double> increments = zeros();
    increments[0] = 0.2;
    ASSERT_EQ(loop_->setJointVelocityCmd(increments), 0);
    step();
    if (row.missed_velocity) {
      motors_[0]->failNextCalls(FakeMotor::Op::kSetVelocity, 1, -1);
      ASSERT_EQ(loop_->setJointVelocityCmd(increments), 0);
      step();  // motor 1 misses 0.4
    }
    if (row.homing_hand_over) loop_->beginJointHoming();

    std::vector<std::size_t> before;
    for (const auto& motor : motors_) before.push_back(motor->commands().size());
    if (row.emergency) {
      loop_->setEmergencyStop(true);
    } else {
      loop_->stopMove();
    }
    step();
    for (std::size_t i = 0; i < motors_.size(); ++i) {
      const std::vector<double> sent = velocitiesSentSince(*motors_[i], before[i]);
      EXPECT_FALSE(sent.empty()) << "axis " << i + 1;
      for (double v : sent) EXPECT_EQ(v, 0.0) << "axis " << i + 1;
    }
    loop_.reset();
  }
}

// A motor that switches itself off in velocity mode: every motor that answers is stopped in the
// cycle that sees it, and a request that only slows the joints is still taken.
TEST_F(LoopTest, MotorSwitchingOffInVelocityModeStopsTheOthers) {
  robot_->setWorkMode(VELOCITYMODE);
  step();
  ASSERT_EQ(loop_->setJointVelocityCmd(std::vector<double>(6, 0.3)), 0);
  motors_[3]->setEnabled(false);
  step();
  for (std::size_t i = 0; i < motors_.size(); ++i) {
    if (i == 3) continue;
    EXPECT_DOUBLE_EQ(lastVelocityCommand(*motors_[i]), 0.0) << "axis " << i + 1;
  }
  EXPECT_TRUE(loop_->isReferenceAtRest());
  EXPECT_EQ(loop_->setJointVelocityCmd(zeros()), 0);
  EXPECT_EQ(loop_->setJointVelocityCmd(std::vector<double>(6, 0.1)), -2);  // speeds up: refused
}

// A velocity request is written by the loop's next cycle, after the stops and the motors'
// status that cycle takes: a stop, an emergency stop or a motor switching off that comes
// between the request and that cycle leaves only zeros sent, never the request's velocity.
TEST_F(LoopTest, VelocityRequestMetByAStopBeforeItsCycleIsNeverSent) {
  enum class Meets { kStop, kEmergencyStop, kMotorOff };
  for (Meets meets : {Meets::kStop, Meets::kEmergencyStop, Meets::kMotorOff}) {
    SCOPED_TRACE(static_cast<int>(meets));
    SetUp();
    robot_->setWorkMode(VELOCITYMODE);
    step();
    std::vector<std::size_t> before;
    for (const auto& motor : motors_) before.push_back(motor->commands().size());
    ASSERT_EQ(loop_->setJointVelocityCmd(std::vector<double>(6, 0.3)), 0);
    if (meets == Meets::kStop) loop_->stopMove();
    if (meets == Meets::kEmergencyStop) loop_->setEmergencyStop(true);
    if (meets == Meets::kMotorOff) motors_[3]->setEnabled(false);
    step(2);
    for (std::size_t i = 0; i < motors_.size(); ++i) {
      for (double v : velocitiesSentSince(*motors_[i], before[i])) {
        EXPECT_EQ(v, 0.0) << "axis " << i + 1;
      }
    }
    EXPECT_TRUE(loop_->isReferenceAtRest());
    loop_.reset();
  }
}

// In velocity mode the command node refuses every velocity request at ERROR, so a failure latched
// while the joints turn (a blocking command that failed or ran out of time) stops every motor in
// the cycle that sees it; the joints would otherwise go on turning with nothing to slow them.
TEST_F(LoopTest, ErrorLatchedInVelocityModeStopsEveryMotor) {
  robot_->setWorkMode(VELOCITYMODE);
  step();
  ASSERT_EQ(loop_->setJointVelocityCmd(std::vector<double>(6, 0.3)), 0);
  step(2);
  ASSERT_DOUBLE_EQ(lastVelocityCommand(*motors_[0]), 0.3);
  StatusLogger::instance()->latchError(ErrorCause::kFailure, 1, __FILE__, __LINE__, "%s",
                                       "blocking command failed");
  step();
  for (std::size_t i = 0; i < motors_.size(); ++i) {
    EXPECT_DOUBLE_EQ(lastVelocityCommand(*motors_[i]), 0.0) << "axis " << i + 1;
  }
  EXPECT_TRUE(loop_->isReferenceAtRest());
}

// A velocity request checked by the command node before the loop stopped the arm reaches the
// loop only after it: an ERROR latched (a failed blocking command), a set-home taken from the
// queue, or a joint-wise homing handed over (velocity mode taken while it runs). The loop writes
// it later still, so it must not set the motors turning through what stopped them or homes them.
TEST_F(LoopTest, VelocityRequestLandingAfterTheLoopStoppedIsNeverSent) {
  enum class Stopped { kErrorLatched, kSetHome, kJointHoming };
  for (Stopped stopped : {Stopped::kErrorLatched, Stopped::kSetHome, Stopped::kJointHoming}) {
    SCOPED_TRACE(static_cast<int>(stopped));
    SetUp();
    robot_->setWorkMode(VELOCITYMODE);
    step();
    ASSERT_EQ(loop_->setJointVelocityCmd(std::vector<double>(6, 0.2)), 0);
    step();
    ASSERT_DOUBLE_EQ(lastVelocityCommand(*motors_[0]), 0.2);
    if (stopped == Stopped::kErrorLatched) {
      StatusLogger::instance()->latchError(ErrorCause::kFailure, 1, __FILE__, __LINE__, "%s",
                                           "blocking command failed");
    }
    if (stopped == Stopped::kSetHome) {
      for (const auto& m : motors_) m->setHomeDelay(1000000);
      auto* home = new MotorIoCmd(robot_);
      home->motor_cmd_type_ = 1;
      ASSERT_TRUE(loop_->pushCmdIntoQueue(home));
    }
    if (stopped == Stopped::kJointHoming) loop_->beginJointHoming();
    step();
    std::vector<std::size_t> before;
    for (const auto& motor : motors_) before.push_back(motor->commands().size());
    EXPECT_NE(loop_->setJointVelocityCmd(std::vector<double>(6, 0.1)), 0);
    step(3);
    for (std::size_t i = 0; i < motors_.size(); ++i) {
      for (double v : velocitiesSentSince(*motors_[i], before[i])) {
        EXPECT_EQ(v, 0.0) << "axis " << i + 1;
      }
    }
    loop_.reset();
  }
}
