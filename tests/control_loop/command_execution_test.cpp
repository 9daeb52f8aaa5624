// Stepped control loop: taking commands, following trajectories and every way a move ends.
#include <atomic>
#include <cmath>
#include <functional>
#include <chrono>
#include <thread>

#include "loop_fixture.h"
#include "robot.h"
#include "set_io_cmd.h"

namespace {

const std::vector<double> kGoal = {0.3, -0.2, 0.1, 0.0, 0.05, -0.1};

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST_F(LoopTest, JointMoveRunsFromQueueToSuccess) {
  step();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(loop_->pushCmdIntoQueue(makeJointMove(zeros(), kGoal)));
  EXPECT_EQ(loop_->getCurCmdState(), CMD_EXE_WAIT);
  step();
  EXPECT_EQ(loop_->getCurCmdState(), CMD_EXE_RUNNING);
  EXPECT_EQ(loop_->getLoopState(), RUNNINGSTATE);
  EXPECT_EQ(loop_->getCmdQueueCount(), 1u);  // the running command stays the head

  const int cycles = stepUntilIdle(2000);
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_GT(cycles, 0);
  EXPECT_NE(printed.find("The trajectory executes success."), std::string::npos);
  const int taken = log_->indexOf("[INFO] interpolator read new command.");
  const int success = log_->indexOf("[INFO] The trajectory executes success.");
  EXPECT_GE(taken, 0);
  EXPECT_GT(success, taken);
  EXPECT_GT(log_->indexOf("[INFO] Delete cmd from queue success."), success);
  EXPECT_EQ(loop_->getLoopState(), WAITINGSTATE);
  EXPECT_EQ(loop_->getCurCmdState(), CMD_EXE_WAIT);  // no current command any more
  const std::vector<double> actual = loop_->getCurrentActualJoint();
  // Success means every axis within its joint_pos_error_threshold (0.01) of the goal.
  for (std::size_t i = 0; i < kGoal.size(); ++i) EXPECT_NEAR(actual[i], kGoal[i], 0.01) << i;
  EXPECT_LT(ROBOTSTATUS(), RobotStatus::WARN);  // a normal move records nothing
}

TEST_F(LoopTest, FirstStepStartsFromActualPositions) {
  motors_[0]->setPosition(0.01);
  step();
  ASSERT_TRUE(loop_->pushCmdIntoQueue(makeJointMove(zeros(), kGoal)));
  step();  // evaluates at t = 0; last reference positions become the actual ones
  step();  // reference velocity = (planned position at 0.005 - actual at first step) / 0.005
  const JointData ref = loop_->getCurrentReferenceJoint();
  EXPECT_NEAR(ref.vel[0], (ref.pos[0] - 0.01) / kPeriod, 1e-9);
}

TEST_F(LoopTest, GoalIsHeldUntilEveryAxisIsWithinThreshold) {
  motors_[1]->setFollowCommands(false);  // axis 2 stays at 0, its goal is -0.2
  step();
  ASSERT_TRUE(loop_->pushCmdIntoQueue(makeJointMove(zeros(), kGoal)));
  step(600);  // the plan ends after about 1.1 s
  EXPECT_EQ(loop_->getCurCmdState(), CMD_EXE_RUNNING);
  EXPECT_EQ(ROBOTSTATUS(), RobotStatus::WARN);
  EXPECT_EQ(statusCode(), 14);
  EXPECT_EQ(statusMessage(),
            "2 axis pos:0.000000,goal:-0.200000,abs(det_theta)=0.200000,threshold=0.010000\n");
  const auto commands_before = motors_[1]->commands().size();
  step();
  // The final target goes to the motor again every cycle.
  ASSERT_GT(motors_[1]->commands().size(), commands_before);
  EXPECT_NEAR(motors_[1]->commands().back().position, -0.2, 1e-12);

  motors_[1]->setPosition(-0.195);  // within the 0.01 threshold
  step();
  EXPECT_TRUE(loop_->isCmdQueueEmpty());
}

// Every ending of a trajectory command, seen through a blocking command so the final state
// stays readable until the producer releases it.
TEST_F(LoopTest, TrajectoryEndings) {
  struct Case {
    const char* name;
    std::function<void(LoopTest&)> arrange;
    bool without_planners;
    int state;
    int status_level;
    int status_code;
    const char* text;  // the status record's text, or with no record the loop's LOG_* line
  };
  const std::vector<Case> cases = {
      {"motors disabled", [](LoopTest& t) { t.motors_[0]->setEnabled(false); }, false,
       CMD_EXE_FAILED, RobotStatus::WARN, 14, "enable is OFF, the trajectory can not be executed!\n"},
      {"plan error", [](LoopTest&) {}, true, CMD_EXE_FAILED, RobotStatus::WARN, 14,
       "calAllJointsPostion return error!\n"},
      {"measured velocity above limit",
       [](LoopTest& t) {
         t.motors_[2]->setFollowCommands(false);
         t.motors_[2]->setVelocity(-2.5);
       },
       false, CMD_EXE_FAILED, RobotStatus::DEBUG, 0,
       "[WARN] The axis 3 planned velocity is -2.50, exceed the limit: 1.00 ."},
      {"measured velocity not finite",
       [](LoopTest& t) {
         t.motors_[1]->setFollowCommands(false);
         t.motors_[1]->setVelocity(std::nan(""));
       },
       false, CMD_EXE_FAILED, RobotStatus::DEBUG, 0, nullptr},
      // A full-speed move measures its limit exactly; rounding in the limit must not fail it.
      {"measured velocity at the limit",
       [](LoopTest& t) {
         t.motors_[2]->setFollowCommands(false);
         t.motors_[2]->setVelocity(-t.robot_->getRobotPara().axis_paras[2].max_joint_vel *
                                   (1.0 + 1e-12));
       },
       false, CMD_EXE_SUCCESS, RobotStatus::DEBUG, 0, nullptr},
      {"send failed",
       [](LoopTest& t) { t.motors_[3]->setError(FakeMotor::Op::kSetPositionVelocity, 5); }, false,
       CMD_EXE_FAILED, RobotStatus::DEBUG, 0, nullptr},
      {"success", [](LoopTest&) {}, false, CMD_EXE_SUCCESS, RobotStatus::DEBUG, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.arrange(*this);
    step();
    AbstractCmdInterface* cmd = c.without_planners ? new AllAxisesJointPlanCmd(robot_)
                                                   : makeJointMove(zeros(), zeros());
    cmd->block_flag_ = true;
    ASSERT_TRUE(loop_->pushCmdIntoQueue(cmd));
    stepUntilIdle(c.state == CMD_EXE_SUCCESS ? 60 : 2);
    EXPECT_EQ(loop_->getCurCmdState(), c.state);
    EXPECT_FALSE(loop_->isCmdQueueEmpty());  // kept for its producer
    EXPECT_EQ(ROBOTSTATUS(), c.status_level);
    if (c.status_code != 0) {
      EXPECT_EQ(statusCode(), c.status_code);
      EXPECT_EQ(statusMessage(), c.text);
    } else if (c.text != nullptr) {
      EXPECT_EQ(log_->count(c.text), 1) << c.text;
    }
    testing::internal::CaptureStdout();
    step(3);
    EXPECT_FALSE(loop_->isCmdQueueEmpty());
    loop_->unlockCurCmdBlock();
    step();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(countOf(printed, "block ...\n"), 3);
    EXPECT_EQ(countOf(printed, "delete block cmd\n"), 1);
    EXPECT_TRUE(loop_->isCmdQueueEmpty());
    EXPECT_EQ(loop_->getLoopState(), WAITINGSTATE);
  }
}

// From mid-move on, one motor reports a speed a hair past its axis's limit, or a hair under it:
// past it the move fails at the next step, under it the move runs to its goal.
TEST_F(LoopTest, MeasuredSpeedAtTheLimitMidMove) {
  struct Case {
    const char* name;
    double share_of_limit;
    int state;
  };
  const std::vector<Case> cases = {
      {"just above", 1.0 + 1e-6, CMD_EXE_FAILED},
      {"just below", 1.0 - 1e-6, CMD_EXE_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    step();
    ASSERT_TRUE(loop_->pushCmdIntoQueue(makeJointMove(zeros(), kGoal, 0.5, true)));
    step(20);
    ASSERT_EQ(loop_->getCurCmdState(), CMD_EXE_RUNNING);
    const double speed = -c.share_of_limit * robot_->getRobotPara().axis_paras[2].max_joint_vel;
    testing::internal::CaptureStdout();  // a blocking command prints "block ..." once it ends
    int cycles = 0;
    for (; cycles < 2000 && loop_->getCurCmdState() == CMD_EXE_RUNNING; ++cycles) {
      motors_[2]->setVelocity(speed);  // read at the start of the next cycle
      step();
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(loop_->getCurCmdState(), c.state);
    if (c.state == CMD_EXE_FAILED) {
      EXPECT_EQ(cycles, 1);
      EXPECT_EQ(log_->count("[WARN] The axis 3 planned velocity is -1.00, exceed the limit: 1.00 ."),
                1);
    } else {
      EXPECT_EQ(log_->count("[WARN] The axis 3 planned velocity is"), 0);
      const std::vector<double> actual = loop_->getCurrentActualJoint();
      for (std::size_t i = 0; i < kGoal.size(); ++i) EXPECT_NEAR(actual[i], kGoal[i], 0.01) << i;
    }
    loop_->unlockCurCmdBlock();
    step();
  }
}

// An admittance offset that jumps mid-move makes the next step too fast: that step is never sent;
// the stop's braking takes the arm to rest and the command ends failed.
TEST_F(LoopTest, StepMadeTooFastMidMoveSendsNothing) {
  loop_->setGraspFlexEnable(true);
  step();
  ASSERT_TRUE(loop_->pushCmdIntoQueue(makeJointMove(zeros(), kGoal)));
  step(20);
  ASSERT_EQ(loop_->getCurCmdState(), CMD_EXE_RUNNING);
  const std::vector<double> last_sent = loop_->getCurrentReferenceJoint().pos;
  const int sends = motors_[0]->callCount(FakeMotor::Op::kSetPositionVelocity);

  loop_->setAdmittanceOffset({0.05, 0.0, 0.0, 0.0, 0.0, 0.0});  // 10 rad/s over one period
  step();
  EXPECT_EQ(log_->count("[WARN] The axis 1 planned velocity is"), 1);
  EXPECT_EQ(motors_[0]->callCount(FakeMotor::Op::kSetPositionVelocity), sends + 1);
  EXPECT_LE(std::fabs(motors_[0]->position() - last_sent[0]), kPeriod);  // a braking target
  EXPECT_GT(stepUntilIdle(200), 0);
  EXPECT_TRUE(loop_->isReferenceAtRest());
}

TEST_F(LoopTest, TrajectoryTimesOutInCycle40002) {
  motors_[0]->setFollowCommands(false);  // never reaches its goal
  step();
  AbstractCmdInterface* cmd = makeJointMove(zeros(), kGoal);
  cmd->block_flag_ = true;
  ASSERT_TRUE(loop_->pushCmdIntoQueue(cmd));
  step(40001);
  EXPECT_EQ(loop_->getCurCmdState(), CMD_EXE_RUNNING);
  step();
  EXPECT_EQ(loop_->getCurCmdState(), CMD_EXE_TIMEOUT);
  loop_->unlockCurCmdBlock();
  step();
  EXPECT_TRUE(loop_->isCmdQueueEmpty());
}

TEST_F(LoopTest, UnblockedTimeOutRecordsStatusAndDeletes) {
  motors_[0]->setFollowCommands(false);
  step();
  ASSERT_TRUE(loop_->pushCmdIntoQueue(makeJointMove(zeros(), kGoal)));
  step(40001);
  EXPECT_FALSE(loop_->isCmdQueueEmpty());
  step();
  EXPECT_TRUE(loop_->isCmdQueueEmpty());
  EXPECT_EQ(ROBOTSTATUS(), RobotStatus::WARN);
  EXPECT_EQ(statusCode(), 13);
  EXPECT_EQ(statusMessage(), "time is over 20s or collision!\n");
}

TEST_F(LoopTest, LearnModeReplacesRunningMoveButNotBlockingOne) {
  robot_->setWorkMode(LEARNMODE);
  step();
  ASSERT_TRUE(loop_->pushCmdIntoQueue(makeJointMove(zeros(), kGoal)));
  step(10);
  const std::vector<double> other = {-0.2, 0.1, 0.0, 0.1, 0.0, 0.0};
  ASSERT_TRUE(loop_->pushCmdIntoQueue(makeJointMove(loop_->getCurrentActualJoint(), other)));
  testing::internal::CaptureStdout();
  step();
  EXPECT_EQ(countOf(testing::internal::GetCapturedStdout(),
                    "Current cmd has been deleted. New cmd continue."),
            1);
  EXPECT_EQ(loop_->getCmdQueueCount(), 1u);
  EXPECT_NEAR(loop_->getCurCmdTime(), kPeriod, 1e-12);  // the new one started at t = 0

  // A blocking command is never replaced: its producer still waits for it.
  ASSERT_GT(stepUntilIdle(200), 0);
  AbstractCmdInterface* blocking = makeJointMove(loop_->getCurrentActualJoint(), kGoal);
  blocking->block_flag_ = true;
  ASSERT_TRUE(loop_->pushCmdIntoQueue(blocking));
  step(10);
  ASSERT_TRUE(loop_->pushCmdIntoQueue(makeJointMove(kGoal, other)));
  step();
  EXPECT_EQ(loop_->getCmdQueueCount(), 2u);
  EXPECT_NEAR(loop_->getCurCmdTime(), 11 * kPeriod, 1e-9);
  robot_->setWorkMode(NORMALMODE);
  loop_->unlockCurCmdBlock();
  ASSERT_GT(stepUntilIdle(1000), 0);
}

// A tool-device command holds the loop until its producer releases it; here a helper thread
// plays the producer.
TEST_F(LoopTest, BlockedCommandIsReleasedByProducerThread) {
  io_->setStatus(1);
  step();
  auto* cmd = new SetIoCmd(robot_);
  cmd->setIoStatusFlag(1, 1);
  cmd->block_flag_ = true;
  ASSERT_TRUE(loop_->pushCmdIntoQueue(cmd));

  std::atomic<bool> released{false};
  std::thread producer([&] {
    while (loop_->getCurCmdState() != CMD_EXE_SUCCESS) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    released = true;
    loop_->unlockCurCmdBlock();
  });
  step(2);  // the second cycle finds the device done and waits for the release
  producer.join();
  EXPECT_TRUE(released.load());
  EXPECT_TRUE(loop_->isCmdQueueEmpty());
  EXPECT_EQ(loop_->getGripperTaskState(), 1);
}

namespace {

// Notes how many commands joint 1's motor had received whenever a simulator target went out.
class MotorCountingPublisher : public RecordingPublisher {
 public:
  explicit MotorCountingPublisher(std::shared_ptr<FakeMotor> motor) : motor_(std::move(motor)) {}
  void publishMsg(const std::string& topic, const JointData& v) override {
    if (topic == "isaac_joint_commands") motor_commands_at_publish.push_back(motor_->commands().size());
    RecordingPublisher::publishMsg(topic, v);
  }
  std::vector<std::size_t> motor_commands_at_publish;

 private:
  std::shared_ptr<FakeMotor> motor_;
};

}  // namespace

TEST_F(LoopTest, SimulatorHearsOfEachTrajectoryTargetBeforeTheMotors) {
  auto publisher = std::make_shared<MotorCountingPublisher>(motors_[0]);
  loop_->status_publisher_ = publisher;
  for (const auto& [item, topic] : mainStatusTopics()) loop_->addPublishTopic(item, topic);
  loop_->setIsaacsimEnable(true);
  ASSERT_EQ(loop_->setIsaacsimJointState(zeros(), zeros(), zeros()), 0);
  step();
  motors_[0]->clearRecords();
  ASSERT_TRUE(loop_->pushCmdIntoQueue(makeJointMove(zeros(), kGoal)));
  step(5);
  // Cycle k publishes its target while the motor holds the k - 1 targets of earlier cycles.
  ASSERT_EQ(publisher->motor_commands_at_publish.size(), 5u);
  for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(publisher->motor_commands_at_publish[k], k);
  EXPECT_EQ(motors_[0]->commands().size(), 5u);
}
