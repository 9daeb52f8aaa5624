/*
 * Tests for the command node's pose, linear, velocity and admission handling, built on
 * MotionFixture. A table of tails checks which message lengths the pose move accepts and how its
 * velocity and acceleration scales reach the planner or are reset. Other cases check that queued
 * and blocking pose moves reach the pose, and that pose moves plan from a queued joint goal. They
 * also cover refusal of unreachable or non-finite targets, the linear move's lack of action, and
 * the velocity handler's checks and summing. A final case checks the order of refusals: emergency
 * stop, then status, then work mode.
 */
#include <string>
#include <vector>

#include "motion_fixture.h"

namespace {

using PoseMoves = MotionFixture;
using VelocityMoves = MotionFixture;

// The end pose of these joints is the target, so every pose move here has a known solution.
const std::vector<double> kReachable = {0.2, 0.1, 0.2, 0.1, 0.6, 0.1};

// Pose-move tail, scales as planned (max_joint_vel 1, max_joint_acc 2 on every axis).
struct PoseCase {
  // tail is appended after the seven pose values. planned_scales must appear once per axis in the
  // planner input. resets is the expected number of "we reset" lines on stderr.
  const char* name;
  std::vector<double> tail;
  bool queued;
  const char* planned_scales;  // ",vmax,aa,ad." of the planner input
  const char* node_log;        // a line of the node's own logger
  int resets;                  // scale reset lines of the node's own logger
};
// Test listings show the case by name.
void PrintTo(const PoseCase& c, std::ostream* os) { *os << c.name; }

class PoseMoveTable : public MotionFixture, public ::testing::WithParamInterface<PoseCase> {};

TEST_P(PoseMoveTable, LengthAndScales) {
  const PoseCase& c = GetParam();
  enableMotors();
  log_->clear();
  // Seven pose values plus the tail give lengths 8 to 10, which are accepted. Seven or eleven
  // values are refused.
  std::vector<double> data = poseValues(endPose(kReachable));
  data.insert(data.end(), c.tail.begin(), c.tail.end());

  ::testing::internal::CaptureStderr();
  node_->movjToPoseCallback(f64(data));
  const std::string node_log = ::testing::internal::GetCapturedStderr();

  if (!c.queued) {
    EXPECT_TRUE(interpolator_->isCmdQueueEmpty());
    EXPECT_TRUE(log_->contains(fmt::format(
        "We recieve the wrong movl_j cmd size={}, not euqal 8,9,10.", data.size())));
    return;
  }
  ASSERT_EQ(interpolator_->getCmdQueueCount(), 1u);
  // With a maximum velocity of 1 and acceleration of 2, scale 0.3 gives ",0.3,0.6,-0.6.". With
  // eight values, the single scale serves both velocity and acceleration.
  EXPECT_EQ(log_->count(c.planned_scales), kAxes) << c.planned_scales;
  EXPECT_NE(node_log.find(c.node_log), std::string::npos) << node_log;
  int resets = 0;
  // Counts every occurrence of "we reset", stepping one character past each match.
  for (auto at = node_log.find("we reset"); at != std::string::npos;
       at = node_log.find("we reset", at + 1)) {
    ++resets;
  }
  EXPECT_EQ(resets, c.resets) << node_log;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PoseMoveTable,
    ::testing::Values(
        PoseCase{"EightValuesOneScale", {0.3}, true, ",0.3,0.6,-0.6.", "velocity percentage", 0},
        PoseCase{"EightValuesAboveOne", {1.5}, true, ",0.5,1,-1.",
                 "acceleration scale > 1.0 error, we reset acceleration scale 0.5!", 2},
        PoseCase{"ExactlyOneStays", {1.0, 1.0}, true, ",1,2,-2.",
                 "acceleration percentage =1.000000", 0},
        PoseCase{"NineValues", {0.3, 0.2}, true, ",0.3,0.4,-0.4.", "acceleration percentage", 0},
        PoseCase{"TenValuesNoWait", {0.3, 0.2, 0.0}, true, ",0.3,0.4,-0.4.",
                 "acceleration percentage =0.200000", 0},
        PoseCase{"ZeroScale", {0.0}, true, ",0.5,1,-1.",
                 "velocity scale <= 0 or not finite, we reset velocity scale 0.5!", 2},
        PoseCase{"NegativeScale", {0.3, -1.0}, true, ",0.3,1,-1.",
                 "acceleration scale <= 0 or not finite", 1},
        PoseCase{"NaNScale", {kNaN, 0.2}, true, ",0.5,0.4,-0.4.", "velocity scale <= 0 or not", 1},
        PoseCase{"SevenValues", {}, false, "", "", 0},
        PoseCase{"ElevenValues", {0.3, 0.3, 0.0, 0.0}, false, "", "", 0}),
    [](const ::testing::TestParamInfo<PoseCase>& info) { return info.param.name; });

TEST_F(PoseMoves, QueuedMoveReachesThePose) {
  enableMotors();
  node_->movjToPoseCallback(f64(withTail(poseValues(endPose(kReachable)), {0.5})));
  // The move is only queued, so the test steps the loop until the queue is idle.
  ASSERT_TRUE(stepUntil([this] { return queueIdle(); }));
  // End poses are compared rather than joints, so any joint solution that reaches the pose passes.
  EXPECT_LT(maxPoseError(endPose(actualJoints()), endPose(kReachable)), 1e-3);
}

TEST_F(PoseMoves, BlockingMoveReturnsAtThePose) {
  enableMotors();
  // With a third value of 1.0, the call sleeps inside the handler (sleeps_ > 0) and returns with
  // the arm already at the pose, without the test stepping.
  node_->movjToPoseCallback(f64(withTail(poseValues(endPose(kReachable)), {0.5, 0.5, 1.0})));
  EXPECT_GT(sleeps_, 0);
  EXPECT_LT(maxPoseError(endPose(actualJoints()), endPose(kReachable)), 1e-3);
}

TEST_F(PoseMoves, StartsFromTheGoalOfAQueuedJointMove) {
  enableMotors();
  node_->movjCallback(f64(withTail(joints(0.3), {1.0})));
  log_->clear();
  node_->movjToPoseCallback(f64(withTail(poseValues(endPose(kReachable)), {1.0})));
  // The pose move starts from the queued joint goal of 0.3 on each axis, not from the arm's
  // current joints.
  EXPECT_EQ(log_->count("TrapezoidPlannerInput:0.3,"), kAxes);
  EXPECT_EQ(interpolator_->getCmdQueueCount(), 2u);
}

TEST_F(PoseMoves, UnreachableAndNonFinitePosesAreRefused) {
  enableMotors();
  std::vector<double> data = withTail(poseValues(endPose(kReachable)), {0.5});
  // x = 3.0 has no joint solution. The non-finite loop below sets data[4], the qy component, and
  // gets a different refusal.
  data[0] = 3.0;
  node_->movjToPoseCallback(f64(data));
  EXPECT_TRUE(log_->contains("Do not get solution of the objective pos6D. The cmd is useless."));

  for (double bad : {kNaN, kInf}) {
    data = withTail(poseValues(endPose(kReachable)), {0.5});
    data[4] = bad;
    log_->clear();
    node_->movjToPoseCallback(f64(data));
    EXPECT_TRUE(log_->contains("movj_to_pose target pose is not finite"));
  }
  EXPECT_TRUE(interpolator_->isCmdQueueEmpty());
}

TEST_F(PoseMoves, LinearMoveDoesNothing) {
  enableMotors();
  log_->clear();
  node_->movLtcpCallback(f64(withTail(poseValues(endPose(kReachable)), {0.5})));
  // In normal mode the linear move neither logs nor queues anything. Only its work-mode check
  // produces output.
  EXPECT_TRUE(log_->lines().empty());
  EXPECT_TRUE(interpolator_->isCmdQueueEmpty());

  robot_->setWorkMode(VELOCITYMODE);
  node_->movLtcpCallback(f64({}));
  EXPECT_TRUE(log_->contains("Robot work mode is not NORMALMODE, cannot respond movJ cmd."));
}

TEST_F(VelocityMoves, TakenOnlyInVelocityModeAndWhenLongEnough) {
  enableMotors();
  const std::vector<double> v = {0.1, 0.0, 0.0, 0.0, 0.0, -0.2};
  // The work-mode check comes first, so a valid velocity sent in the wrong mode is refused.
  node_->movjVelCallback(f64(v));
  EXPECT_TRUE(log_->contains("Robot work mode is not VELOCITYMODE, cannot respond movjVel cmd."));

  robot_->setWorkMode(VELOCITYMODE);
  clearMotorRecords();
  node_->movjVelCallback(f64({0.1, 0.1, 0.1, 0.1, 0.1}));
  EXPECT_TRUE(log_->contains("movj_vel data holds 5 values, 6 needed"));
  std::vector<double> bad = v;
  bad[2] = kNaN;
  node_->movjVelCallback(f64(bad));
  EXPECT_TRUE(log_->contains("movj_vel data is not finite"));
  // None of the refused messages reached the motors.
  EXPECT_EQ(fakeMotorCalls(FakeMotor::Op::kSetVelocity), 0);

  // The seventh value is ignored. Velocities from accepted messages add up: 0.1 + 0.1 = 0.2 on
  // axis 0, and -0.2 + -0.2 = -0.4 on axis 5.
  node_->movjVelCallback(f64(withTail(v, {9.0})));  // values beyond the axes are not used
  node_->movjVelCallback(f64(v));
  const std::vector<double> vel = interpolator_->getCurrentReferenceJoint().vel;
  EXPECT_DOUBLE_EQ(vel[0], 0.2);
  EXPECT_DOUBLE_EQ(vel[5], -0.4);
  // The loop writes the sum once, in its next cycle.
  step(1);
  // Each axis gets one velocity write, of the summed value.
  EXPECT_EQ(fakeMotorCalls(FakeMotor::Op::kSetVelocity), kAxes);
  EXPECT_DOUBLE_EQ(motors_[0]->velocity(), 0.2);
}

// Emergency stop, status and work-mode refusals of the handlers here; each leaves the queue empty.
TEST_F(PoseMoves, AdmissionRefusalsComeInOrder) {
  enableMotors();
  const auto pose_move = f64(withTail(poseValues(endPose(kReachable)), {0.5}));
  const auto spline_move = spline({4, 7}, jointRows(4));
  const auto edge = shared(withTail(joints(0.2), {0.0}));

  emergencyStop(true);
  raiseRobotStatus(RobotStatus::ERROR);
  log_->clear();
  node_->movsCallback(spline_move);
  node_->movStcpCallback(spline_move);
  node_->edgeCleanCallback(edge);
  node_->movjToPoseCallback(pose_move);
  node_->movLtcpCallback(pose_move);
  node_->movjVelCallback(f64(joints(0.1)));
  node_->movTeleopCallback(twist({1.0}));
  node_->TeleopSpaceExchangeCallback(std_msgs::msg::Bool());
  // Emergency stop rejects all eight handlers with one shared text before any status check. It
  // leaves the record raised by the test untouched and the teleop space at NOSPACE.
  EXPECT_EQ(log_->count("Emergency stop mode, command rejected."), 8);
  EXPECT_EQ(statusMessage(), "raised by test");
  EXPECT_EQ(robot_->getTeleSpace(), NOSPACE);

  emergencyStop(false);
  node_->movsCallback(spline_move);
  // Once the emergency stop is released, each status-checked handler records its own ERROR text in
  // place of the previous one.
  EXPECT_EQ(statusMessage(), "ROBOTSTATUS()>=RobotStatus::ERROR, movs erro!\n");
  node_->edgeCleanCallback(edge);
  EXPECT_EQ(statusMessage(), "ROBOTSTATUS()>=RobotStatus::ERROR, edgeClean erro!\n");
  node_->movjToPoseCallback(pose_move);
  EXPECT_EQ(statusMessage(), "ROBOTSTATUS()>=RobotStatus::ERROR, movl_j erro!\n");
  node_->movjVelCallback(f64(joints(0.1)));
  EXPECT_EQ(statusMessage(), "ROBOTSTATUS()>=RobotStatus::ERROR, movtcpToPose error!\n");
  // The linear move has no status check.
  log_->clear();
  node_->movLtcpCallback(pose_move);
  EXPECT_TRUE(log_->lines().empty());

  lowerRobotStatus();
  robot_->setWorkMode(LEARNMODE);
  log_->clear();
  node_->movsCallback(spline_move);
  node_->movStcpCallback(spline_move);
  node_->movjToPoseCallback(pose_move);
  // With the status lowered, work mode decides next. Three handlers share the movJ text, and
  // edgeClean has its own text.
  EXPECT_EQ(log_->count("Robot work mode is not NORMALMODE, cannot respond movJ cmd."), 3);
  node_->edgeCleanCallback(edge);
  EXPECT_TRUE(log_->contains("Robot work mode is not NORMALMODE, cannot respond edgeClean cmd."));
  EXPECT_TRUE(interpolator_->isCmdQueueEmpty());
}

}  // namespace
