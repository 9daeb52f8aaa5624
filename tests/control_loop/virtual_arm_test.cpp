// Stepped control loop on the sample file's virtual motors, with time stepped by hand: the
// virtual arm moves in velocity mode, stops, and follows joint moves like a real one.
#include <cmath>

#include "loop_fixture.h"
#include "manual_clock.h"
#include "robot.h"
#include "virtual_motor.h"

namespace {

class VirtualArmTest : public LoopTest {
 protected:
  // The sample file's virtual motors, but on the test's clock, powered on as serve-on does.
  void adjustParameters(RobotPara& para) override {
    for (std::size_t i = 0; i < para.axis_paras.size(); ++i) {
      auto motor = std::make_shared<VirtualMotor>(i + 1, true, clock_.clock());
      ASSERT_EQ(motor->setEnableStatus(true), 0);
      para.axis_paras[i].motor = motor;
    }
  }

  // One cycle after `seconds` of wall time.
  void stepAfter(double seconds, int cycles = 1) {
    for (int i = 0; i < cycles; ++i) {
      clock_.advance(seconds);
      step();
    }
  }

  std::vector<double> actual() { return loop_->getCurrentActualJoint(); }

  ManualClock clock_;
};

const std::vector<double> kVelocities = {0.2, -0.1, 0.05, 0.0, 0.3, -0.25};

TEST_F(VirtualArmTest, VelocityModeTurnsTheJointsAndAStopHoldsThem) {
  ASSERT_EQ(robot_->setWorkMode(VELOCITYMODE), 0);
  stepAfter(kPeriod);
  ASSERT_TRUE(loop_->getEnableFlag());
  ASSERT_EQ(loop_->setJointVelocityCmd(kVelocities), 0);
  step();  // the loop writes it at once
  stepAfter(kPeriod, 100);  // half a second
  std::vector<double> joints = actual();
  for (std::size_t i = 0; i < joints.size(); ++i) {
    EXPECT_NEAR(joints[i], kVelocities[i] * 0.5, 1e-9) << i;
  }

  loop_->stopMove();
  stepAfter(kPeriod);
  EXPECT_TRUE(loop_->isReferenceAtRest());
  const std::vector<double> stopped = actual();
  stepAfter(kPeriod, 100);
  EXPECT_EQ(actual(), stopped);
  for (std::size_t i = 0; i < stopped.size(); ++i) {
    double velocity = 1.0;
    ASSERT_EQ(robot_->getRobotPara().axis_paras[i].motor->getVelocity(&velocity), 0);
    EXPECT_EQ(velocity, 0.0) << i;
  }
}

// Powered off, the arm stays where it is whatever it is told.
TEST_F(VirtualArmTest, DisabledArmHoldsItsPosition) {
  ASSERT_EQ(robot_->setWorkMode(VELOCITYMODE), 0);
  stepAfter(kPeriod);
  ASSERT_EQ(loop_->setJointVelocityCmd(kVelocities), 0);
  stepAfter(kPeriod, 20);
  for (AxisPara& axis : robot_->getRobotPara().axis_paras) axis.motor->setEnableStatus(false);
  stepAfter(kPeriod);
  const std::vector<double> held = actual();
  EXPECT_NE(held, zeros());
  EXPECT_EQ(robot_->setJointVelocity(std::vector<double>(6, 0.5)), 0);
  EXPECT_EQ(robot_->setJointPosition(std::vector<double>(6, 1.0)), 0);
  stepAfter(kPeriod, 50);
  EXPECT_EQ(actual(), held);
}

// The loop fails a move whose measured velocity exceeds the axis limit. A full-speed move must
// pass although the loop's cycles come late and early: the motors report the velocity they
// were given with each target, not the target step over a jittering cycle time.
TEST_F(VirtualArmTest, FullSpeedJointMoveSucceedsWithIrregularCycleTimes) {
  const std::vector<double> goal = {0.8, -0.6, 0.4, 0.2, -0.3, 0.5};
  stepAfter(kPeriod);
  AbstractCmdInterface* cmd = makeJointMove(zeros(), goal, 1.0);
  cmd->block_flag_ = true;
  ASSERT_TRUE(loop_->pushCmdIntoQueue(cmd));
  for (int i = 0; i < 400 && loop_->getCurCmdState() != CMD_EXE_SUCCESS; ++i) {
    stepAfter(i % 2 == 0 ? 0.001 : 0.009);
    ASSERT_NE(loop_->getCurCmdState(), CMD_EXE_FAILED) << "cycle " << i;
  }
  EXPECT_EQ(loop_->getCurCmdState(), CMD_EXE_SUCCESS);
  const std::vector<double> reached = actual();
  for (std::size_t i = 0; i < goal.size(); ++i) EXPECT_NEAR(reached[i], goal[i], 0.01) << i;
  loop_->unlockCurCmdBlock();
  stepAfter(kPeriod);
  EXPECT_TRUE(loop_->isCmdQueueEmpty());
}

}  // namespace
