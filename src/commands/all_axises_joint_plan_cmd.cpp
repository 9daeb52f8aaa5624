/*
 * Builds and evaluates joint-space motions with one single-axis planner per axis, held as owned
 * pointers in traj_interface_ptrs_. setTrajInterfacePtrs takes every newly handed planner into
 * ownership before validating the list, so a refused planner is deleted rather than left without
 * an owner. planAllJoints plans each axis and, when the first planner's replanFlag is nonzero,
 * re-times the others to the slowest axis. calAllJointsPostion and getAllJointsStartAndGoal then
 * read every planner at one shared time. axis_num_ comes from the robot parameters at construction
 * and bounds every per-axis loop.
 */
#include "all_axises_joint_plan_cmd.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <utility>

#include "robot.h"
#include "trajectory_interface.h"

namespace {

// Returns true for a null entry or a planner named twice. For example, {a, b, a} finds a again
// after index 0.
bool hasEmptyOrRepeatedEntry(const std::vector<TrajectoryInterface*>& planners) {
  for (size_t i = 0; i < planners.size(); ++i) {
    if (planners[i] == nullptr) return true;
    if (std::find(planners.begin() + i + 1, planners.end(), planners[i]) != planners.end()) return true;
  }
  return false;
}

}  // namespace

AllAxisesJointPlanCmd::AllAxisesJointPlanCmd(std::shared_ptr<Robot> robot)
    : AbstractCmdInterface(std::move(robot)) {
  cmd_type_ = ALLAXISESJOINTPLANCMD;
  // Without a robot, axis_num_ stays 0, so any non-empty list is refused.
  if (robot_ != nullptr) axis_num_ = robot_->getRobotPara().axis_num;
}

AllAxisesJointPlanCmd::~AllAxisesJointPlanCmd() = default;

bool AllAxisesJointPlanCmd::ownsPlanner(const TrajectoryInterface* planner) const {
  for (const auto& own : traj_interface_ptrs_) {
    if (own.get() == planner) return true;
  }
  return false;
}

void AllAxisesJointPlanCmd::setTrajInterfacePtrs(
    const std::vector<TrajectoryInterface*>& traj_interface_ptrs) {
  // Take every planner not yet ours, once, before deciding: a refused one is deleted with
  // `handed` instead of belonging to nobody.
  std::vector<std::unique_ptr<TrajectoryInterface>> handed;
  for (TrajectoryInterface* planner : traj_interface_ptrs) {
    // A pointer listed twice is wrapped only once, so it is never deleted twice.
    const bool already_taken =
        std::any_of(handed.begin(), handed.end(), [planner](const auto& p) { return p.get() == planner; });
    // Planners this command already owns are skipped, because wrapping them again would give them
    // two owners.
    if (planner != nullptr && !ownsPlanner(planner) && !already_taken) handed.emplace_back(planner);
  }
  // Returning here destroys `handed`, which deletes the new planners while the current list stays
  // as it was.
  if (static_cast<int>(traj_interface_ptrs.size()) != axis_num_) {
    std::cout << "Input traj_interface_ptrs_ size not equal robot_para_.axis_num!!!\n";
    return;
  }
  // Here too, `handed` is destroyed and the current list stays.
  if (hasEmptyOrRepeatedEntry(traj_interface_ptrs)) {
    std::cout << "Input traj_interface_ptrs_ holds an empty or repeated planner!!!\n";
    return;
  }
  std::vector<std::unique_ptr<TrajectoryInterface>> next;
  next.reserve(traj_interface_ptrs.size());
  for (TrajectoryInterface* planner : traj_interface_ptrs) {
    // By this point the list holds no null or repeated entry, so find_if always finds the planner
    // in one of the two pools.
    auto& pool = ownsPlanner(planner) ? traj_interface_ptrs_ : handed;
    auto it = std::find_if(pool.begin(), pool.end(), [planner](const auto& p) { return p.get() == planner; });
    next.push_back(std::move(*it));
  }
  // Planners of the previous list that the new one does not name are deleted here.
  traj_interface_ptrs_ = std::move(next);
}

int AllAxisesJointPlanCmd::setAxisTrajectoryPara(int idx, const void* para) {
  // The index is checked against both the axis count and the list size, since the list is empty
  // until a list has been accepted.
  if (idx < 0 || idx >= axis_num_ || static_cast<size_t>(idx) >= traj_interface_ptrs_.size()) {
    std::printf("idx=%d over the max axis number.\n", idx);
    return -1;
  }
  traj_interface_ptrs_[idx]->setPara(para);
  return 0;
}

int AllAxisesJointPlanCmd::planAllJoints() {
  if (traj_interface_ptrs_.empty()) {
    std::cout << "It does not have a trajectory_interface when joint plan\n";
    return -1;
  }
  std::vector<double> motion_times;
  motion_times.reserve(traj_interface_ptrs_.size());
  // Indexing up to axis_num_ is in range: the list is non-empty only after an accepted list, and
  // an accepted list has exactly axis_num_ entries.
  for (int i = 0; i < axis_num_; ++i) {
    const int r = traj_interface_ptrs_[i]->plan();
    if (r != 0) {
      std::printf("The %d axis plan fail!!! ,error code =%d\n", i + 1, r);
      return r;
    }
    motion_times.push_back(traj_interface_ptrs_[i]->getMotionTime());
    std::printf("motion_time=%lf\n", motion_times.back());
  }
  // The first planner's flag alone decides whether every axis is re-timed.
  if (traj_interface_ptrs_.front()->replanFlag() == 0) {
    std::cout << "All axises plan suceess.\n";
    return 0;
  }
  const int r = rePlanToSlowest(motion_times);
  if (r != 0) return r;
  std::cout << "All axises replan suceess.\n";
  return 0;
}

int AllAxisesJointPlanCmd::rePlanToSlowest(const std::vector<double>& motion_times) {
  double best_time = 0.0;
  int slowest = -1;
  void* time_para = nullptr;
  for (int i = 0; i < axis_num_; ++i) {
    std::printf("traject_motion_time:%lf\n", motion_times[i]);
    // The strict comparison keeps the first of equal times. For example, times {2, 5, 5} pick
    // index 1.
    if (motion_times[i] > best_time) {
      best_time = motion_times[i];
      slowest = i;
      time_para = traj_interface_ptrs_[i]->getTimePara();
    }
  }
  // No axis takes time, or the slowest has no timing to share: nothing to re-time to.
  if (slowest < 0 || time_para == nullptr) return 0;
  for (int i = 0; i < axis_num_; ++i) {
    if (i == slowest) continue;
    // Each other axis takes the slowest axis's timing so that all axes finish together.
    const int r = traj_interface_ptrs_[i]->rePlan(time_para);
    if (r != 0) {
      std::printf("The %d axis rePlan fail!!! ,error code =%d\n", i + 1, r);
      return r;
    }
  }
  return 0;
}

int AllAxisesJointPlanCmd::calAllJointsPostion(std::vector<double>& joints, double t) {
  if (traj_interface_ptrs_.empty()) {
    std::cout << "It does not have a trajectory_interface when cal joint pos\n";
    return -1;
  }
  if (joints.size() < static_cast<size_t>(axis_num_)) {
    std::cout << "joints size less than axis number when cal joint pos\n";
    return -1;
  }
  bool all_arrived = true;
  for (int i = 0; i < axis_num_; ++i) {
    int arrived = 0;
    // arrived stays 0 unless the planner sets it to 1.
    joints[i] = traj_interface_ptrs_[i]->getPosition(&arrived, t);
    all_arrived = all_arrived && arrived == 1;
  }
  // For example, with three axes of which one is still moving, the result is 0.
  return all_arrived ? 1 : 0;
}

int AllAxisesJointPlanCmd::getAllJointsStartAndGoal(std::vector<double>& start,
                                                    std::vector<double>& goal) {
  if (traj_interface_ptrs_.empty()) {
    std::cout << "It does not have a trajectory_interface when get start and goal\n";
    return -1;
  }
  // resize keeps existing entries and only appends zeros when the vector grows.
  start.resize(axis_num_, 0.0);
  goal.resize(axis_num_, 0.0);
  for (int i = 0; i < axis_num_; ++i) {
    const int r = traj_interface_ptrs_[i]->getStartAndGoal(&start[i], &goal[i]);
    if (r != 0) return r;
  }
  return 0;
}
