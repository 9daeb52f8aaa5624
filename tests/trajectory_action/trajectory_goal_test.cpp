// The trajectory action's goal handling against a control loop stepped in synthetic time: the
// checks in their order, the result codes, the records and the feedback, without an action
// client in between.

#include "trajectory_goal.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "command_node_fixture.h"
#include "cubic_planner.h"

namespace {

using FollowJointTrajectory = quillrun_protocol::action::FollowJointTrajectory;
using Rows = std::vector<std::vector<double>>;
namespace code = trajectory_result;

::testing::Environment* const ros_environment =
    ::testing::AddGlobalTestEnvironment(new RosEnvironment);

// NaN and infinity appear in the refusal table as joint angles, and both cases expect the same
// out-of-range refusal as finite angles beyond the limits.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds the message exactly as given, with no normalising, so tests can hand nanosec values of a
// second or more and negative sec.
builtin_interfaces::msg::Duration duration(int32_t sec, uint32_t nanosec) {
  builtin_interfaces::msg::Duration d;
  d.sec = sec;
  d.nanosec = nanosec;
  return d;
}

// Splits t into floored whole seconds and a rounded nanosecond fraction, e.g. 1.3 gives sec 1,
// nanosec 300000000, and -1.0 gives sec -1, nanosec 0, matching the reading trajectoryPointTime is
// tested for.
builtin_interfaces::msg::Duration seconds(double t) {
  const double whole = std::floor(t);
  return duration(static_cast<int32_t>(whole),
                  static_cast<uint32_t>(std::lround((t - whole) * 1e9)));
}

// Pairs positions[i] with times[i], so times needs at least as many entries as positions; only
// positions and time_from_start are filled in each point.
FollowJointTrajectory::Goal goalOf(const Rows& positions,
                                   const std::vector<builtin_interfaces::msg::Duration>& times) {
  FollowJointTrajectory::Goal goal;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    trajectory_msgs::msg::JointTrajectoryPoint point;
    point.positions = positions[i];
    point.time_from_start = times[i];
    goal.trajectory.points.push_back(point);
  }
  return goal;
}

// Same goal with times in seconds, converted one by one through seconds().
FollowJointTrajectory::Goal goalOf(const Rows& positions, const std::vector<double>& times) {
  std::vector<builtin_interfaces::msg::Duration> durations;
  for (double t : times) durations.push_back(seconds(t));
  return goalOf(positions, durations);
}

// One point with the same angle on all six axes; a point with five angles is refused as too short.
std::vector<double> row(double value) { return std::vector<double>(6, value); }

// Four points from the resting arm, gentle enough for every axis.
const Rows kFourPoints = {row(0.0), row(0.1), row(0.2), row(0.3)};
// One second apart, so the four points move 0.1 rad per second.
const std::vector<double> kFourTimes = {0.0, 1.0, 2.0, 3.0};

// Runs goals straight on node_ through executeTrajectoryGoal, with sinks that record every
// feedback index and every ending into the fields below.
class TrajectoryGoal : public CommandNodeFixture {
 protected:
  // calls counts how often the goal was ended, so each test can demand exactly one ending.
  struct Ending {
    int calls = 0;
    bool succeeded = false;
    FollowJointTrajectory::Result result;
  };

  // Tests read ending_ and feedback_ right after this returns, so they rely on the goal having
  // ended by then.
  void run(const FollowJointTrajectory::Goal& goal) {
    node_->executeTrajectoryGoal(goal, feedbackSink(), endingSink());
  }

  RobotCmdRosTwoWrapper::TrajectoryFeedback feedbackSink() {
    return [this](int index) { feedback_.push_back(index); };
  }

  // The sink's return value is ros_running_; the two tests that set it false show that the node
  // then leaves out the "Goal Failed" status record and the "Goal Succeeded" log line.
  RobotCmdRosTwoWrapper::TrajectoryGoalEnd endingSink() {
    return [this](bool succeeded, const FollowJointTrajectory::Result& result) {
      ++ending_.calls;
      ending_.succeeded = succeeded;
      ending_.result = result;
      return ros_running_;
    };
  }

  // ASSERT on the call count stops the test before it reads the result of a goal that was never
  // ended or ended twice.
  void expectAborted(int error_code, const std::string& error_string) {
    ASSERT_EQ(ending_.calls, 1);
    EXPECT_FALSE(ending_.succeeded);
    EXPECT_EQ(ending_.result.error_code, error_code);
    EXPECT_EQ(ending_.result.error_string, error_string);
  }

  Ending ending_;
  std::vector<int> feedback_;
  // What the ending sink reports back; true unless a test clears it.
  bool ros_running_ = true;
};

TEST(TrajectoryPointTime, NanosecondsAreUnsignedFractions) {
  EXPECT_DOUBLE_EQ(trajectoryPointTime(duration(1, 500000000u)), 1.5);
  EXPECT_DOUBLE_EQ(trajectoryPointTime(duration(0, 4000000000u)), 4.0);
  EXPECT_DOUBLE_EQ(trajectoryPointTime(duration(-2, 0)), -2.0);
}

// The index is that of the last point whose time is not after the elapsed time: 1.5 gives 1,
// exactly 2.0 gives 2, 7.0 past the end gives the last index 3, and 0.2 before a first point at
// 0.5 still gives 0.
TEST(TrajectoryPointIndex, LastPointNotAfterTheElapsedTime) {
  const std::vector<double> times = {0.0, 1.0, 2.0, 3.0};
  EXPECT_EQ(trajectoryPointIndex(times, 0.0), 0);
  EXPECT_EQ(trajectoryPointIndex(times, 1.5), 1);
  EXPECT_EQ(trajectoryPointIndex(times, 2.0), 2);
  EXPECT_EQ(trajectoryPointIndex(times, 7.0), 3);
  EXPECT_EQ(trajectoryPointIndex({0.5, 1.0, 2.0, 3.0}, 0.2), 0);
}

// The log is cleared after enabling, so "Goal Succeeded" can only come from this goal; feedback
// must start at 0, end at 3 and never fall, and the arm must end within 0.01 rad of 0.3.
TEST_F(TrajectoryGoal, FourPointsRunToTheLastPointWithRisingFeedback) {
  enableMotors();
  log_->clear();

  run(goalOf(kFourPoints, kFourTimes));

  ASSERT_EQ(ending_.calls, 1);
  EXPECT_TRUE(ending_.succeeded);
  EXPECT_EQ(ending_.result.error_code, code::kSucceeded);
  EXPECT_EQ(ending_.result.error_string, "Goal Succeeded\n");
  EXPECT_TRUE(log_->contains("Goal Succeeded"));
  ASSERT_FALSE(feedback_.empty());
  EXPECT_EQ(feedback_.front(), 0);
  EXPECT_EQ(feedback_.back(), 3);
  for (std::size_t i = 1; i < feedback_.size(); ++i) EXPECT_LE(feedback_[i - 1], feedback_[i]);
  for (double joint : actualJoints()) EXPECT_NEAR(joint, 0.3, 0.01);
  // Once the goal has ended, the command queue must still go idle within ten further steps.
  EXPECT_TRUE(stepUntil([this] { return queueIdle(); }, 10));
}

// One refused goal: its points and times, the expected error_code and the log text looked for as a
// substring.
struct Refusal {
  const char* name;
  Rows positions;
  std::vector<double> times;
  int error_code;
  const char* log_line;  // what the log must say why; null when the reason is only recorded
};

// Test names and failure messages show the case name, not its bytes.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class TrajectoryRefusal : public TrajectoryGoal, public ::testing::WithParamInterface<Refusal> {};

// Refused goals build no command, move nothing, and end with an empty error_string.
TEST_P(TrajectoryRefusal, AbortsBeforeAnyMotion) {
  // Each row starts from enabled motors at rest with a cleared log, so the refusal reason found is
  // this goal's.
  const Refusal& c = GetParam();
  enableMotors();
  log_->clear();
  clearMotorRecords();

  run(goalOf(c.positions, c.times));

  // The reason goes to the log only; error_string stays empty.
  expectAborted(c.error_code, "");
  if (c.log_line) {
    EXPECT_TRUE(log_->contains(c.log_line)) << c.log_line;
  }
  // With ros_running_ true a refusal records "Goal Failed\n"; the robot status is not raised to
  // ERROR and the joints stay exactly at rest.
  EXPECT_EQ(statusMessage(), "Goal Failed\n");
  EXPECT_LT(ROBOTSTATUS(), RobotStatus::ERROR);
  EXPECT_TRUE(interpolator_->isCmdQueueEmpty());
  EXPECT_TRUE(feedback_.empty());
  for (double joint : actualJoints()) EXPECT_DOUBLE_EQ(joint, 0.0);
}

// Takes rows by value and changes one angle; point and axis count from zero, while the log counts
// from one, so point 1, axis 2 is logged as "2st point 3st axim".
Rows withValue(Rows rows, std::size_t point, std::size_t axis, double value) {
  rows[point][axis] = value;
  return rows;
}

// Drops the sixth angle of one point.
Rows withShortPoint(Rows rows, std::size_t point) {
  rows[point].resize(5);
  return rows;
}

// Fewer than four points gets its own code and no checked log line; every other row is
// kPointOutOfRange. A first point 0.011 rad from the resting arm is refused, while 0.008 is
// followed in the table below, and the speed check applies to the spline between the points, not
// only to the steps between them.
INSTANTIATE_TEST_SUITE_P(
    Table, TrajectoryRefusal,
    ::testing::Values(
        Refusal{"ThreePoints",
                {row(0.0), row(0.1), row(0.2)},
                {0.0, 1.0, 2.0},
                code::kTooFewPoints,
                nullptr},
        Refusal{"ThirdJointOfSecondPointOverMax", withValue(kFourPoints, 1, 2, 3.2), kFourTimes,
                code::kPointOutOfRange, "The 2st point 3st axim angle is over range."},
        Refusal{"BelowMin", withValue(kFourPoints, 3, 0, -3.2), kFourTimes, code::kPointOutOfRange,
                "The 4st point 1st axim angle is over range."},
        Refusal{"NaNPosition", withValue(kFourPoints, 2, 5, kNaN), kFourTimes,
                code::kPointOutOfRange, "The 3st point 6st axim angle is over range."},
        Refusal{"InfinitePosition", withValue(kFourPoints, 0, 4, kInf), kFourTimes,
                code::kPointOutOfRange, "The 1st point 5st axim angle is over range."},
        Refusal{"PointWithFiveAngles", withShortPoint(kFourPoints, 2), kFourTimes,
                code::kPointOutOfRange, "The 3st point holds 5 joint angles, 6 needed."},
        Refusal{"NegativeTime",
                kFourPoints,
                {-1.0, 1.0, 2.0, 3.0},
                code::kPointOutOfRange,
                "The 1st point time -1 is not valid."},
        Refusal{"RepeatedTime",
                kFourPoints,
                {0.0, 1.0, 1.0, 3.0},
                code::kPointOutOfRange,
                "The 3st point time 1 is not after the point before it."},
        Refusal{"FallingTime",
                kFourPoints,
                {0.0, 2.0, 1.0, 3.0},
                code::kPointOutOfRange,
                "The 3st point time 1 is not after the point before it."},
        // The first command would jump from the resting arm to the first point.
        Refusal{"FirstPointAwayFromTheArm",
                {row(0.5), row(0.6), row(0.7), row(0.8)},
                kFourTimes,
                code::kPointOutOfRange,
                "The trajectory starts 0.5 rad away from the start joints on axis 1"},
        // Every point within the speed limit of the one before (0.75 rad/s), but the spline
        // through them, at rest at both ends, peaks above 1 rad/s between them.
        Refusal{"SplineFasterThanTheLimitBetweenThePoints",
                {row(0.0), row(0.75), row(1.5), row(2.25)},
                kFourTimes,
                code::kPointOutOfRange,
                "The trajectory would move axis 1 at 1.00"},
        // The loop would cut it off at 200 s, short of its last point.
        Refusal{"LongerThanTheTimeLimit",
                kFourPoints,
                {0.0, 1.0, 2.0, 200.5},
                code::kPointOutOfRange,
                "The trajectory lasts 200.5 s, longer than the 200 s a command may run."},
        Refusal{"FirstPointJustBeyondTheThreshold",
                {row(0.011), row(0.1), row(0.2), row(0.3)},
                kFourTimes,
                code::kPointOutOfRange,
                "rad away from the start joints on axis 1"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// A goal expected to succeed whose first point lies at the resting arm within the threshold.
struct FromTheArm {
  const char* name;
  Rows positions;
  std::vector<double> times;
};

void PrintTo(const FromTheArm& c, std::ostream* os) { *os << c.name; }

class TrajectoryFromTheArm : public TrajectoryGoal,
                             public ::testing::WithParamInterface<FromTheArm> {};

// A first point where the arm is, within joint_pos_error_threshold, is followed whatever its
// time: the motion starts from the arm at t = 0, runs to the last point, and no target sent lies
// further from the one before than one period at full speed.
TEST_P(TrajectoryFromTheArm, RunsToTheLastPointWithoutAJump) {
  const FromTheArm& c = GetParam();
  enableMotors();
  // Clears what the motors recorded so commands() holds only this goal's targets.
  clearMotorRecords();

  run(goalOf(c.positions, c.times));

  ASSERT_EQ(ending_.calls, 1);
  EXPECT_EQ(ending_.result.error_code, code::kSucceeded);
  // All axes share each row's angle, so axis 0 of the last point serves as the target of every
  // joint.
  for (double joint : actualJoints()) EXPECT_NEAR(joint, c.positions.back()[0], 0.01);
  // One period of 0.005 s at a full speed of 1.0 rad/s allows 0.005 rad between targets, with a
  // 1e-9 relative margin for rounding.
  const double limit = 1.0 * 0.005 * (1.0 + 1e-9);
  for (std::size_t axis = 0; axis < motors_.size(); ++axis) {
    // Targets are compared with the one before, starting from the resting arm at 0.
    double last = 0.0;  // the resting arm
    for (const auto& sent : motors_[axis]->commands()) {
      // Only position-velocity commands carry targets; every other command is skipped.
      if (sent.op != FakeMotor::Op::kSetPositionVelocity) continue;
      ASSERT_LE(std::fabs(sent.position - last), limit) << "axis " << axis + 1;
      last = sent.position;
    }
  }
}

// First times from 0.002 to 2.0 s after zero, and first points 0.008 rad either side of the arm,
// must all start from the arm without a jump.
INSTANTIATE_TEST_SUITE_P(
    Table, TrajectoryFromTheArm,
    ::testing::Values(
        FromTheArm{"FirstTimeAfterZero", kFourPoints, {0.3, 1.3, 2.3, 3.3}},
        FromTheArm{"FirstTimeATenthOfASecond", kFourPoints, {0.1, 1.1, 2.1, 3.1}},
        FromTheArm{"FirstTimeWithinThePeriod", kFourPoints, {0.002, 1.0, 2.0, 3.0}},
        FromTheArm{"FirstTimeMuchLater", kFourPoints, {2.0, 3.0, 4.0, 5.0}},
        FromTheArm{"FirstPointWithinTheThreshold",
                   {row(0.008), row(0.1), row(0.2), row(0.3)},
                   kFourTimes},
        FromTheArm{"FirstPointWithinTheThresholdLater",
                   {row(-0.008), row(0.1), row(0.2), row(0.3)},
                   {0.5, 1.5, 2.5, 3.5}}),
    [](const ::testing::TestParamInfo<FromTheArm>& info) { return std::string(info.param.name); });

// Reaches 3.1 rad on every axis at 1/3 rad/s between points and must succeed, while 3.2 is refused
// above.
TEST_F(TrajectoryGoal, LimitValuesThemselvesAreAccepted) {
  enableMotors();
  Rows rows = {row(0.0), row(1.0), row(2.0), row(3.1)};
  run(goalOf(rows, {0.0, 3.0, 6.0, 9.0}));
  ASSERT_EQ(ending_.calls, 1);
  EXPECT_EQ(ending_.result.error_code, code::kSucceeded);
}

// Shows the too-few record, which "Goal Failed\n" replaces when the goal is ended.
TEST_F(TrajectoryGoal, RefusedWhenRosNoLongerRunsLeavesNoGoalFailedRecord) {
  enableMotors();
  // With the sink reporting that ROS no longer runs, the too-few status record stays in place
  // instead of being replaced by "Goal Failed\n".
  ros_running_ = false;
  run(goalOf({row(0.0), row(0.1), row(0.2)}, {0.0, 1.0, 2.0}));
  ASSERT_EQ(ending_.calls, 1);
  EXPECT_EQ(statusMessage(), "There are not eough point to get cubicspline.\n");
}

TEST_F(TrajectoryGoal, SucceededWhenRosNoLongerRunsLogsNothing) {
  enableMotors();
  log_->clear();
  // Same ending for a goal that succeeds: the success line is not logged.
  ros_running_ = false;
  run(goalOf(kFourPoints, kFourTimes));
  ASSERT_EQ(ending_.calls, 1);
  EXPECT_FALSE(log_->contains("Goal Succeeded"));
}

// One robot state set up before the goal, with the error_code and log line its refusal must give.
struct Admission {
  const char* name;
  bool emergency_stop;
  bool stop_request;
  bool error_status;
  int work_mode;
  int error_code;
  const char* log_line;
};

// Test names and failure messages show the case name, not its bytes.
void PrintTo(const Admission& c, std::ostream* os) { *os << c.name; }

class TrajectoryAdmission : public TrajectoryGoal,
                            public ::testing::WithParamInterface<Admission> {};

TEST_P(TrajectoryAdmission, RefusesByStateInOrder) {
  const Admission& c = GetParam();
  enableMotors();
  // The stop request is handed in through the node's stop callback, and two steps let the loop act
  // on it before the goal arrives.
  if (c.stop_request) {
    node_->stopCallback(std_msgs::msg::String());
    step(2);
  }
  if (c.error_status) raiseRobotStatus(RobotStatus::ERROR);
  if (c.work_mode != NORMALMODE) {
    // Switching the work mode must itself succeed, or the row would test nothing.
    ASSERT_EQ(robot_->setWorkMode(c.work_mode), 0);
  }
  // Set last yet checked first, as the EmergencyStopFirst row shows by also raising the error
  // status.
  if (c.emergency_stop) emergencyStop(true);
  log_->clear();

  run(goalOf(kFourPoints, kFourTimes));

  expectAborted(c.error_code, "");
  EXPECT_TRUE(log_->contains(c.log_line)) << c.log_line;
  EXPECT_TRUE(interpolator_->isCmdQueueEmpty());
  // The emergency stop comes first: nothing is recorded for the status then.
  if (!c.emergency_stop && (c.error_status || c.stop_request)) {
    EXPECT_EQ(statusMessage(), "system FATAL error,execute spline trajectory error!\n");
  }
}

// An error status gives kStopped when it follows a stop request and kFailed without one; the
// emergency stop wins over a raised error status.
INSTANTIATE_TEST_SUITE_P(
    Table, TrajectoryAdmission,
    ::testing::Values(Admission{"EmergencyStopFirst", true, false, true, NORMALMODE, code::kStopped,
                                "Emergency stop mode, command rejected."},
                      Admission{"ErrorAfterStopRequest", false, true, false, NORMALMODE,
                                code::kStopped,
                                "system FATAL error,execute spline trajectory error!"},
                      Admission{"ErrorWithoutStop", false, false, true, NORMALMODE, code::kFailed,
                                "system FATAL error,execute spline trajectory error!"},
                      Admission{"NotNormalMode", false, false, false, VELOCITYMODE, code::kFailed,
                                "Robot work mode is not NORMALMODE, cannot respond movJ cmd."}),
    [](const ::testing::TestParamInfo<Admission>& info) { return std::string(info.param.name); });

TEST_F(TrajectoryGoal, StopDuringTheMotionFailsIt) {
  enableMotors();
  // The stop comes while the arm is still moving, so axis 1 ends short of 0.3 and the goal fails
  // with "move failed\n" rather than the refusals' empty string.
  schedule(200, [this] { node_->stopCallback(std_msgs::msg::String()); });
  log_->clear();

  run(goalOf(kFourPoints, kFourTimes));

  expectAborted(code::kStopped, "move failed\n");
  EXPECT_TRUE(log_->contains("Move Failed"));
  EXPECT_LT(actualJoints()[0], 0.3);
}

// An emergency stop during the motion ends the goal the same way as a stop request.
TEST_F(TrajectoryGoal, EmergencyStopDuringTheMotionFailsIt) {
  enableMotors();
  schedule(200, [this] { emergencyStop(true); });

  run(goalOf(kFourPoints, kFourTimes));

  expectAborted(code::kStopped, "move failed\n");
}

// Planning cannot fail for a goal that passed the checks; hand the motion knots the planner
// refuses to show that the goal is still ended, as aborted.
TEST_F(TrajectoryGoal, PlanningFailureAbortsInsteadOfLeavingTheGoalOpen) {
  enableMotors();
  log_->clear();
  // The repeated time 1.0 is a knot the planner refuses; runTrajectoryMotion skips the goal checks
  // that would refuse it first.
  const std::vector<double> times = {0.0, 1.0, 1.0, 2.0};
  // One spline per axis, all on the same knot times and positions.
  std::vector<CubicSplinePara> splines(6);
  for (auto& spline : splines) {
    spline.times = times;
    spline.positions = {0.0, 0.1, 0.2, 0.3};
  }

  node_->runTrajectoryMotion(splines, times, feedbackSink(), endingSink());

  // Planning failure ends the goal with kFailed, records "Goal Failed\n" and leaves the command
  // queue empty.
  expectAborted(code::kFailed, "");
  EXPECT_TRUE(log_->contains("planAllJoints Failed,error code="));
  EXPECT_EQ(statusMessage(), "Goal Failed\n");
  EXPECT_TRUE(interpolator_->isCmdQueueEmpty());
}

}  // namespace
