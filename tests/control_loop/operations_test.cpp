// Operations of the command node: input checks, queue reads, switches, edge-clean window.
#include <cmath>
#include <limits>

#include "loop_fixture.h"
#include "robot.h"
#include "collision_detector_interface.h"
#include "set_io_cmd.h"

TEST_F(LoopTest, DirectJointCommandsRefuseMalformedInput) {
  step();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::vector<double>> bad = {
      {}, {0.1, 0.1, 0.1, 0.1, 0.1}, {0.1, nan, 0.1, 0.1, 0.1, 0.1}, {0, 0, 0, 0, 0, inf}};
  const JointData before = loop_->getCurrentReferenceJoint();
  for (const auto& v : bad) {
    EXPECT_EQ(loop_->setJointOffsetCmd(v), -1);
    EXPECT_EQ(loop_->setJointPositionCmd(v), -1);
    EXPECT_EQ(loop_->setJointVelocityCmd(v), -1);
    EXPECT_EQ(loop_->setEdgeCleanPoints(v), -1);
    EXPECT_EQ(loop_->setIsaacsimJointState(v, v, v), -1);
  }
  const JointData after = loop_->getCurrentReferenceJoint();
  EXPECT_EQ(after.pos, before.pos);
  EXPECT_EQ(after.vel, before.vel);
  EXPECT_EQ(loop_->setIsaacsimGripperState({}), -1);
  EXPECT_EQ(ROBOTSTATUS(), RobotStatus::DEBUG);  // refusals of input record no status
}

TEST_F(LoopTest, DirectJointCommandsWithMotorsDisabled) {
  motors_[0]->setEnabled(false);
  step();
  EXPECT_EQ(loop_->setJointOffsetCmd(std::vector<double>(6, 0.1)), -2);
  EXPECT_EQ(ROBOTSTATUS(), RobotStatus::WARN);
  EXPECT_EQ(statusCode(), 14);
  EXPECT_EQ(loop_->getCurrentReferenceJoint().pos, zeros());
}

TEST_F(LoopTest, DirectJointCommandsChangeReferenceAndMotors) {
  step();
  // Steps within one period at max_joint_vel (1 rad/s) of the cycle's start.
  ASSERT_EQ(loop_->setJointOffsetCmd({0.002, 0, 0, 0, 0, 0.004}), 0);
  ASSERT_EQ(loop_->setJointOffsetCmd({0.002, 0, 0, 0, 0, 0.0}), 0);
  EXPECT_NEAR(loop_->getCurrentReferenceJoint().pos[0], 0.004, 1e-12);
  EXPECT_NEAR(motors_[0]->position(), 0.004, 1e-12);
  step();
  ASSERT_EQ(loop_->setJointPositionCmd({0.008, 0, 0, 0, 0, 0}), 0);
  EXPECT_NEAR(motors_[0]->position(), 0.008, 1e-12);

  ASSERT_EQ(loop_->setJointVelocityCmd({0.1, 0, 0, 0, 0, 0}), 0);
  ASSERT_EQ(loop_->setJointVelocityCmd({0.1, 0, 0, 0, 0, 0}), 0);
  EXPECT_NEAR(loop_->getCurrentReferenceJoint().vel[0], 0.2, 1e-12);
  step();  // the loop writes the sum in its next cycle
  EXPECT_NEAR(motors_[0]->velocity(), 0.2, 1e-12);

  // In simulator mode the reference goes to the simulator topic instead of the motors. Switching
  // the link takes the reference from the arm in the next cycle; a sample before that is skipped,
  // and so is one before the simulator's first state, from which its targets are measured.
  loop_->setIsaacsimEnable(true);
  EXPECT_EQ(loop_->setJointOffsetCmd({0.1, 0, 0, 0, 0, 0}), -1);
  step();
  EXPECT_EQ(loop_->setJointOffsetCmd({0.1, 0, 0, 0, 0, 0}), -1);
  ASSERT_EQ(loop_->setIsaacsimJointState({0.3, 0, 0, 0, 0, 0}, zeros(), zeros()), 0);
  step();
  const double arm = loop_->getCurrentActualJoint()[0];
  EXPECT_DOUBLE_EQ(arm, 0.3);
  publisher_->take();
  ASSERT_EQ(loop_->setJointOffsetCmd({0.1, 0, 0, 0, 0, 0}), 0);
  EXPECT_NEAR(motors_[0]->position(), 0.008, 1e-12);
  const auto messages = publisher_->take();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].topic, "isaac_joint_commands");
  // Clipped as a motor's target is: one period at max_joint_vel from where the simulator is.
  EXPECT_NEAR(messages[0].joints.pos[0], arm + 0.005, 1e-9);
}

// Velocity increments add up to a reference the joints may have (max_joint_vel 1 rad/s): a sum
// beyond it, or one that overflows, is refused and leaves the reference and the motor as they
// were, so the next increment still slows the joint.
TEST_F(LoopTest, VelocitySumsBeyondMaxJointVelAreRefused) {
  step();
  const double largest = std::numeric_limits<double>::max();
  ASSERT_EQ(loop_->setJointVelocityCmd({0.5, 0, 0, 0, 0, 0}), 0);
  EXPECT_EQ(loop_->setJointVelocityCmd({largest, 0, 0, 0, 0, 0}), -1);
  EXPECT_EQ(loop_->setJointVelocityCmd({largest, 0, 0, 0, 0, 0}), -1);
  EXPECT_EQ(loop_->setJointVelocityCmd({0, 0, 0, 0, 0, -largest}), -1);
  EXPECT_EQ(loop_->setJointVelocityCmd({0.6, 0, 0, 0, 0, 0}), -1);
  EXPECT_EQ(loop_->getCurrentReferenceJoint().vel[0], 0.5);
  EXPECT_EQ(loop_->getCurrentReferenceJoint().vel[5], 0.0);
  step();
  EXPECT_DOUBLE_EQ(motors_[0]->velocity(), 0.5);

  ASSERT_EQ(loop_->setJointVelocityCmd({0.5, 0, 0, 0, 0, -1.0}), 0);  // at the limit: taken
  ASSERT_EQ(loop_->setJointVelocityCmd({-1.0, 0, 0, 0, 0, 1.0}), 0);
  step();
  EXPECT_DOUBLE_EQ(motors_[0]->velocity(), 0.0);
  EXPECT_DOUBLE_EQ(motors_[5]->velocity(), 0.0);
}

TEST_F(LoopTest, FullQueueRefusesAndDeletesCommand) {
  for (std::size_t i = 0; i < Interpolator::kQueueCapacity; ++i) {
    ASSERT_TRUE(loop_->pushCmdIntoQueue(new AllAxisesJointPlanCmd(robot_)));
  }
  EXPECT_FALSE(loop_->pushCmdIntoQueue(new AllAxisesJointPlanCmd(robot_)));
  EXPECT_EQ(loop_->getCmdQueueCount(), Interpolator::kQueueCapacity);
}

TEST_F(LoopTest, QueueReadsCopyGoalsOfNewestJointPlan) {
  std::vector<double> goals;
  EXPECT_FALSE(loop_->copyLastJointPlanGoals(&goals));
  EXPECT_EQ(loop_->getLastQueuedCmdType(), -1);
  const std::vector<double> first = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  const std::vector<double> second = {-0.1, 0, 0, 0, 0, 0.05};
  ASSERT_TRUE(loop_->pushCmdIntoQueue(makeJointMove(zeros(), first)));
  ASSERT_TRUE(loop_->pushCmdIntoQueue(makeJointMove(first, second)));
  auto* io = new SetIoCmd(robot_);
  io->setIoStatusFlag(1, 1);
  ASSERT_TRUE(loop_->pushCmdIntoQueue(io));
  EXPECT_EQ(loop_->getLastQueuedCmdType(), SETIOCMD);
  ASSERT_TRUE(loop_->copyLastJointPlanGoals(&goals));
  EXPECT_EQ(goals, second);
}

TEST_F(LoopTest, MotionFinishedOnlyWhenIdleAndAtRest) {
  step();
  EXPECT_TRUE(loop_->isMotionFinished());
  ASSERT_TRUE(loop_->pushCmdIntoQueue(makeJointMove(zeros(), zeros())));
  EXPECT_FALSE(loop_->isMotionFinished());
  ASSERT_GT(stepUntilIdle(100), 0);
  EXPECT_TRUE(loop_->isMotionFinished());
  ASSERT_EQ(loop_->setJointVelocityCmd({0.01, 0, 0, 0, 0, 0}), 0);
  EXPECT_FALSE(loop_->isMotionFinished());
}

TEST_F(LoopTest, SwitchesKeepAdmittanceOffsets) {
  loop_->setAdmittanceOffset({0.01, 2000.0, -0.02});
  loop_->setFPHybridEnable(true);
  loop_->setGraspFlexEnable(false);
  EXPECT_TRUE(loop_->getFPHybridEnable());
  EXPECT_EQ(loop_->getAdmittanceOffset(), (std::vector<double>{0.01, 0.0, -0.02, 0, 0, 0}));
}

TEST_F(LoopTest, EdgeCleanWindowClosesAfter200CyclesOrOnStop) {
  loop_->startEdgeClean();
  step(200);
  EXPECT_TRUE(loop_->getEdgeCleanFlag());
  step();
  EXPECT_FALSE(loop_->getEdgeCleanFlag());

  loop_->startEdgeClean();
  step();
  loop_->stopMove();
  step();
  EXPECT_FALSE(loop_->getEdgeCleanFlag());

  ASSERT_EQ(loop_->setEdgeCleanPoints({1, 2, 3, 4, 5, 6, 7}), 0);
  EXPECT_EQ(loop_->getEdgeCleanPoints(), (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

namespace {

// Answers drag following with a fixed, possibly short, list.
class ScriptedDragDetector : public CollisionDetectorInterface {
 public:
  explicit ScriptedDragDetector(std::vector<double> drag) : drag_(std::move(drag)) {}
  void setCollisionSensitivity(const std::vector<double>&) override {}
  std::vector<double> getCollisionData() override { return {}; }
  void initCollisionPara(std::shared_ptr<RobotPara>) override {}
  int detectCollision(const std::vector<double>&, const std::vector<double>&,
                      const std::vector<double>&, const std::vector<double>&,
                      const std::vector<double>&, double) override {
    return 0;
  }
  std::vector<double> estimateExternalTorque(const std::vector<double>&, const std::vector<double>&,
                                             const std::vector<double>&, const std::vector<double>&,
                                             const std::vector<double>&, double) override {
    return {};
  }
  std::vector<double> detectDragging(const std::vector<double>&, const std::vector<double>&,
                                     const std::vector<double>&, const std::vector<double>&,
                                     const std::vector<double>&, double) override {
    ++calls;
    return drag_;
  }
  std::vector<double> calAdmittanceOutput(bool) override { return {}; }
  int checkThreshold(const std::vector<double>&, const std::vector<double>&) override { return 0; }

  int calls = 0;

 private:
  std::vector<double> drag_;
};

}  // namespace

// Drag following writes the reference every idle cycle; a joint-wise homing moves the joint's
// zero under it, so nothing is written to the arm until it has been taken from the new zero.
TEST_F(LoopTest, DragFollowingWritesNothingWhileAJointHomingIsHandedOver) {
  robot_->getCollisionDetector() = std::make_shared<ScriptedDragDetector>(
      std::vector<double>(6, CollisionDetectorInterface::kNotDragged));
  motors_[0]->setPosition(0.3);
  loop_->resyncReferenceWithArm();
  loop_->setCollisionEnable(true);
  StatusLogger::instance()->log(RobotStatus::ERROR, 1, __FILE__, __LINE__, "%s", "test");
  step(2);
  ASSERT_EQ(motors_[0]->commands().back().position, 0.3);  // drag following writes it

  motors_[0]->setHomeDelay(3);
  motors_[0]->clearRecords();
  loop_->beginJointHoming();
  ASSERT_EQ(motors_[0]->requestHome(3000), 0);
  loop_->watchJointHoming({motors_[0]});
  int cycles = 0;
  while (loop_->isHomingHandOver() && cycles < 50) {
    step();
    ++cycles;
  }
  ASSERT_FALSE(loop_->isHomingHandOver());
  step(2);
  for (const auto& c : motors_[0]->commands()) {
    EXPECT_NE(c.position, 0.3) << "a target from before the new zero";
  }
  EXPECT_EQ(motors_[0]->position(), 0.0);
  EXPECT_EQ(loop_->getCurrentReferenceJoint().pos[0], 0.0);
}

TEST_F(LoopTest, DragFollowingMovesOnlyDraggedJoints) {
  // Two values for six axes: joints past the answer are never read; "not dragged" stays put.
  auto detector = std::make_shared<ScriptedDragDetector>(
      std::vector<double>{CollisionDetectorInterface::kNotDragged, 1.2});
  robot_->getCollisionDetector() = detector;
  step();
  EXPECT_EQ(detector->calls, 0);  // off while the status is below ERROR

  loop_->setCollisionEnable(true);
  StatusLogger::instance()->log(RobotStatus::ERROR, 1, __FILE__, __LINE__, "%s", "test");
  step(2);
  EXPECT_EQ(detector->calls, 2);
  // The dragged joint follows at most one period at max_joint_vel (1 rad/s) per cycle.
  const std::vector<double> ref = loop_->getCurrentReferenceJoint().pos;
  EXPECT_EQ(ref[0], 0.0);
  EXPECT_NEAR(ref[1], 0.01, 1e-9);
  EXPECT_NEAR(motors_[1]->position(), 0.01, 1e-9);
  EXPECT_EQ(log_->count("[INFO] ===The joint 1 position is changing due to being dragged.===="), 2);
  EXPECT_EQ(log_->count("being dragged"), 2);

  loop_->setDragTeachingEnable(false);
  step();
  EXPECT_EQ(detector->calls, 2);
}
