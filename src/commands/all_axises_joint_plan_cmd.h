#pragma once

#include <memory>
#include <vector>

#include "abstract_cmd_interface.h"

class TrajectoryInterface;

// Moves all axes along joint-space trajectories: one single-axis planner per axis, evaluated at
// the same elapsed time. Planning can re-time every axis to the slowest so they stop together.
//
// Ownership: the command owns every planner handed to setTrajInterfacePtrs, whether it accepts
// the list or refuses it (a refused list is deleted at once), and deletes its planners with
// itself. The caller must not use or delete a planner after handing it over.
class AllAxisesJointPlanCmd : public AbstractCmdInterface {
 public:
  explicit AllAxisesJointPlanCmd(std::shared_ptr<Robot> robot);
  ~AllAxisesJointPlanCmd() override;

  // One planner per axis, in axis order. A list of the wrong size, or with an empty or repeated
  // entry, is refused with a message and its planners deleted; the previous list stays.
  void setTrajInterfacePtrs(const std::vector<TrajectoryInterface*>& traj_interface_ptrs);
  // Hands axis idx's parameter record to its planner; -1 for an index outside the axes.
  int setAxisTrajectoryPara(int idx, const void* para);
  // Plans every axis, then re-times them to the slowest when the first planner asks for it.
  // 0 on success, else the failing planner's code or -1.
  int planAllJoints();
  // Writes axis i's position at t into joints[i]; 1 when every axis has arrived, 0 while any
  // moves, -1 without planners or with fewer than axis-count entries. Allocates nothing: it
  // runs every control cycle.
  int calAllJointsPostion(std::vector<double>& joints, double t);
  // Sizes both vectors to the axis count and fills them from the planners; 0, or the first
  // planner failure (the entries after it untouched).
  int getAllJointsStartAndGoal(std::vector<double>& start, std::vector<double>& goal);

  int getAxisNum() const { return axis_num_; }

 private:
  bool ownsPlanner(const TrajectoryInterface* planner) const;
  // Re-times every axis but the slowest to its timing; 0 or the failing rePlan's code.
  int rePlanToSlowest(const std::vector<double>& motion_times);

  std::vector<std::unique_ptr<TrajectoryInterface>> traj_interface_ptrs_;
  int axis_num_ = 0;
};
