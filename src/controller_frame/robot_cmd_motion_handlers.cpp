// Spline moves, edge cleaning, pose and velocity moves and tele-operation of the command node.

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "all_axises_joint_plan_cmd.h"
#include "cubic_planner.h"
#include "interpolator.h"
#include "joint_move_request.h"
#include "kinematics_interface.h"
#include "logger.h"
#include "plan_speed_check.h"
#include "quintic_planner.h"
#include "robot.h"
#include "robot_cmd_ros_two_wrapper.h"
#include "rotation_helpers.h"
#include "status_logger.h"

namespace {

using std_msgs::msg::Float64MultiArray;

// These refusal texts are shared by several handlers. The pose-move status text also refuses
// movjVel, movjcontinue and movtcpToPose. The movJ mode text refuses spline, movLtcp and
// movtcpToPose commands.
constexpr const char* kMovsStatusRefusal = "ROBOTSTATUS()>=RobotStatus::ERROR, movs erro!\n";
constexpr const char* kMovljStatusRefusal = "ROBOTSTATUS()>=RobotStatus::ERROR, movl_j erro!\n";
constexpr const char* kMovjModeRefusal =
    "Robot work mode is not NORMALMODE, cannot respond movJ cmd.";
constexpr const char* kMovtcpToPoseStatusRefusal =
    "ROBOTSTATUS()>=RobotStatus::ERROR, movtcpToPose error!\n";
constexpr const char* kTeleopQueueRefusal = "The cmdqueue is not empty, teleop_cmd is rejected.";
constexpr const char* kJoint5Refusal = "The ref_posture is (overrange teleop joint5 range).";

// Both spline handlers refuse a message framing fewer than 4 points before reading any data.
constexpr int kMinSplinePoints = 4;
constexpr int kPosePointValues = 8;  // x, y, z, qx, qy, qz, qw, time
// Every edge-clean segment runs 0.42 s from rest to rest, and it counts as a move only if some
// axis travels more than 0.01 rad.
constexpr double kEdgeCleanDuration = 0.42;
constexpr double kEdgeCleanMinMove = 0.01;
constexpr double kDefaultScale = 0.5;
constexpr int kTwistComponents = 6;
// Joint tele-operation drops a step whose unscaled offsets have a squared norm of at most 1e-4
// (norm 0.01), and sends the rest scaled by 0.01.
constexpr double kTeleopJointScale = 0.01;
constexpr double kTeleopJointDropNorm2 = 1e-4;
// Cartesian steps below 1e-5 are zeroed, and a target with both |x| and |y| under 0.05 is refused.
// The chosen solution's fifth joint (index 4) must lie within [-1.5, 1.5].
constexpr double kTeleopStepEpsilon = 1e-5;
constexpr double kTeleopMinXY = 0.05;
constexpr double kTeleopJoint5Limit = 1.5;
constexpr std::size_t kTeleopJoint5 = 4;
// Extra scale applied to the twist in movjToPoseTeleop, on top of teleop_cartesian_step_.
constexpr double kUnboundTeleopGain = 0.2;

// Layout of a spline message: n points of m values each.
struct SplineFrame {
  std::int32_t points = 0;
  std::int32_t values_per_point = 0;
};

// The two framing sizes, read only when layout.dim has both entries. Senders' sizes are taken as
// signed 32-bit numbers, so a size beyond 2^31 - 1 reads as negative and fails the point count.
bool readSplineFrame(const Float64MultiArray& msg, SplineFrame* frame) {
  if (msg.layout.dim.size() < 2) {
    LOG_INFO("Spline layout has {} dimensions, 2 needed (points, values per point); command "
             "rejected.",
             msg.layout.dim.size());
    return false;
  }
  frame->points = static_cast<std::int32_t>(msg.layout.dim[0].size);
  frame->values_per_point = static_cast<std::int32_t>(msg.layout.dim[1].size);
  return true;
}

// data must hold every value the framing promises; n * m in 64 bits cannot wrap around.
bool splineDataComplete(const Float64MultiArray& msg, const SplineFrame& frame) {
  // Example: 5 points of 7 values need 35. A message with 34 values is refused, and values past 35
  // are never read by the handlers.
  const std::int64_t needed =
      static_cast<std::int64_t>(frame.points) * static_cast<std::int64_t>(frame.values_per_point);
  if (static_cast<std::int64_t>(msg.data.size()) >= needed) return true;
  LOG_INFO("Spline data holds {} values, its layout needs {} ({} points of {}); command rejected.",
           msg.data.size(), needed, frame.points, frame.values_per_point);
  return false;
}

// Row-major position of a value: point 2, value 3, with 7 values per point, is 2 * 7 + 3 = 17.
std::size_t splineIndex(int point, int values_per_point, int value) {
  return static_cast<std::size_t>(point) * static_cast<std::size_t>(values_per_point) +
         static_cast<std::size_t>(value);
}

// Limits pass when equal; NaN never passes.
bool withinAxisLimits(double value, const AxisPara& axis) {
  return value >= axis.min_joint_pos && value <= axis.max_joint_pos;
}

// Every value within its axis's limits; a vector longer than the known axes fails.
bool allWithinLimits(const std::vector<double>& joints, const std::vector<AxisPara>& axes) {
  if (joints.size() > axes.size()) return false;
  for (std::size_t j = 0; j < joints.size(); ++j) {
    if (!withinAxisLimits(joints[j], axes[j])) return false;
  }
  return true;
}

// Reads values[first] to values[first + count - 1] without a size check. Every caller passes a
// range that its earlier size checks already cover.
bool allFinite(const std::vector<double>& values, std::size_t first, std::size_t count) {
  for (std::size_t i = first; i < first + count; ++i) {
    if (!std::isfinite(values[i])) return false;
  }
  return true;
}

// Pose from x, y, z and the quaternion qx, qy, qz, qw starting at data[first].
Eigen::Matrix4d poseFromValues(const std::vector<double>& data, std::size_t first) {
  // Eigen's quaternion constructor takes w first, so data[first + 6] (qw) leads and the x, y, z
  // parts follow from first + 3.
  const Eigen::Vector3d p(data[first], data[first + 1], data[first + 2]);
  const Eigen::Quaterniond q(data[first + 6], data[first + 3], data[first + 4], data[first + 5]);
  return makeTransform(quaternionToRotationMatrix(q), p);
}

// Angle about z measured from the negative x axis: (-1, 0, z) gives 0 and (0, -1, z) gives pi/2.
// Callers use only the difference of two such angles.
double azimuth(const Eigen::Vector3d& x) { return std::atan2(-x.y(), -x.x()); }

Eigen::Matrix3d rotationAbout(const Eigen::Vector3d& axis, double angle) {
  return Eigen::AngleAxisd(angle, axis).toRotationMatrix();
}

std::vector<double> twistComponents(const geometry_msgs::msg::Twist& msg) {
  return {msg.linear.x, msg.linear.y, msg.linear.z, msg.angular.x, msg.angular.y, msg.angular.z};
}

bool twistFinite(const std::vector<double>& v) { return allFinite(v, 0, v.size()); }

// Joystick axes are normalised: a component beyond [-1, 1] is a faulty sample, and taken as it
// came it would step the arm without bound. Finiteness is checked before this.
std::vector<double> clampedTwist(const geometry_msgs::msg::Twist& msg) {
  std::vector<double> v = twistComponents(msg);
  // Example: a component of 1.7 goes on as 1.0, and -3 as -1.0.
  for (double& value : v) value = std::clamp(value, -1.0, 1.0);
  return v;
}

double sumOfAbsDifferences(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0.0;
  // Only the indices both vectors have are summed.
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t j = 0; j < n; ++j) d += std::fabs(a[j] - b[j]);
  return d;
}

}  // namespace

// ---------------------------------------------------------------- spline moves

AllAxisesJointPlanCmd* RobotCmdRosTwoWrapper::buildCubicSpline(
    const std::vector<std::vector<double>>& joints_per_point, const std::vector<double>& times,
    const std::vector<double>& start) const {
  // Turns points (one joint vector per point) into one spline per axis, all sharing the same
  // times. Each point must hold at least axis_num_ values, which both callers ensure. The caller
  // owns the result; nullptr comes back when anchoring, planning or the speed check fails, and the
  // speed-check path deletes the plan itself.
  const std::size_t axes = static_cast<std::size_t>(axis_num_);
  std::vector<CubicSplinePara> splines(axes);
  for (std::size_t i = 0; i < axes; ++i) {
    splines[i].times = times;
    splines[i].positions.reserve(joints_per_point.size());
    for (const auto& point : joints_per_point) splines[i].positions.push_back(point[i]);
  }
  if (!beginSplinesAt(start, &splines)) return nullptr;
  AllAxisesJointPlanCmd* cmd = planCubicSplines(splines);
  if (cmd == nullptr) return nullptr;
  if (refuseTooFastPlan(cmd)) {
    delete cmd;
    return nullptr;
  }
  return cmd;
}

AllAxisesJointPlanCmd* RobotCmdRosTwoWrapper::planCubicSplines(
    const std::vector<CubicSplinePara>& axis_splines) const {
  // The command is made with new and deleted here if planning fails; on success the caller owns
  // it. One CubicPlanner per axis is made and handed over through setTrajInterfacePtrs.
  auto* cmd = new AllAxisesJointPlanCmd(robot_);
  std::vector<TrajectoryInterface*> planners;
  planners.reserve(axis_splines.size());
  for (std::size_t i = 0; i < axis_splines.size(); ++i) planners.push_back(new CubicPlanner(0));
  cmd->setTrajInterfacePtrs(planners);
  for (std::size_t i = 0; i < axis_splines.size(); ++i) {
    cmd->setAxisTrajectoryPara(static_cast<int>(i), &axis_splines[i]);
  }
  // Any nonzero code from planAllJoints counts as failure.
  const int planned = cmd->planAllJoints();
  if (planned != 0) {
    LOG_INFO("planAllJoints Failed,error code={}", planned);
    delete cmd;
    return nullptr;
  }
  return cmd;
}

bool RobotCmdRosTwoWrapper::beginSplinesAt(const std::vector<double>& start,
                                           std::vector<CubicSplinePara>* axis_splines) const {
  const auto& axes = robot_->getRobotPara().axis_paras;
  const std::size_t n = axis_splines->size();
  // If either vector is shorter than the splines, some axis has nothing to compare with, so the
  // whole command is refused.
  if (start.size() < n || axes.size() < n) {
    LOG_INFO("The trajectory's first position cannot be compared with the start joints; command "
             "rejected.");
    return false;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const CubicSplinePara& spline = (*axis_splines)[i];
    // An axis with no positions compares the start with itself, giving distance 0.
    const double first = spline.positions.empty() ? start[i] : spline.positions.front();
    const double distance = std::fabs(first - start[i]);
    // Written as !(distance <= limit) so that a NaN distance is refused too.
    if (!(distance <= axes[i].joint_pos_error_threshold)) {
      LOG_INFO("The trajectory starts {} rad away from the start joints on axis {} (start {}, "
               "first position {}, allowed {}); command rejected.",
               distance, i + 1, start[i], first, axes[i].joint_pos_error_threshold);
      return false;
    }
  }
  // The loop evaluates a new plan first at t = 0 and then once a period: a first knot due before
  // the second evaluation is where the plan starts; a later one is reached at its time.
  const double period = interpolator_->getPeriod();
  for (std::size_t i = 0; i < n; ++i) {
    CubicSplinePara& spline = (*axis_splines)[i];
    if (spline.positions.empty() || spline.times.empty()) continue;
    // Example with a 0.005 s period: a first knot at 0.003 s is replaced by the start joints at t
    // = 0. A first knot at 0.5 s stays, and the start joints are inserted ahead of it at t = 0,
    // giving the axis one more knot.
    if (spline.times.front() < period) {
      spline.positions.front() = start[i];
      spline.times.front() = 0.0;
    } else {
      spline.positions.insert(spline.positions.begin(), start[i]);
      spline.times.insert(spline.times.begin(), 0.0);
    }
  }
  return true;
}

bool RobotCmdRosTwoWrapper::refuseTooFastPlan(AllAxisesJointPlanCmd* cmd) const {
  const auto& axes = robot_->getRobotPara().axis_paras;
  std::vector<double> max_joint_vel;
  // Limits are taken for at most axis_num_ axes and no more than axis_paras holds, so only those
  // axes are checked.
  for (std::size_t i = 0; i < static_cast<std::size_t>(axis_num_) && i < axes.size(); ++i) {
    max_joint_vel.push_back(axes[i].max_joint_vel);
  }
  PlanSpeedExcess excess;
  // A plan that cannot be evaluated also yields false here, so this check does not refuse it.
  if (!findPlanSpeedExcess(*cmd, max_joint_vel, interpolator_->getPeriod(), &excess)) return false;
  LOG_INFO("The trajectory would move axis {} at {:.3f} rad/s at {:.3f} s, above its "
           "max_joint_vel {}; command rejected.",
           excess.axis + 1, excess.speed, excess.time,
           max_joint_vel[static_cast<std::size_t>(excess.axis)]);
  return true;
}

bool RobotCmdRosTwoWrapper::refuseSplineMove() const {
  // The checks run in order and stop at the first refusal: emergency stop, then error status, then
  // a work mode other than NORMALMODE.
  return refuseInEmergencyStop() || refuseAtErrorStatus(kMovsStatusRefusal) ||
         refuseOutsideWorkMode(NORMALMODE, kMovjModeRefusal);
}

void RobotCmdRosTwoWrapper::movsCallback(std::shared_ptr<const Float64MultiArray> msg) const {
  if (!msg) return;
  // The stop mark is taken before any check and goes with the request as stops_at_check.
  const StopMark stops = noteStops();
  if (refuseSplineMove()) return;

  SplineFrame frame;
  if (!readSplineFrame(*msg, &frame)) return;
  // Each point holds axis_num_ angles and then its time, so m must be axis_num_ + 1; with 6 axes,
  // 4 points need 28 values.
  const int n = frame.points;
  const int m = frame.values_per_point;
  if (n < kMinSplinePoints) {
    LOG_INFO("There are not eough point to get cubicspline.");
    return;
  }
  if (m != axis_num_ + 1) {
    LOG_INFO("We recieve the wrong movj cmd size={}, not euqal (axis_num+1)\n", msg->data.size());
    return;
  }
  if (!splineDataComplete(*msg, frame)) return;

  const auto& axes = robot_->getRobotPara().axis_paras;
  // Too few axis parameters ends the command without a log.
  if (axes.size() < static_cast<std::size_t>(axis_num_)) return;
  std::vector<std::vector<double>> points(static_cast<std::size_t>(n));
  std::vector<double> times(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    auto& point = points[static_cast<std::size_t>(k)];
    point.reserve(static_cast<std::size_t>(axis_num_));
    for (int i = 0; i < axis_num_; ++i) {
      const double value = msg->data[splineIndex(k, m, i)];
      // One angle outside its limits, or NaN, refuses the whole command before anything is built.
      if (!withinAxisLimits(value, axes[static_cast<std::size_t>(i)])) {
        LOG_INFO("The {}st point {}st axim angle is over range. Please send viable command again.\n",
                 k + 1, i + 1);
        return;
      }
      point.push_back(value);
    }
    // The last value of each point is its time.
    times[static_cast<std::size_t>(k)] = msg->data[splineIndex(k, m, m - 1)];
  }

  RCLCPP_INFO(get_logger(), "I recieve movj_s:\n");
  for (int k = 0; k < n; ++k) {
    for (int j = 0; j < m - 1; ++j) RCLCPP_INFO(get_logger(), "%lf,", msg->data[splineIndex(k, m, j)]);
    RCLCPP_INFO(get_logger(), "Time (s) = %lf;\n", msg->data[splineIndex(k, m, m - 1)]);
  }

  MotionRequest request;
  // The builder keeps its own copies of points and times. It gets the start joints as its
  // argument, because the spline's first knot is anchored to them.
  request.build = [this, points, times](const std::vector<double>& start) {
    return buildCubicSpline(points, times, start);
  };
  request.stops_at_check = stops;
  // The same refusals are checked again through refuse_after_wait.
  request.refuse_after_wait = [this] { return refuseSplineMove(); };
  submitMotion(request);
}

void RobotCmdRosTwoWrapper::movStcpCallback(std::shared_ptr<const Float64MultiArray> msg) const {
  if (!msg) return;
  const StopMark stops = noteStops();
  if (refuseSplineMove()) return;

  SplineFrame frame;
  if (!readSplineFrame(*msg, &frame)) return;
  const int n = frame.points;
  if (n < kMinSplinePoints) {
    LOG_INFO("There are not eough point to get cubicspline.");
    return;
  }
  if (frame.values_per_point != kPosePointValues) {
    LOG_INFO("We recieve the wrong movs_pose cmd size={}, not euqal (axis_num+1)\n",
             msg->data.size());
    return;
  }
  if (!splineDataComplete(*msg, frame)) return;
  for (int k = 0; k < n; ++k) {
    // Only the seven pose values of each point are checked for finiteness here, not its time.
    if (!allFinite(msg->data, splineIndex(k, kPosePointValues, 0), kPosePointValues - 1)) {
      LOG_INFO("The {}st point pose of movs_pose is not finite; command rejected.", k + 1);
      return;
    }
  }

  MotionRequest request;
  // The inverse kinematics is left to the builder because each solution is sought nearest the
  // start joints it receives. Holding msg keeps the message alive for it.
  request.build = [this, msg, n](const std::vector<double>& start) -> AbstractCmdInterface* {
    std::vector<std::vector<double>> points;
    std::vector<double> times;
    if (!solvePosePoints(*msg, n, start, &points, &times)) return nullptr;
    return buildCubicSpline(points, times, start);
  };
  request.stops_at_check = stops;
  request.refuse_after_wait = [this] { return refuseSplineMove(); };
  submitMotion(request);
}

bool RobotCmdRosTwoWrapper::solvePosePoints(const Float64MultiArray& msg, int n,
                                            const std::vector<double>& start,
                                            std::vector<std::vector<double>>* points,
                                            std::vector<double>* times) const {
  // Each pose becomes joints by the inverse kinematics, the solution nearest the joints of the
  // point before (the first: nearest where the arm will start), so the spline stays on one branch.
  const auto& axes = robot_->getRobotPara().axis_paras;
  const std::shared_ptr<KinematicsInterface>& kinematics = robot_->getKinematics();
  if (!kinematics) return false;
  std::vector<double> previous = start;
  points->assign(static_cast<std::size_t>(n), {});
  times->assign(static_cast<std::size_t>(n), 0.0);
  for (int k = 0; k < n; ++k) {
    const std::size_t first = splineIndex(k, kPosePointValues, 0);
    std::vector<double> joints;
    // A failing solver, a solution shorter than axis_num_, or any joint outside its limits refuses
    // the whole command.
    if (kinematics->inverseKinematics(poseFromValues(msg.data, first), previous, joints, true) !=
            0 ||
        joints.size() < static_cast<std::size_t>(axis_num_) || !allWithinLimits(joints, axes)) {
      LOG_INFO("The {}st point pose of movs_pose has no solution within the joint limits; command "
               "rejected.",
               k + 1);
      return false;
    }
    (*points)[static_cast<std::size_t>(k)] = joints;
    (*times)[static_cast<std::size_t>(k)] = msg.data[first + kPosePointValues - 1];
    // The joints were already copied into points, so moving them into previous only seeds the next
    // pose's solution.
    previous = std::move(joints);
  }
  return true;
}

// ---------------------------------------------------------------- edge cleaning

bool RobotCmdRosTwoWrapper::refuseEdgeCleanTooFast(const std::vector<double>& start,
                                                   const std::vector<double>& target) const {
  // A quintic from rest to rest peaks at 15/8 of its mean speed.
  constexpr double kQuinticPeakFactor = 1.875;
  const auto& axis_paras = robot_->getRobotPara().axis_paras;
  // Reads axis_paras, start and target up to target.size(); the callers have already checked the
  // first two sizes against it.
  for (std::size_t i = 0; i < target.size(); ++i) {
    // Example: 0.2 rad in 0.42 s is a mean of about 0.476 rad/s and a peak of about 0.893 rad/s,
    // which must not exceed max_joint_vel. The !(peak <= ...) form also refuses NaN.
    const double peak = kQuinticPeakFactor * std::fabs(target[i] - start[i]) / kEdgeCleanDuration;
    if (!(peak <= axis_paras[i].max_joint_vel)) {
      LOG_INFO("Edge-clean segment would reach {} rad/s on axis {} (from {} to {}), above its "
               "max_joint_vel {}; command rejected.",
               peak, i + 1, start[i], target[i], axis_paras[i].max_joint_vel);
      return true;
    }
  }
  return false;
}

bool RobotCmdRosTwoWrapper::refuseEdgeClean() const {
  // Same order as the spline refusals: emergency stop, error status, then a work mode other than
  // NORMALMODE.
  return refuseInEmergencyStop() ||
         refuseAtErrorStatus("ROBOTSTATUS()>=RobotStatus::ERROR, edgeClean erro!\n") ||
         refuseOutsideWorkMode(NORMALMODE,
                               "Robot work mode is not NORMALMODE, cannot respond edgeClean cmd.");
}

void RobotCmdRosTwoWrapper::edgeCleanCallback(std::shared_ptr<const Float64MultiArray> msg) const {
  if (!msg) return;
  const StopMark stops = noteStops();
  if (refuseEdgeClean()) return;

  const std::size_t axes = static_cast<std::size_t>(axis_num_);
  // Exactly axis_num_ + 1 values are required. The first axis_num_ are the target joints, and the
  // last one is not read here.
  if (msg->data.size() != axes + 1) {
    StatusLogger::instance()->log(RobotStatus::WARN, 1, __FILE__, __LINE__, "%s",
                                  "MOVS_ONLINE get data size is ERROR\n");
    return;
  }
  const auto& axis_paras = robot_->getRobotPara().axis_paras;
  if (axis_paras.size() < axes) return;
  std::vector<double> target(axes);
  for (std::size_t i = 0; i < axes; ++i) {
    if (!withinAxisLimits(msg->data[i], axis_paras[i])) {
      RCLCPP_INFO(get_logger(), "The %dst axim angle is over range. Please send viable command again.\n",
                  static_cast<int>(i) + 1);
      return;
    }
    target[i] = msg->data[i];
  }

  // Inside the window a segment chains behind the queue: from the newest queued move's goal,
  // which is the previous target while that segment is queued or running. A segment the loop
  // dropped, or a move queued since, is never chained from: the stored target may be a point the
  // arm never reached.
  if (!interpolator_->getEdgeCleanFlag() && !interpolator_->isCmdQueueEmpty()) {
    LOG_INFO("Robot is moving! Stop it first!");
    return;
  }
  // What the builder found: planned (the target is kept) and whether the segment moves at all.
  bool planned = false;
  bool moves = false;
  MotionRequest request;
  // Captures by reference and records planned and moves, which the code after submitMotion reads.
  request.build = [&](const std::vector<double>& start) -> AbstractCmdInterface* {
    AllAxisesJointPlanCmd* cmd = buildEdgeCleanSegment(start, target, &moves);
    planned = cmd != nullptr;
    // Example: every axis lies within 0.01 rad of the start, so planned is true and moves is
    // false. Nothing is queued, yet the target is still stored at the end.
    if (cmd != nullptr && !moves) {
      delete cmd;  // nothing to move: not queued, the window stays as it is
      return nullptr;
    }
    return cmd;
  };
  request.stops_at_check = stops;
  request.refuse_after_wait = [this] { return refuseEdgeClean(); };
  const int outcome = submitMotion(request);
  // Only a segment that moves opens the window with startEdgeClean, and only once it was queued.
  if (moves) {
    if (outcome != kMoveOk) {
      // The segment is lost: chaining the next target from it would start where the arm never
      // went, so neither the window nor the stored target changes.
      LOG_WARN("Edge-clean segment not queued; its target is not kept.");
      return;
    }
    interpolator_->startEdgeClean();
  }
  // A planned segment stores its target whether it moves or not. A refused or failed build stores
  // nothing.
  if (planned) interpolator_->setEdgeCleanPoints(target);
}

// Builds one quintic per axis from start to target over 0.42 s, with zero velocity and
// acceleration at both ends. moves is set when any axis travels more than 0.01 rad and is reset if
// planning fails. The caller owns the returned command.
AllAxisesJointPlanCmd* RobotCmdRosTwoWrapper::buildEdgeCleanSegment(
    const std::vector<double>& start, const std::vector<double>& target, bool* moves) const {
  const std::size_t axes = target.size();
  if (start.size() < axes) return nullptr;
  // Speed is checked before anything is allocated, so a refusal leaves nothing to delete.
  if (refuseEdgeCleanTooFast(start, target)) return nullptr;
  spdlog::info("We have get cmd start data, start plan.");

  auto* cmd = new AllAxisesJointPlanCmd(robot_);
  std::vector<TrajectoryInterface*> planners;
  planners.reserve(axes);
  for (std::size_t i = 0; i < axes; ++i) planners.push_back(new QuinticPlanner(0));
  cmd->setTrajInterfacePtrs(planners);
  *moves = false;
  for (std::size_t i = 0; i < axes; ++i) {
    QuinticSplinePara para;
    para.positions = {start[i], target[i]};
    para.velocities = {0.0, 0.0};
    para.accelerations = {0.0, 0.0};
    para.times = {0.0, kEdgeCleanDuration};
    cmd->setAxisTrajectoryPara(static_cast<int>(i), &para);
    if (std::fabs(target[i] - start[i]) > kEdgeCleanMinMove) *moves = true;
  }

  const int planned = cmd->planAllJoints();
  if (planned != 0) {
    RCLCPP_INFO(get_logger(), "planAllJoints Failed,error code=%d\n", planned);
    delete cmd;
    *moves = false;
    return nullptr;
  }
  if (*moves) spdlog::info("The cmd push into cmd queue now.");
  return cmd;
}

// ---------------------------------------------------------------- pose and velocity moves

namespace {

// Pose-move scales: above 1 (as the sender's intent is unclear) and anything not a positive
// number (which the trapezoid planning cannot use) fall back to 0.5.
double checkedPoseScale(const rclcpp::Logger& logger, double scale, const char* name) {
  // Examples: 1.5 and 0 both become 0.5, NaN fails scale > 0.0 and becomes 0.5 too, and 0.3 stays.
  if (scale > 1.0) {
    RCLCPP_INFO(logger, "%s scale > 1.0 error, we reset %s scale 0.5!", name, name);
    return kDefaultScale;
  }
  if (!(scale > 0.0)) {
    RCLCPP_INFO(logger, "%s scale <= 0 or not finite, we reset %s scale 0.5!", name, name);
    return kDefaultScale;
  }
  return scale;
}

}  // namespace

void RobotCmdRosTwoWrapper::movjToPoseCallback(const Float64MultiArray& msg) const {
  const StopMark stops = noteStops();
  if (refuseJointMove(kMovljStatusRefusal)) return;

  const std::vector<double>& data = msg.data;
  const std::size_t size = data.size();
  // Size 8 is a pose of 7 values and one scale used for both velocity and acceleration. Size 9
  // adds a separate acceleration scale. Size 10 adds a block flag, set by any value above 0.
  if (size < 8 || size > 10) {
    LOG_INFO("We recieve the wrong movl_j cmd size={}, not euqal 8,9,10.", size);
    return;
  }
  double velocity_scale = data[7];
  double acceleration_scale = size == 8 ? data[7] : data[8];
  const bool block = size == 10 && data[9] > 0.0;

  RCLCPP_INFO(get_logger(), "I recieve movj_to_pose cmd\n");
  // Prints every value but the last.
  for (std::size_t i = 0; i + 1 < size; ++i) RCLCPP_INFO(get_logger(), "%lf,", data[i]);
  if (size == 8) {
    RCLCPP_INFO(get_logger(), "velocity percentage =%lf\n;", data[7]);
  } else {
    RCLCPP_INFO(get_logger(), "velocity percentage =%lf,", data[7]);
    RCLCPP_INFO(get_logger(), "acceleration percentage =%lf\n;", data[8]);
  }

  // Only the pose is checked here. The scales are checked just after, where NaN falls back to 0.5.
  if (!allFinite(data, 0, 7)) {
    LOG_INFO("movj_to_pose target pose is not finite, the cmd is rejected.");
    return;
  }
  velocity_scale = checkedPoseScale(get_logger(), velocity_scale, "velocity");
  acceleration_scale = checkedPoseScale(get_logger(), acceleration_scale, "acceleration");

  const Eigen::Matrix4d pose = poseFromValues(data, 0);
  std::cout << "transform_matrix:" << pose << '\n';

  // The joints come from the inverse kinematics nearest where the move starts, known only once
  // the request may be built.
  MotionRequest request;
  // Joints are solved in the builder, nearest the start joints it receives. Missing kinematics or
  // no solution yields nullptr.
  request.build = [this, pose, velocity_scale,
                   acceleration_scale](const std::vector<double>& start) -> AbstractCmdInterface* {
    std::vector<double> joints;
    const std::shared_ptr<KinematicsInterface>& kinematics = robot_->getKinematics();
    if (!kinematics || kinematics->inverseKinematics(pose, start, joints, true) != 0) {
      LOG_INFO("Do not get solution of the objective pos6D. The cmd is useless.");
      return nullptr;
    }
    return planJointMove(start, joints, velocity_scale, acceleration_scale);
  };
  request.block = block;
  request.stops_at_check = stops;
  request.refuse_after_wait = [this] { return refuseJointMove(kMovljStatusRefusal); };
  // latch_failure latches a failure against the stops noted at arrival, with the blocking-failure
  // text.
  request.latch_failure = [this, &stops] { latchCmdFailed(stops, "block cmd FAILED!\n"); };
  const int outcome = submitMotion(request);
  // Success is printed only for a blocking move that came back kMoveOk.
  if (block && outcome == kMoveOk) StatusLogger::instance()->print("block cmd success!\n");
}

void RobotCmdRosTwoWrapper::movLtcpCallback(const Float64MultiArray& /*msg*/) const {
  if (refuseInEmergencyStop()) return;
  if (refuseOutsideWorkMode(NORMALMODE, kMovjModeRefusal)) return;
}

void RobotCmdRosTwoWrapper::movjVelCallback(const Float64MultiArray& msg) const {
  const StopMark stops = noteStops();
  if (refuseInEmergencyStop()) return;
  if (refuseAtErrorStatus(kMovtcpToPoseStatusRefusal)) return;
  if (refuseOutsideWorkMode(VELOCITYMODE,
                            "Robot work mode is not VELOCITYMODE, cannot respond movjVel cmd."))
    return;
  // At least axis_num_ values are required, and the first axis_num_ of them must be finite. The
  // whole vector, extras included, goes on with the stop mark.
  if (msg.data.size() < static_cast<std::size_t>(axis_num_)) {
    LOG_WARN("movj_vel data holds {} values, {} needed; movjVel cmd rejected.", msg.data.size(),
             axis_num_);
    return;
  }
  if (!leadingValuesFinite(msg.data, axis_num_)) {
    LOG_WARN("movj_vel data is not finite, movjVel cmd rejected.");
    return;
  }
  interpolator_->setJointVelocityCmd(std::vector<double>(msg.data.begin(), msg.data.end()), stops);
}

void RobotCmdRosTwoWrapper::movjcontinueCallback() const {
  if (refuseInEmergencyStop()) return;
  if (refuseAtErrorStatus(kMovtcpToPoseStatusRefusal)) return;
  if (robot_->getWorkMode() != LEARNMODE) {
    LOG_INFO("Robot work mode is not LEARNMODE, cannot respond movJcontinue cmd.");
  }
}

void RobotCmdRosTwoWrapper::movCtcpCallback(const Float64MultiArray& msg) const {
  movLtcpCallback(msg);
}

void RobotCmdRosTwoWrapper::movtcpToPoseCallback(const Float64MultiArray& msg) const {
  if (refuseInEmergencyStop()) return;
  if (refuseAtErrorStatus(kMovtcpToPoseStatusRefusal)) return;
  if (refuseOutsideWorkMode(NORMALMODE, kMovjModeRefusal)) return;
  // Exactly 9 values are required, or the command ends without a log; the pose is the first 7.
  if (msg.data.size() != 9) return;
  if (!allFinite(msg.data, 0, 7)) {
    LOG_INFO("movtcpToPose target pose is not finite, the cmd is rejected.");
    return;
  }
  const Eigen::Matrix4d pose = poseFromValues(msg.data, 0);

  std::vector<double> reference;
  // The reference posture is the last joint goal copyLastJointPlanGoals gives from the queue. It
  // falls back to the measured joints when the queue is empty or gives none.
  if (interpolator_->isCmdQueueEmpty() ||
      !interpolator_->copyLastJointPlanGoals(&reference, GENERALCARTESIANPLANCMD)) {
    if (!interpolator_->isCmdQueueEmpty()) LOG_INFO("已经遍历到第一个元素，不存在运动指令");
    reference = interpolator_->getCurrentActualJoint();
  }
  std::cout << "transform_matrix:" << pose << '\n';

  std::vector<double> joints;
  const std::shared_ptr<KinematicsInterface>& kinematics = robot_->getKinematics();
  if (!kinematics || kinematics->inverseKinematics(pose, reference, joints, true) != 0) {
    LOG_INFO("Do not get solution of the objective pos6D. The cmd is useless.");
    return;
  }
  // Where the reference posture puts the tool; nothing is queued from here.
  const Eigen::Matrix4d reference_pose = kinematics->computeEndPose(reference);
  const Eigen::Vector3d position = getPositionFromTransform(reference_pose);
  const Eigen::Quaterniond orientation =
      rotationMatrixToQuaternion(getRotationFromTransform(reference_pose));
  (void)position;
  (void)orientation;
}

// ---------------------------------------------------------------- tele-operation

void RobotCmdRosTwoWrapper::TeleopSpaceExchangeCallback(const std_msgs::msg::Bool& msg) const {
  if (refuseInEmergencyStop()) return;
  LOG_INFO("Teleop Space : {:<30}.", msg.data ? "JointSpace" : "CartesianSpace");
  // true selects joint space. false selects Cartesian space and makes the next Cartesian step take
  // its reference from the measured TCP pose.
  if (msg.data) {
    robot_->setTeleSpace(JOINTSPACE);
  } else {
    robot_->setTeleSpace(CARTESIANSPACE);
    teleop_ref_pose_reset_ = true;
  }
}

void RobotCmdRosTwoWrapper::noteWorkModeSet(int mode) const {
  // Entering joystick mode also resets the Cartesian reference, so the next Cartesian step starts
  // from the measured TCP pose.
  if (mode == TELEOPERATORJOYSTICKMODE) teleop_ref_pose_reset_ = true;
}

void RobotCmdRosTwoWrapper::movTeleopCallback(const geometry_msgs::msg::Twist& msg) const {
  const StopMark stops = noteStops();
  if (refuseInEmergencyStop()) return;
  // Any status above WARN refuses the twist.
  if (ROBOTSTATUS() > RobotStatus::WARN) {
    LOG_INFO("ROBOTSTATUS()>=RobotStatus::ERROR, movtcpToPose error!");
    return;
  }
  if (refuseOutsideWorkMode(TELEOPERATORJOYSTICKMODE,
                            "Robot work mode is not TELEOPERATORJOYSTICKMODE, cannot respond "
                            "teleop_cmd."))
    return;
  if (!interpolator_->isCmdQueueEmpty()) {
    LOG_WARN(kTeleopQueueRefusal);
    return;
  }
  // Finiteness is checked on the raw components; clamping happens later, in the step functions.
  if (!twistFinite(twistComponents(msg))) {
    LOG_WARN("Teleop twist is not finite, teleop_cmd is rejected.");
    return;
  }

  // Any other space value falls to default and does nothing.
  switch (robot_->getTeleSpace()) {
    case JOINTSPACE: teleopJointStep(msg, stops); break;
    case CARTESIANSPACE: teleopCartesianStep(msg, stops); break;
    case NOSPACE:
      LOG_WARN("Tele space is not defined, cannot respond teleop_joint_cmd.");
      LOG_WARN("Please set tele_space before publish tele_cmd.");
      break;
    default: break;
  }
}

void RobotCmdRosTwoWrapper::teleopJointStep(const geometry_msgs::msg::Twist& msg,
                                            const StopMark& stops) const {
  if (joint_space_para_.size() < static_cast<std::size_t>(kTwistComponents)) {
    LOG_WARN("Joystick joint gains hold {} values, {} needed; teleop_cmd is rejected.",
             joint_space_para_.size(), kTwistComponents);
    return;
  }
  const std::vector<double> v = clampedTwist(msg);
  // Twist component i drives joint i; an arm with more axes keeps the others where they are.
  std::vector<double> offsets(std::max<std::size_t>(kTwistComponents,
                                                    static_cast<std::size_t>(axis_num_)),
                              0.0);
  // Example: gain 2 and twist 0.3 on the first joint give offset 0.6 and squared norm 0.36, above
  // 1e-4, so 0.006 rad is sent. A raw offset of 0.005 gives 2.5e-5 and is dropped.
  double norm2 = 0.0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(kTwistComponents); ++i) {
    offsets[i] = joint_space_para_[i] * v[i];
    norm2 += offsets[i] * offsets[i];
  }
  for (double& offset : offsets) offset *= kTeleopJointScale;
  // The norm is summed before the 0.01 scaling, so the cutoff sits at a scaled norm of 1e-4.
  if (norm2 > kTeleopJointDropNorm2) interpolator_->setJointOffsetCmd(offsets, stops);
}

void RobotCmdRosTwoWrapper::teleopCartesianStep(const geometry_msgs::msg::Twist& msg,
                                                const StopMark& stops) const {
  if (cartesian_space_para_.size() < static_cast<std::size_t>(kTwistComponents)) {
    LOG_WARN("Joystick Cartesian gains hold {} values, {} needed; teleop_cmd is rejected.",
             cartesian_space_para_.size(), kTwistComponents);
    return;
  }
  const std::vector<double> v = clampedTwist(msg);
  std::vector<double> s(kTwistComponents);
  bool any = false;
  // Each step is gain times clamped twist times teleop_cartesian_step_. Steps under 1e-5 become 0,
  // and any records that at least one is left.
  for (std::size_t i = 0; i < s.size(); ++i) {
    s[i] = cartesian_space_para_[i] * v[i] * teleop_cartesian_step_;
    if (std::fabs(s[i]) < kTeleopStepEpsilon) s[i] = 0.0;
    if (std::fabs(s[i]) > kTeleopStepEpsilon) any = true;
  }
  LOG_INFO("We recieve the twist * 0.001 :{},{},{},{},{},{}.", s[0], s[1], s[2], s[3], s[4], s[5]);
  if (!any) {
    spdlog::info("twist data is 0. no process.");
    return;
  }

  // The reference is the last commanded target, not the measured pose, so steps accumulate. Only
  // after a reset is it read from getTcpPose.
  if (teleop_ref_pose_reset_) {
    const Eigen::MatrixXd measured = interpolator_->getTcpPose();
    // A pose that is not 4x4 ends the step and leaves the reset pending, so the next step tries
    // again.
    if (measured.rows() != 4 || measured.cols() != 4) return;
    teleop_ref_pose_ = measured;
    teleop_ref_pose_reset_ = false;
  }

  const Eigen::Matrix3d r = getRotationFromTransform(teleop_ref_pose_);
  const Eigen::Vector3d p = getPositionFromTransform(teleop_ref_pose_);
  const Eigen::Vector3d linear(s[0], s[1], s[2]);
  const Eigen::Vector3d p_new = p + linear;
  // This is the turn about the base z axis that follows the position round the base. Moving from
  // (-1, 0, z) to (-1, -1, z) goes from 0 to pi/4, so d_azimuth = pi/4.
  const double d_azimuth = azimuth(p_new) - azimuth(p);
  const Eigen::Vector3d ux = Eigen::Vector3d::UnitX();
  const Eigen::Vector3d uy = Eigen::Vector3d::UnitY();
  const Eigen::Vector3d uz = Eigen::Vector3d::UnitZ();

  // add is only printed; the target is built from r_new and p_new.
  const Eigen::Matrix4d add = makeTransform(
      rotationAbout(uz, d_azimuth) * rotationAbout(uy, s[4]) * rotationAbout(ux, s[3]), linear);
  std::cout << "Add Matrix is " << '\n' << add << '\n';
  // The azimuth turn multiplies from the left and acts in the base frame. The two turns from s[4]
  // and s[3] multiply from the right and act in the reference pose's tool frame.
  const Eigen::Matrix3d r_new =
      rotationAbout(uz, d_azimuth) * r * rotationAbout(uy, s[4]) * rotationAbout(uz, s[3]);
  const Eigen::Matrix4d target = makeTransform(r_new, p_new);
  std::cout << "Ref Matrix is " << '\n' << target << '\n';

  // Targets farther than teleop_radius_limit_ from the base origin are refused.
  if (p_new.norm() > teleop_radius_limit_) {
    LOG_WARN("The pos is over valid range.");
    return;
  }
  // Close to the base z axis the azimuth swings sharply for small moves, so targets with both |x|
  // and |y| under 0.05 are refused.
  if (std::fabs(p_new.x()) < kTeleopMinXY && std::fabs(p_new.y()) < kTeleopMinXY) {
    LOG_WARN("The pos x & y is in (-0.05,0.05).");
    return;
  }

  std::vector<std::vector<double>> solutions;
  const std::shared_ptr<KinematicsInterface>& kinematics = robot_->getKinematics();
  // All solutions are sought. Those with any joint outside its limits are dropped, and of the rest
  // the one nearest the measured joints is kept.
  if (!kinematics || kinematics->getAllIkSolutions(target, solutions) != 0) {
    LOG_INFO("The ref_posture is no solution.");
    return;
  }
  const auto& axes = robot_->getRobotPara().axis_paras;
  std::vector<const std::vector<double>*> kept;
  for (const auto& solution : solutions) {
    if (allWithinLimits(solution, axes)) kept.push_back(&solution);
  }
  if (kept.empty()) {
    LOG_INFO("The ref_posture is no reasonable solution(overrange).");
    return;
  }

  // Nearness is the summed absolute joint difference: candidates with totals of 0.2 and 3.1 keep
  // the first.
  const std::vector<double> current = interpolator_->getCurrentActualJoint();
  const std::vector<double>* chosen = nullptr;
  double best = std::numeric_limits<double>::max();
  for (const auto* solution : kept) {
    const double d = sumOfAbsDifferences(*solution, current);
    // Strict < keeps the earliest of equally near candidates.
    if (d < best) {
      best = d;
      chosen = solution;
    }
  }
  // The fifth joint is the wrist the joystick must not flip; an arm without one gets nothing.
  if (chosen == nullptr || chosen->size() <= kTeleopJoint5 ||
      axis_num_ <= static_cast<int>(kTeleopJoint5) ||
      (*chosen)[kTeleopJoint5] < -kTeleopJoint5Limit ||
      (*chosen)[kTeleopJoint5] > kTeleopJoint5Limit) {
    LOG_INFO(kJoint5Refusal);
    return;
  }
  // Checked again just before sending, so a move queued while solving refuses this step.
  if (!interpolator_->isCmdQueueEmpty()) {
    LOG_WARN(kTeleopQueueRefusal);
    return;
  }
  const std::vector<double>& q = *chosen;
  // Logs five joints; the check above guarantees that index 4 exists.
  LOG_INFO("The ref joint angle is {},{},{},{},{}.", q[0], q[1], q[2], q[3], q[4]);
  interpolator_->setJointPositionCmd(q, stops);
  // The commanded target becomes the reference for the next step.
  teleop_ref_pose_ = target;
}

void RobotCmdRosTwoWrapper::movjToJointTeleopCallback(const Float64MultiArray& msg) const {
  if (refuseInEmergencyStop()) return;
  if (refuseOutsideWorkMode(TELEOPERATORJOYSTICKMODE,
                            "Robot work mode is not TELEOPERATORJOYSTICKMODE, cannot respond "
                            "teleop_joint_cmd.\n"))
    return;
  if (!interpolator_->isCmdQueueEmpty()) {
    LOG_WARN(kTeleopQueueRefusal);
    return;
  }
  if (!allFinite(msg.data, 0, msg.data.size())) {
    LOG_WARN("Teleop joint data is not finite, teleop_cmd is rejected.");
    return;
  }
  // The raw values are the offsets, with the same squared-norm cutoff of 1e-4 on the unscaled
  // values and the same 0.01 scaling, here sent without a stop mark. Example: 0.005 on one joint
  // gives 2.5e-5 and is dropped.
  std::vector<double> offsets(msg.data.begin(), msg.data.end());
  double norm2 = 0.0;
  for (double& offset : offsets) {
    norm2 += offset * offset;
    offset *= kTeleopJointScale;
  }
  if (norm2 > kTeleopJointDropNorm2) interpolator_->setJointOffsetCmd(offsets);
}

void RobotCmdRosTwoWrapper::movjToPoseTeleopCallback(const geometry_msgs::msg::Twist& msg) const {
  if (refuseInEmergencyStop()) return;
  if (refuseOutsideWorkMode(TELEOPERATORJOYSTICKMODE,
                            "Robot work mode is not TELEOPERATORJOYSTICKMODE, cannot respond "
                            "teleop_joint_cmd."))
    return;
  if (!interpolator_->isCmdQueueEmpty()) {
    LOG_WARN(kTeleopQueueRefusal);
    return;
  }
  if (!twistFinite(twistComponents(msg))) {
    LOG_WARN("Teleop twist is not finite, teleop_cmd is rejected.");
    return;
  }
  // Steps are clamped twist times 0.2 times teleop_cartesian_step_, with values under 1e-5 zeroed.
  std::vector<double> s = clampedTwist(msg);
  for (double& value : s) {
    value *= kUnboundTeleopGain * teleop_cartesian_step_;
    if (std::fabs(value) < kTeleopStepEpsilon) value = 0.0;
  }
  LOG_INFO("We recieve the twist * 0.001 :{:03.2f},{:03.2f},{:03.2f},{:03.2f},{:03.2f},{:03.2f}.\n",
           s[0], s[1], s[2], s[3], s[4], s[5]);
  // The angular z component is zeroed after logging, so only angular x and y rotate the tool.
  s[5] = 0.0;
  const Eigen::Vector3d linear(s[0], s[1], s[2]);
  // (s[3], s[4], 0) as a rotation vector gives the increment. The translation is added to the
  // position separately.
  const Eigen::Matrix4d increment =
      rotationVectorToTransform(Eigen::Vector3d(s[3], s[4], 0.0), Eigen::Vector3d::Zero());
  std::cout << "Add Matrix is " << '\n' << linear << '\n';

  // Unlike the Cartesian step, the start is always the measured TCP pose, so nothing accumulates
  // between messages.
  const Eigen::MatrixXd measured = interpolator_->getTcpPose();
  if (measured.rows() != 4 || measured.cols() != 4) return;
  const Eigen::Matrix4d current_pose = measured;
  std::cout << "Cur Matrix is " << '\n' << current_pose << '\n';
  const Eigen::Vector3d p = getPositionFromTransform(current_pose);
  const Eigen::Vector3d p_new = p + linear;
  const double d_azimuth = azimuth(p_new) - azimuth(p);
  // All three rotations multiply onto the current orientation from the left, so both the azimuth
  // turn and the increment act in the base frame.
  const Eigen::Matrix3d r_new = rotationAbout(Eigen::Vector3d::UnitZ(), d_azimuth) *
                                getRotationFromTransform(increment) *
                                getRotationFromTransform(current_pose);
  const Eigen::Matrix4d target = makeTransform(r_new, p_new);
  std::cout << "Ref Matrix is " << '\n' << target << '\n';

  if (p_new.norm() > teleop_radius_limit_) {
    LOG_WARN("The pos is over valid range.");
    return;
  }
  std::vector<double> joints;
  const std::shared_ptr<KinematicsInterface>& kinematics = robot_->getKinematics();
  // The solver is seeded with the measured joints, and the one solution it returns is sent as it
  // is.
  if (!kinematics ||
      kinematics->inverseKinematics(target, interpolator_->getCurrentActualJoint(), joints) != 0) {
    LOG_WARN("The ref_posture is no solution.");
    return;
  }
  // Rechecked just before sending, as in the Cartesian step.
  if (!interpolator_->isCmdQueueEmpty()) {
    LOG_WARN(kTeleopQueueRefusal);
    return;
  }
  // The joystick's way to the motors, with its checks.
  interpolator_->setJointPositionCmd(joints);
}
