// Stepped control loop: tool-device, motor and force-control commands.
#include <algorithm>
#include <cmath>
#include <functional>

#include "force_control_cmd.h"
#include "loop_fixture.h"
#include "motor_io_cmd.h"
#include "robot.h"
#include "set_io_cmd.h"

namespace {

SetIoCmd* makeIoCmd(const std::shared_ptr<Robot>& robot, int id, int value) {
  auto* cmd = new SetIoCmd(robot);
  cmd->setIoStatusFlag(id, value);
  return cmd;
}

}  // namespace

TEST_F(LoopTest, GripperCommandFinishesWhenDeviceReportsDone) {
  step();
  ASSERT_TRUE(loop_->pushCmdIntoQueue(makeIoCmd(robot_, 1, 1)));
  for (int cycle = 1; cycle <= 4; ++cycle) {
    step();
    EXPECT_EQ(loop_->getGripperTaskState(), -1) << cycle;
    EXPECT_EQ(loop_->getCtrlIoTool(), (std::vector<int>{1, 1, -1})) << cycle;
  }
  EXPECT_EQ(io_->commands(), std::vector<int>{1});
  EXPECT_EQ(log_->count("[INFO] The first time start gripper task."), 1);
  io_->setStatus(1);
  testing::internal::CaptureStdout();
  step();  // the fifth cycle
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Ctrl io command Finish.\n"),
            std::string::npos);
  EXPECT_TRUE(loop_->isCmdQueueEmpty());
  EXPECT_EQ(loop_->getGripperTaskState(), 1);
  EXPECT_EQ(loop_->getCtrlIoTool(), (std::vector<int>{1, 1, 1}));
}

// A gripping hold writes its reference plus the admittance offset. Gripper commands back to
// back, or with idle cycles between them, each start from what the last hold wrote: the offset
// it already holds must not be added again, or every command walks the arm by one offset. Axis 6's
// offset takes four cycles at max_joint_vel, more than one command runs: later ones go on to it.
TEST_F(LoopTest, GrippingHoldsInARowKeepOneAdmittanceOffset) {
  const std::vector<double> offset = {0.004, -0.003, 0.0, 0.0, 0.0, 0.02};
  loop_->setGraspFlexEnable(true);
  loop_->setAdmittanceOffset(offset);
  io_->setStatus(1);  // every command is done in its second cycle
  step();
  for (int idle_cycles : {0, 0, 1, 0, 3}) {
    SCOPED_TRACE(idle_cycles);
    ASSERT_TRUE(loop_->pushCmdIntoQueue(makeIoCmd(robot_, 1, 1)));
    ASSERT_GT(stepUntilIdle(10), 0);
    step(idle_cycles);
    const std::vector<double> written = loop_->getWrittenJoints();
    for (std::size_t i = 0; i < offset.size(); ++i) {
      EXPECT_LE(std::fabs(written[i]), std::fabs(offset[i]) + 1e-9) << i;
      EXPECT_GE(written[i] * offset[i], 0.0) << i;
    }
  }
  const std::vector<double> written = loop_->getWrittenJoints();
  for (std::size_t i = 0; i < offset.size(); ++i) EXPECT_NEAR(written[i], offset[i], 1e-9) << i;
}

// A device that refuses the command, or reports an error while it runs, ends the command in
// that very cycle with its own code instead of running on to the time limit.
TEST_F(LoopTest, ToolDeviceRefusalEndsTheCommandAtOnceWithItsCode) {
  struct Case {
    const char* name;
    int cmd_error;     // from setIoCmd
    int status_error;  // from getIoStatus, from the cycle after the start on
    int code;
  };
  const Case cases[] = {
      {"value naming no position", -1, 0, -1},
      {"device cannot be opened", -3, -3, -3},
      {"device goes silent while it runs", 0, -5, -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    step();
    io_->setCmdError(c.cmd_error);
    ASSERT_TRUE(loop_->pushCmdIntoQueue(makeIoCmd(robot_, 1, 1)));
    step();  // the first cycle starts the device action
    if (c.cmd_error == 0) {
      step(2);
      EXPECT_FALSE(loop_->isCmdQueueEmpty());
      io_->setStatusError(c.status_error);
      step();
    }
    EXPECT_TRUE(loop_->isCmdQueueEmpty());
    EXPECT_EQ(ROBOTSTATUS(), RobotStatus::WARN);
    EXPECT_EQ(statusCode(), 6);
    EXPECT_EQ(statusMessage(),
              "Ctrl io command failed, error code " + std::to_string(c.code) + "!!!\n");
    EXPECT_EQ(loop_->getCtrlIoTool(), (std::vector<int>{1, 1, -1}));
  }
}

// A command reported failed, whatever the way, is given up on at the device too, so nothing of
// it starts later; one that succeeded is left alone.
TEST_F(LoopTest, ToolCommandReportedFailedIsCancelledAtTheDevice) {
  struct Case {
    const char* name;
    int cmd_error;
    int status_error;
    int status;
    int cycles;  // after the first
    int cancels;
  };
  const Case cases[] = {
      {"refused at the start", -1, 0, 0, 0, 1},
      {"status fails while it runs", 0, -5, 0, 1, 1},
      {"time limit reached", 0, 0, 0, 601, 1},
      {"finished", 0, 0, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    step();
    io_->setCmdError(c.cmd_error);
    io_->setStatusError(c.status_error);
    io_->setStatus(c.status);
    ASSERT_TRUE(loop_->pushCmdIntoQueue(makeIoCmd(robot_, 1, 1)));
    step(1 + c.cycles);
    EXPECT_TRUE(loop_->isCmdQueueEmpty());
    EXPECT_EQ(io_->cancels(), c.cancels);
  }
}

// Time limits are sums of 0.005 per cycle: 3.0 s is reached after 601 additions, 5.0 s exceeded
// after 1001.
TEST_F(LoopTest, CommandTimeOutCycleCounts) {
  struct Case {
    const char* name;
    std::function<AbstractCmdInterface*(LoopTest&)> make;
    int last_running_cycle;
    int code;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"tool device never done", [](LoopTest& t) { return makeIoCmd(t.robot_, 1, 1); }, 601, 6,
       "Ctrl io command time out error!!!\n"},
      {"unknown tool device", [](LoopTest& t) { return makeIoCmd(t.robot_, 42, 0); }, 601, 6,
       "Ctrl io command time out error!!!\n"},
      {"motors never enable",
       [](LoopTest& t) {
         for (auto& m : t.motors_) m->setEnableFollows(false);
         auto* cmd = new MotorIoCmd(t.robot_);
         cmd->motor_cmd_type_ = 0;
         cmd->enable_status_.push_back(false);
         return static_cast<AbstractCmdInterface*>(cmd);
       },
       601, 9, "enable or disable cmd time out error!!!"},
      {"force control never done",
       [](LoopTest& t) {
         auto* cmd = new ForceControlCmd(t.robot_);
         ForceControlPara para;
         para.direction = {0.0, 0.0, 1.0};
         cmd->setForceControlPara(para);
         return static_cast<AbstractCmdInterface*>(cmd);
       },
       1001, 11, "force control time out!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    step();
    ASSERT_TRUE(loop_->pushCmdIntoQueue(c.make(*this)));
    step(c.last_running_cycle);
    EXPECT_FALSE(loop_->isCmdQueueEmpty());
    step();
    EXPECT_TRUE(loop_->isCmdQueueEmpty());
    EXPECT_EQ(ROBOTSTATUS(), RobotStatus::WARN);
    EXPECT_EQ(statusCode(), c.code);
    EXPECT_EQ(statusMessage(), c.text);
  }
}

TEST_F(LoopTest, EnableCommandStartsReferenceFromActualJoints) {
  for (auto& m : motors_) m->setEnabled(false);
  motors_[2]->setPosition(0.25);
  step();
  auto* cmd = new MotorIoCmd(robot_);
  cmd->motor_cmd_type_ = 0;
  cmd->enable_status_.push_back(true);
  ASSERT_TRUE(loop_->pushCmdIntoQueue(cmd));
  step(2);
  EXPECT_TRUE(loop_->isCmdQueueEmpty());
  EXPECT_TRUE(loop_->getEnableFlag());
  EXPECT_DOUBLE_EQ(loop_->getCurrentReferenceJoint().pos[2], 0.25);
  EXPECT_EQ(log_->count("[INFO] The motors have been setEnable success."), 1);
}

// A motor that does not take the request (a silent servo's bus gives up on it) ends the
// enable command in that cycle with the motor's code, instead of at the time limit.
TEST_F(LoopTest, EnableRefusedByAMotorEndsTheCommandAtOnceWithItsCode) {
  for (auto& m : motors_) m->setEnabled(false);
  step();
  motors_[3]->setError(FakeMotor::Op::kSetEnable, -5);
  auto* cmd = new MotorIoCmd(robot_);
  cmd->motor_cmd_type_ = 0;
  cmd->enable_status_.push_back(true);
  ASSERT_TRUE(loop_->pushCmdIntoQueue(cmd));
  step();
  EXPECT_TRUE(loop_->isCmdQueueEmpty());
  EXPECT_EQ(ROBOTSTATUS(), RobotStatus::WARN);
  EXPECT_EQ(statusCode(), 9);
  EXPECT_EQ(statusMessage(), "enable or disable cmd failed, error code -5!!!");
}

MotorIoCmd* makeSetHomeCmd(const std::shared_ptr<Robot>& robot) {
  auto* cmd = new MotorIoCmd(robot);
  cmd->motor_cmd_type_ = 1;
  return cmd;
}

// The motors home on their own threads, their new zero showing in a later reading: the command
// looks for them cycle by cycle and ends once the arm was taken from readings after every new
// zero, never from one before it.
TEST_F(LoopTest, SetHomeEndsOnceTheArmIsTakenFromEveryNewZero) {
  for (const auto& m : motors_) m->setPosition(0.4);
  loop_->resyncReferenceWithArm();
  step();
  motors_[3]->setHomeDelay(6);  // its new zero shows in the sixth reading after the request
  ASSERT_TRUE(loop_->pushCmdIntoQueue(makeSetHomeCmd(robot_)));
  testing::internal::CaptureStdout();
  const int cycles = stepUntilIdle(100);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_GE(cycles, 6);
  EXPECT_NE(out.find("set home SUCCESS!\n"), std::string::npos);
  EXPECT_LT(ROBOTSTATUS(), RobotStatus::WARN);
  for (const auto& m : motors_) EXPECT_EQ(m->callCount(FakeMotor::Op::kSetHome), 1);
  EXPECT_EQ(loop_->getWrittenJoints(), zeros());
  EXPECT_EQ(loop_->getCurrentReferenceJoint().pos, zeros());
  for (const auto& m : motors_) m->clearRecords();
  step(5);
  for (const auto& m : motors_) {
    for (const auto& c : m->commands()) EXPECT_EQ(c.position, 0.0);
  }
}

// The request refused, the motor failing its homing, and a motor never done within the 3 s of a
// motor command: each ends the command with the failure record, and a homing given up is
// cancelled on its motors, so that it never changes a zero later.
TEST_F(LoopTest, SetHomeFailsWithItsRecord) {
  struct Case {
    const char* name;
    std::function<void(FakeMotor&)> arrange;
    int max_cycles;
    bool cancelled;
  };
  const Case cases[] = {
      {"request refused", [](FakeMotor& m) { m.setError(FakeMotor::Op::kSetHome, 3); }, 2, false},
      {"homing fails", [](FakeMotor& m) { m.setError(FakeMotor::Op::kHomeStatus, -5); }, 5, true},
      {"never done", [](FakeMotor& m) { m.setHomeDelay(1000000); }, 700, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    step();
    c.arrange(*motors_[4]);
    ASSERT_TRUE(loop_->pushCmdIntoQueue(makeSetHomeCmd(robot_)));
    testing::internal::CaptureStdout();
    const int cycles = stepUntilIdle(c.max_cycles);
    testing::internal::GetCapturedStdout();
    EXPECT_GT(cycles, 0);
    EXPECT_EQ(ROBOTSTATUS(), RobotStatus::WARN);
    EXPECT_EQ(statusCode(), 8);
    EXPECT_EQ(statusMessage(), "set home failed!\n");
    const auto commands = motors_[4]->commands();
    EXPECT_EQ(std::any_of(commands.begin(), commands.end(),
                          [](const FakeMotor::Command& cmd) {
                            return cmd.op == FakeMotor::Op::kCancelHome;
                          }),
              c.cancelled);
  }
}

TEST_F(LoopTest, SimulatedGripperSettlesInCycle102) {
  loop_->setIsaacsimEnable(true);
  ASSERT_EQ(loop_->setIsaacsimGripperState({0.5, -0.5}), 0);
  step();
  ASSERT_TRUE(loop_->pushCmdIntoQueue(makeIoCmd(robot_, 1, 1)));
  publisher_->take();
  testing::internal::CaptureStdout();
  step(101);
  EXPECT_FALSE(loop_->isCmdQueueEmpty());
  step();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("first tool cmd."), std::string::npos);
  EXPECT_NE(printed.find("The variance of pos of gripper is 0"), std::string::npos);
  EXPECT_NE(printed.find("Ctrl io command Finish.\n"), std::string::npos);
  EXPECT_TRUE(loop_->isCmdQueueEmpty());
  EXPECT_TRUE(io_->commands().empty());  // the real device is left alone

  bool saw_fingers = false;
  for (const auto& m : publisher_->take()) {
    if (m.topic != "isaac_joint_commands") continue;
    saw_fingers = true;
    EXPECT_EQ(m.joints.pos, (std::vector<double>{0.5, -0.5}));
  }
  EXPECT_TRUE(saw_fingers);
}

TEST_F(LoopTest, SimulatedGripperWithoutFingerStateTimesOut) {
  loop_->setIsaacsimEnable(true);
  step();
  ASSERT_TRUE(loop_->pushCmdIntoQueue(makeIoCmd(robot_, 1, 0)));
  ASSERT_GT(stepUntilIdle(700), 0);
  EXPECT_EQ(statusCode(), 6);
}
