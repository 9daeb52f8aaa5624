// The trajectory action "follow_joint_trajectory" of the command node: a whole joint trajectory,
// one cubic spline per joint through its points, run to its end on the executor thread that took
// the goal.

#include <cmath>
#include <cstddef>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "all_axises_joint_plan_cmd.h"
#include "cubic_planner.h"
#include "goal_answer.h"
#include "interpolator.h"
#include "logger.h"
#include "publish_or_log.h"
#include "robot.h"
#include "robot_cmd_ros_two_wrapper.h"
#include "status_logger.h"
#include "trajectory_goal.h"

namespace {

using FollowJointTrajectory = quillrun_protocol::action::FollowJointTrajectory;
using Points = std::vector<trajectory_msgs::msg::JointTrajectoryPoint>;

constexpr int kMinTrajectoryPoints = 4;
constexpr int kTrajectoryTimeLimitMs = 1000000;
constexpr const char* kTrajectoryStatusRefusal =
    "system FATAL error,execute spline trajectory error!\n";
constexpr const char* kTrajectoryModeRefusal =
    "Robot work mode is not NORMALMODE, cannot respond movJ cmd.";

void recordGoalFailed() {
  StatusLogger::instance()->log(RobotStatus::WARN, 1, __FILE__, __LINE__, "%s", "Goal Failed\n");
}

// Aborts with an empty error_string; true when the goal was ended.
bool abortWithCode(const RobotCmdRosTwoWrapper::TrajectoryGoalEnd& end_goal, int code) {
  FollowJointTrajectory::Result result;
  result.error_code = code;
  return end_goal(false, result);
}

// Refusals that the caller answers with kPointOutOfRange and "Goal Failed\n". Each logs why.

bool pointsHaveAllJoints(const Points& points, int axis_num) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    const std::size_t held = points[i].positions.size();
    if (held < static_cast<std::size_t>(axis_num)) {
      LOG_INFO("The {}st point holds {} joint angles, {} needed. Please send viable command again.",
               i + 1, held, axis_num);
      return false;
    }
  }
  return true;
}

// A NaN fails both comparisons, so it counts as out of range too.
bool pointsWithinLimits(const Points& points, const std::vector<AxisPara>& axes, int axis_num) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    for (std::size_t j = 0; j < static_cast<std::size_t>(axis_num); ++j) {
      const double position = points[i].positions[j];
      if (!(position <= axes[j].max_joint_pos && position >= axes[j].min_joint_pos)) {
        LOG_INFO(
            "The {}st point {}st axim angle is over range. Please send viable command again.\n",
            i + 1, j + 1);
        return false;
      }
    }
  }
  return true;
}

// The spline needs times that start at 0 or later and strictly increase.
bool pointTimesUsable(const std::vector<double>& times) {
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (!std::isfinite(times[i]) || times[i] < 0.0) {
      LOG_INFO("The {}st point time {} is not valid. Please send viable command again.", i + 1,
               times[i]);
      return false;
    }
    if (i > 0 && !(times[i] > times[i - 1])) {
      LOG_INFO(
          "The {}st point time {} is not after the point before it. Please send viable "
          "command again.",
          i + 1, times[i]);
      return false;
    }
  }
  return true;
}

// The loop ends a command that runs longer than its limit; such a goal is refused before it moves.
bool durationWithinLimit(const std::vector<double>& times) {
  const double duration = times.empty() ? 0.0 : times.back();
  if (duration <= Interpolator::kTrajectoryTimeLimit) return true;
  LOG_INFO("The trajectory lasts {} s, longer than the {} s a command may run. Please send viable "
           "command again.",
           duration, Interpolator::kTrajectoryTimeLimit);
  return false;
}

void dumpTrajectory(const Points& points, const std::vector<double>& times, int axis_num) {
  StatusLogger* recorder = StatusLogger::instance();
  recorder->print("I recieve movj_s_action:\n");
  for (std::size_t i = 0; i < points.size(); ++i) {
    for (std::size_t j = 0; j < static_cast<std::size_t>(axis_num); ++j) {
      recorder->print("%lf,", points[i].positions[j]);
    }
    recorder->print(";Time (s) = %lf;\n", times[i]);
  }
}

std::vector<CubicSplinePara> splinesPerAxis(const Points& points, const std::vector<double>& times,
                                            int axis_num) {
  std::vector<CubicSplinePara> splines(static_cast<std::size_t>(axis_num));
  for (std::size_t j = 0; j < splines.size(); ++j) {
    splines[j].times = times;
    splines[j].positions.reserve(points.size());
    for (const auto& point : points) splines[j].positions.push_back(point.positions[j]);
  }
  return splines;
}

}  // namespace

bool RobotCmdRosTwoWrapper::refuseTrajectoryGoal(const TrajectoryGoalEnd& end_goal) const {
  if (interpolator_->getEmergencyStop()) {
    LOG_INFO("Emergency stop mode, command rejected.");
    abortWithCode(end_goal, trajectory_result::kStopped);
    return true;
  }
  if (ROBOTSTATUS() >= RobotStatus::ERROR) {
    StatusLogger::instance()->logRefusal(1, __FILE__, __LINE__, "%s", kTrajectoryStatusRefusal);
    LOG_ERROR("system FATAL error,execute spline trajectory error!");
    int code = trajectory_result::kFailed;
    if (interpolator_->getCollisionStopFlag()) {
      code = trajectory_result::kCollisionStop;
    } else if (interpolator_->getStopMoveFlag()) {
      code = trajectory_result::kStopped;
    }
    abortWithCode(end_goal, code);
    return true;
  }
  if (robot_->getWorkMode() != NORMALMODE) {
    LOG_INFO(kTrajectoryModeRefusal);
    abortWithCode(end_goal, trajectory_result::kFailed);
    return true;
  }
  return false;
}

void RobotCmdRosTwoWrapper::executeTrajectoryGoal(const FollowJointTrajectory::Goal& goal,
                                                  const TrajectoryFeedback& feedback,
                                                  const TrajectoryGoalEnd& end_goal) const {
  if (refuseTrajectoryGoal(end_goal)) return;

  const Points& points = goal.trajectory.points;
  const int n = static_cast<int>(points.size());
  StatusLogger::instance()->print("First Move_group give us %d points\n", n);
  if (n < kMinTrajectoryPoints) {
    StatusLogger::instance()->log(RobotStatus::WARN, 1, __FILE__, __LINE__, "%s",
                                  "There are not eough point to get cubicspline.\n");
    if (abortWithCode(end_goal, trajectory_result::kTooFewPoints)) recordGoalFailed();
    return;
  }

  std::vector<double> times;
  times.reserve(points.size());
  for (const auto& point : points) times.push_back(trajectoryPointTime(point.time_from_start));

  // The dump reads axis_num_ angles of every point.
  if (!pointsHaveAllJoints(points, axis_num_)) {
    if (abortWithCode(end_goal, trajectory_result::kPointOutOfRange)) recordGoalFailed();
    return;
  }
  dumpTrajectory(points, times, axis_num_);

  if (!pointsWithinLimits(points, robot_->getRobotPara().axis_paras, axis_num_) ||
      !pointTimesUsable(times) || !durationWithinLimit(times)) {
    if (abortWithCode(end_goal, trajectory_result::kPointOutOfRange)) recordGoalFailed();
    return;
  }

  runTrajectoryMotion(splinesPerAxis(points, times, axis_num_), times, feedback, end_goal);
}

void RobotCmdRosTwoWrapper::runTrajectoryMotion(std::vector<CubicSplinePara> axis_splines,
                                                const std::vector<double>& point_times,
                                                const TrajectoryFeedback& feedback,
                                                const TrajectoryGoalEnd& end_goal) const {
  // Built once the queue is free, from where the arm rests then; a goal that cannot be built is
  // aborted with the code of its reason.
  int build_refusal = trajectory_result::kFailed;
  const CmdBuilder build = [&](const std::vector<double>& start) -> AbstractCmdInterface* {
    std::vector<CubicSplinePara> splines = axis_splines;
    if (!beginSplinesAt(start, &splines)) {
      build_refusal = trajectory_result::kPointOutOfRange;
      return nullptr;
    }
    AllAxisesJointPlanCmd* cmd = planCubicSplines(splines);
    if (cmd == nullptr) {
      // Left open, the goal would reach the client as canceled although nobody asked for that.
      build_refusal = trajectory_result::kFailed;
      return nullptr;
    }
    if (refuseTooFastPlan(cmd)) {
      delete cmd;
      build_refusal = trajectory_result::kPointOutOfRange;
      return nullptr;
    }
    return cmd;
  };
  const auto progress = [&point_times, &feedback](double t) {
    if (feedback) feedback(trajectoryPointIndex(point_times, t));
  };
  // A goal that waited behind other commands is looked at again before its motion; a refusal
  // ends it as the checks before the motion do.
  const auto refuse_after_wait = [this, &end_goal] { return refuseTrajectoryGoal(end_goal); };
  FollowJointTrajectory::Result result;
  const int outcome = dealBlockCmd(build, kTrajectoryTimeLimitMs, progress, refuse_after_wait);
  // The look after the wait has aborted the goal itself.
  if (outcome == kBlockCmdRefused) return;
  if (outcome == kBlockCmdStoppedWhileWaiting) {
    abortWithCode(end_goal, trajectory_result::kStopped);
    return;
  }
  if (outcome == kBlockCmdNotBuilt) {
    if (abortWithCode(end_goal, build_refusal)) recordGoalFailed();
    return;
  }
  if (outcome == 0) {
    result.error_code = trajectory_result::kSucceeded;
    result.error_string = "Goal Succeeded\n";
    if (end_goal(true, result)) LOG_INFO("Goal Succeeded");
    return;
  }

  result.error_string = "move failed\n";
  if (interpolator_->getCollisionStopFlag()) {
    result.error_code = trajectory_result::kCollisionStop;
  } else if (interpolator_->getEmergencyStop() || interpolator_->getStopMoveFlag()) {
    result.error_code = trajectory_result::kStopped;
  } else {
    result.error_code = trajectory_result::kFailed;
  }
  if (end_goal(false, result)) LOG_INFO("Move Failed");
}

rclcpp_action::GoalResponse RobotCmdRosTwoWrapper::handle_goal(
    const rclcpp_action::GoalUUID& /*uuid*/,
    std::shared_ptr<const FollowJointTrajectory::Goal> /*goal*/) {
  StatusLogger::instance()->print("handle_goal \n");
  return rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
}

rclcpp_action::CancelResponse RobotCmdRosTwoWrapper::handle_cancel(
    std::shared_ptr<TrajectoryGoalHandle> /*goal_handle*/) {
  RCLCPP_INFO(rclcpp::get_logger("server"), "Got request to cancel goal");
  return rclcpp_action::CancelResponse::ACCEPT;
}

void RobotCmdRosTwoWrapper::handle_accepted(std::shared_ptr<TrajectoryGoalHandle> goal_handle) {
  // On this thread: the default group stays busy until the goal has ended, so a second goal
  // waits for the first.
  execute(std::move(goal_handle));
}

void RobotCmdRosTwoWrapper::execute(std::shared_ptr<TrajectoryGoalHandle> goal_handle) {
  // Whatever path the goal takes, it is ended once: a path that forgets is aborted as failed.
  GoalAnswer<FollowJointTrajectory> answer(goal_handle, "follow_joint_trajectory",
                                           trajectory_result::kFailed);
  const std::shared_ptr<const FollowJointTrajectory::Goal> goal = goal_handle->get_goal();
  const auto publish_feedback = [this, &goal_handle](int point_index) {
    auto feedback = std::make_shared<FollowJointTrajectory::Feedback>();
    feedback->header.stamp = now();
    feedback->current_point_index = point_index;
    publishOrLog("follow_joint_trajectory feedback", [&] { goal_handle->publish_feedback(feedback); });
  };
  const auto end_goal = [&answer](bool succeeded, const FollowJointTrajectory::Result& result) {
    return answer.end(succeeded, result);
  };
  try {
    executeTrajectoryGoal(*goal, publish_feedback, end_goal);
  } catch (const std::exception& e) {
    // Never out into the executor: answer aborts the goal as execute returns.
    LOG_ERROR("The follow_joint_trajectory goal failed: {}", e.what());
  }
}

