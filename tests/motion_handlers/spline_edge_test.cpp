#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "motion_fixture.h"

namespace {

// ROS 2 once for the whole test program (every file of it shares this).
::testing::Environment* const ros_environment =
    ::testing::AddGlobalTestEnvironment(new RosEnvironment);

using SplineMoves = MotionFixture;

class EdgeClean : public MotionFixture {
 protected:
  // Steps until the queue is idle (at most 2000 cycles); the largest change of any reference
  // joint from one cycle to the next on the way.
  double runQueueEmpty() {
    double largest = 0.0;
    std::vector<double> before = referenceJoints();
    for (int i = 0; i < 2000 && !queueIdle(); ++i) {
      step();
      const std::vector<double> after = referenceJoints();
      for (std::size_t j = 0; j < after.size(); ++j) {
        largest = std::max(largest, std::fabs(after[j] - before[j]));
      }
      before = after;
    }
    return largest;
  }
};

TEST_F(SplineMoves, FourJointPointsRunToTheLastPoint) {
  enableMotors();
  node_->movsCallback(spline({4, 7}, jointRows(4, 0.1)));

  ASSERT_EQ(interpolator_->getCmdQueueCount(), 1u);
  EXPECT_EQ(interpolator_->getLastQueuedCmdType(), 0);
  ASSERT_TRUE(stepUntil([this] { return queueIdle(); }));
  for (double q : actualJoints()) EXPECT_NEAR(q, 0.3, 0.01);
  EXPECT_LT(ROBOTSTATUS(), RobotStatus::ERROR);
}

// Every framing fault is refused before any value is read; nothing is queued.
struct FramingCase {
  const char* name;
  std::vector<std::uint32_t> dims;
  std::vector<double> data;
  const char* log_text;
};
// Test listings show the case by name.
void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

class SplineFraming : public MotionFixture, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(SplineFraming, IsRefused) {
  const FramingCase& c = GetParam();
  enableMotors();
  log_->clear();
  node_->movsCallback(spline(c.dims, c.data));
  EXPECT_TRUE(interpolator_->isCmdQueueEmpty());
  EXPECT_TRUE(log_->contains(c.log_text)) << c.log_text;
}

// 613566757 * 7 wraps to 3 in 32 bits: a 32-bit product would let 28 values through.
constexpr std::uint32_t kWrappingPoints = 613566757u;

// jointRows with every joint value moved by offset, or with every time moved by delay.
std::vector<double> shiftedRows(double offset, double delay) {
  std::vector<double> data = jointRows(4, 0.1);
  for (std::size_t k = 0; k < data.size(); ++k) data[k] += (k % 7 == 6) ? delay : offset;
  return data;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SplineFraming,
    ::testing::Values(
        FramingCase{"ThreePoints", {3, 7}, jointRows(3), "There are not eough point to get "
                                                            "cubicspline."},
        FramingCase{"ValuesPerPointIsAxisCount", {4, 6}, std::vector<double>(24, 0.0),
                    "We recieve the wrong movj cmd size=24, not euqal (axis_num+1)"},
        FramingCase{"OneDimension", {4}, jointRows(4), "Spline layout has 1 dimensions"},
        FramingCase{"NoDimension", {}, jointRows(4), "Spline layout has 0 dimensions"},
        FramingCase{"ShortData", {4, 7}, std::vector<double>(27, 0.0),
                    "Spline data holds 27 values, its layout needs 28"},
        FramingCase{"PointCountWrapsIn32Bits", {kWrappingPoints, 7}, jointRows(4),
                    "Spline data holds 28 values, its layout needs 4294967299"},
        FramingCase{"PointCountNegativeAsInt32", {0x80000000u, 7}, jointRows(4),
                    "There are not eough point to get cubicspline."},
        // The loop would command the first point at once: a jump from the resting arm.
        FramingCase{"FirstPointAwayFromTheArm", {4, 7}, shiftedRows(0.5, 0.0),
                    "The trajectory starts 0.5 rad away from the start joints on axis 1"},
        // Points 0.75 rad apart each second: the spline at rest at both ends peaks above the
        // 1 rad/s limit between them.
        FramingCase{"SplineFasterThanTheLimitBetweenThePoints", {4, 7}, jointRows(4, 0.75),
                    "The trajectory would move axis 1 at 1.00"}),
    [](const ::testing::TestParamInfo<FramingCase>& info) { return info.param.name; });

TEST_F(SplineMoves, LimitsPassWhenEqualAndTheFirstOffenderIsNamed) {
  placeArm({3.1, 0.0, 0.0, 0.0, 0.0, 0.0});  // where the first point starts
  enableMotors();
  std::vector<double> data = jointRows(4, 0.1);
  data[0] = 3.1;       // point 1, axis 1 on max_joint_pos
  data[7 + 1] = -3.1;  // point 2, axis 2 on min_joint_pos
  node_->movsCallback(spline({4, 7}, data));
  // Both limit values pass the range check; the plan between them is far too fast.
  EXPECT_FALSE(log_->contains("axim angle is over range"));
  EXPECT_TRUE(log_->contains("The trajectory would move axis 2 at"));
  EXPECT_TRUE(interpolator_->isCmdQueueEmpty());

  lowerRobotStatus();
  log_->clear();
  data = jointRows(4, 0.1);
  data[2 * 7 + 1] = 3.1000001;  // point 3, axis 2
  data[3 * 7 + 0] = 4.0;        // point 4, axis 1: found later
  node_->movsCallback(spline({4, 7}, data));
  EXPECT_TRUE(log_->contains(
      "The 3st point 2st axim angle is over range. Please send viable command again."));
  EXPECT_FALSE(log_->contains("The 4st point"));

  data = jointRows(4, 0.1);
  data[1 * 7 + 4] = kNaN;
  node_->movsCallback(spline({4, 7}, data));
  EXPECT_TRUE(log_->contains("The 2st point 5st axim angle is over range."));
  EXPECT_TRUE(interpolator_->isCmdQueueEmpty());
}

// A first point where the arm starts is followed whatever its time: the spline starts from the
// arm at t = 0 and reaches the first point at its time.
TEST_F(SplineMoves, FirstTimeAfterZeroRunsFromTheArm) {
  enableMotors();
  node_->movsCallback(spline({4, 7}, shiftedRows(0.0, 2.0)));
  ASSERT_EQ(interpolator_->getCmdQueueCount(), 1u);
  ASSERT_TRUE(stepUntil([this] { return queueIdle(); }));
  for (double q : actualJoints()) EXPECT_NEAR(q, 0.3, 0.01);
  EXPECT_LT(ROBOTSTATUS(), RobotStatus::ERROR);
}

TEST_F(SplineMoves, TimesOutOfOrderFailThePlanAndQueueNothing) {
  enableMotors();
  std::vector<double> data = jointRows(4, 0.1);
  data[2 * 7 + 6] = 0.5;  // third time before the second
  node_->movsCallback(spline({4, 7}, data));
  EXPECT_TRUE(log_->contains("planAllJoints Failed,error code="));
  EXPECT_TRUE(interpolator_->isCmdQueueEmpty());
}

TEST_F(SplineMoves, PosePointsFollowTheInverseKinematicsToTheLastPose) {
  const std::vector<double> q0 = {0.2, 0.1, 0.2, 0.1, 0.6, 0.1};
  placeArm(q0);
  enableMotors();
  std::vector<double> data;
  std::vector<double> last;
  for (int k = 0; k < 4; ++k) {
    std::vector<double> q = q0;
    for (double& v : q) v += 0.05 * k;
    const std::vector<double> pose = poseValues(endPose(q));
    data.insert(data.end(), pose.begin(), pose.end());
    data.push_back(k);
    last = q;
  }
  node_->movStcpCallback(spline({4, 8}, data));

  ASSERT_EQ(interpolator_->getCmdQueueCount(), 1u);
  ASSERT_TRUE(stepUntil([this] { return queueIdle(); }));
  EXPECT_LT(ROBOTSTATUS(), RobotStatus::ERROR);
  const std::vector<double> reached = actualJoints();
  for (std::size_t i = 0; i < last.size(); ++i) EXPECT_NEAR(reached[i], last[i], 0.01);
}

TEST_F(SplineMoves, PoseSplineRefusals) {
  const std::vector<double> q0 = {0.2, 0.1, 0.2, 0.1, 0.6, 0.1};
  placeArm(q0);
  enableMotors();
  std::vector<double> data;
  for (int k = 0; k < 4; ++k) {
    const std::vector<double> pose = poseValues(endPose(q0));
    data.insert(data.end(), pose.begin(), pose.end());
    data.push_back(k);
  }
  log_->clear();
  node_->movStcpCallback(spline({4, 7}, data));
  EXPECT_TRUE(log_->contains("We recieve the wrong movs_pose cmd size=32, not euqal (axis_num+1)"));

  std::vector<double> unreachable = data;
  unreachable[2 * 8 + 0] = 5.0;  // point 3 far out of reach
  node_->movStcpCallback(spline({4, 8}, unreachable));
  EXPECT_TRUE(log_->contains("The 3st point pose of movs_pose has no solution"));

  std::vector<double> not_finite = data;
  not_finite[8 + 5] = kInf;
  node_->movStcpCallback(spline({4, 8}, not_finite));
  EXPECT_TRUE(log_->contains("The 2st point pose of movs_pose is not finite"));

  node_->movStcpCallback(spline({4, 8}, std::vector<double>(data.begin(), data.end() - 1)));
  EXPECT_TRUE(log_->contains("Spline data holds 31 values"));

  // Reachable poses that start 0.2 rad per joint away from the arm.
  std::vector<double> away;
  for (int k = 0; k < 4; ++k) {
    std::vector<double> q = q0;
    for (double& v : q) v += 0.2 + 0.01 * k;
    const std::vector<double> pose = poseValues(endPose(q));
    away.insert(away.end(), pose.begin(), pose.end());
    away.push_back(k);
  }
  node_->movStcpCallback(spline({4, 8}, away));
  EXPECT_TRUE(log_->contains("rad away from the start joints on axis"));
  EXPECT_TRUE(interpolator_->isCmdQueueEmpty());
}

TEST_F(EdgeClean, WrongSizeAndOverRangeAreRefused) {
  enableMotors();
  node_->edgeCleanCallback(shared(joints(0.2)));
  EXPECT_EQ(statusMessage(), "MOVS_ONLINE get data size is ERROR\n");
  EXPECT_EQ(ROBOTSTATUS(), RobotStatus::WARN);

  std::vector<double> data = withTail(joints(0.2), {0.0});
  data[1] = 3.2;
  ::testing::internal::CaptureStderr();
  node_->edgeCleanCallback(shared(data));
  const std::string node_log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(node_log.find("The 2st axim angle is over range. Please send viable command again."),
            std::string::npos)
      << node_log;
  EXPECT_TRUE(interpolator_->isCmdQueueEmpty());
}

TEST_F(EdgeClean, TargetThatDoesNotMoveIsOnlyStored) {
  enableMotors();
  const std::vector<double> target = joints(0.009);
  node_->edgeCleanCallback(shared(withTail(target, {123.0})));  // the last value is not read
  EXPECT_TRUE(interpolator_->isCmdQueueEmpty());
  EXPECT_FALSE(interpolator_->getEdgeCleanFlag());
  EXPECT_EQ(interpolator_->getEdgeCleanPoints(), target);
}

TEST_F(EdgeClean, TargetsInsideTheWindowChainFromThePreviousTarget) {
  enableMotors();
  node_->edgeCleanCallback(shared(withTail(joints(0.2), {0.0})));
  ASSERT_EQ(interpolator_->getCmdQueueCount(), 1u);
  EXPECT_TRUE(interpolator_->getEdgeCleanFlag());

  // The arm has not moved yet: a segment from the measured joints would jump back to 0 after
  // the first one ends and fail on velocity.
  node_->edgeCleanCallback(shared(withTail(joints(0.4), {0.0})));
  ASSERT_EQ(interpolator_->getCmdQueueCount(), 2u);
  EXPECT_EQ(interpolator_->getEdgeCleanPoints(), joints(0.4));

  ASSERT_TRUE(stepUntil([this] { return queueIdle(); }, 400));
  for (double q : actualJoints()) EXPECT_NEAR(q, 0.4, 0.01);
  EXPECT_LT(ROBOTSTATUS(), RobotStatus::ERROR);
}

TEST_F(EdgeClean, SegmentTheFullQueueRefusesIsNotChainedFrom) {
  enableMotors();
  node_->edgeCleanCallback(shared(withTail(joints(0.2), {0.0})));
  while (interpolator_->getCmdQueueCount() < Interpolator::kQueueCapacity) {
    ASSERT_EQ(node_->computeTrajCmd(joints(0.2), false, 0.5, 0.5, node_->noteStops()),
              RobotCmdRosTwoWrapper::kMoveOk);
  }
  node_->edgeCleanCallback(shared(withTail(joints(0.4), {0.0})));
  EXPECT_TRUE(log_->contains("The new cmd push queue failure."));
  EXPECT_EQ(interpolator_->getEdgeCleanPoints(), joints(0.2));
}

TEST_F(EdgeClean, OutsideTheWindowAQueuedCommandRefusesTheTarget) {
  enableMotors();
  node_->movjCallback(f64(withTail(joints(0.1), {1.0})));
  log_->clear();
  node_->edgeCleanCallback(shared(withTail(joints(0.2), {0.0})));
  EXPECT_TRUE(log_->contains("Robot is moving! Stop it first!"));
  EXPECT_EQ(interpolator_->getCmdQueueCount(), 1u);

  // Once the window has closed, an idle arm starts from its measured joints.
  ASSERT_TRUE(stepUntil([this] { return queueIdle(); }));
  node_->edgeCleanCallback(shared(withTail(joints(0.3), {0.0})));
  ASSERT_EQ(interpolator_->getCmdQueueCount(), 1u);
  step(250);
  EXPECT_FALSE(interpolator_->getEdgeCleanFlag());
  for (double q : actualJoints()) EXPECT_NEAR(q, 0.3, 0.01);
  node_->movjCallback(f64(withTail(joints(0.1), {1.0})));
  node_->edgeCleanCallback(shared(withTail(joints(0.5), {0.0})));
  EXPECT_EQ(interpolator_->getCmdQueueCount(), 1u);
}

// Edge target 0.2, a joint move to 0.4, edge target 0.3 inside the window: the last segment
// starts where the joint move ends, not at the stored target 0.2 (a 0.2 rad step).
TEST_F(EdgeClean, MoveQueuedInsideTheWindowIsChainedFromNotTheStoredTarget) {
  enableMotors();
  node_->edgeCleanCallback(shared(withTail(joints(0.2), {0.0})));
  node_->movjCallback(f64(withTail(joints(0.4), {0.5})));
  node_->edgeCleanCallback(shared(withTail(joints(0.3), {0.0})));
  ASSERT_EQ(interpolator_->getCmdQueueCount(), 3u);

  const double largest = runQueueEmpty();
  EXPECT_LT(largest, 0.01);
  for (double q : actualJoints()) EXPECT_NEAR(q, 0.3, 0.01);
  EXPECT_LT(ROBOTSTATUS(), RobotStatus::WARN);
}

// A segment the loop ended early leaves its target stored; the next target inside the window
// starts from where the arm is.
TEST_F(EdgeClean, SegmentTheLoopDroppedIsNotChainedFrom) {
  enableMotors();
  node_->edgeCleanCallback(shared(withTail(joints(0.2), {0.0})));
  step(60);  // about 0.17 rad on the way
  for (auto& motor : motors_) motor->setEnabled(false);
  ASSERT_TRUE(stepUntil([this] { return interpolator_->isCmdQueueEmpty(); }, 5));
  for (auto& motor : motors_) motor->setEnabled(true);
  step(1);
  lowerRobotStatus();
  ASSERT_TRUE(interpolator_->getEdgeCleanFlag());
  const double reached = actualJoints()[0];
  ASSERT_GT(reached, 0.1);
  ASSERT_LT(reached, 0.19);

  node_->edgeCleanCallback(shared(withTail(joints(0.0), {0.0})));
  ASSERT_EQ(interpolator_->getCmdQueueCount(), 1u);
  EXPECT_LT(runQueueEmpty(), 0.01);
  for (double q : actualJoints()) EXPECT_NEAR(q, 0.0, 0.01);
  EXPECT_LT(ROBOTSTATUS(), RobotStatus::WARN);
}

// 1.875 * 0.23 / 0.42 = 1.03 rad/s peak, above max_joint_vel 1: refused before the loop sees it,
// nothing stored; 0.22 (0.98 rad/s) passes.
TEST_F(EdgeClean, SegmentFasterThanTheAxisLimitIsRefusedAndNotStored) {
  enableMotors();
  std::vector<double> target = joints(0.0);
  target[3] = 0.23;
  node_->edgeCleanCallback(shared(withTail(target, {0.0})));
  EXPECT_TRUE(log_->contains("Edge-clean segment would reach"));
  EXPECT_TRUE(log_->contains("on axis 4"));
  EXPECT_TRUE(interpolator_->isCmdQueueEmpty());
  EXPECT_FALSE(interpolator_->getEdgeCleanFlag());
  EXPECT_EQ(interpolator_->getEdgeCleanPoints(), joints(0.0));

  target[3] = 0.22;
  node_->edgeCleanCallback(shared(withTail(target, {0.0})));
  EXPECT_EQ(interpolator_->getCmdQueueCount(), 1u);
  EXPECT_EQ(interpolator_->getEdgeCleanPoints(), target);
}

}  // namespace
