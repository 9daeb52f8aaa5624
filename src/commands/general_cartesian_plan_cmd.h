#pragma once

#include <Eigen/Dense>
#include <memory>
#include <vector>

#include "abstract_cmd_interface.h"

class KinematicsInterface;
class TrajectoryInterface;
class CartesianTrajectoryInterface;

// A Cartesian motion along a path: a distance planner gives the distance at a time, the path
// turns it into a pose, the inverse kinematics into joints. No producer creates one yet.
class GeneralCartesianPlanCmd : public AbstractCmdInterface {
 public:
  explicit GeneralCartesianPlanCmd(std::shared_ptr<Robot> robot);
  ~GeneralCartesianPlanCmd() override;

  // Gives the command its distance planner and path; planned once both are present.
  void setPlanners(std::shared_ptr<TrajectoryInterface> distance_planner,
                   std::shared_ptr<CartesianTrajectoryInterface> cartesian_path);

  // Joints at time t, solved near ref_joints. 1 when the distance planner has arrived (joints
  // untouched), 0 otherwise; -1 not planned, -2 path error, -3 inverse kinematics error.
  int calAllJointsPostion(std::vector<double>& joints, const std::vector<double>& ref_joints,
                          double t);
  int getAllJointsStartAndGoal(std::vector<double>& start, std::vector<double>& goal);
  // Solves the joints at the path's target pose into end_joints_.
  int calEndJointsPostion();
  void resetPlanFlag() { plan_flag_ = false; }

 private:
  std::shared_ptr<KinematicsInterface> kinematics_;
  std::shared_ptr<TrajectoryInterface> distance_planner_;
  std::shared_ptr<CartesianTrajectoryInterface> cartesian_path_;
  bool plan_flag_ = false;
  std::vector<double> end_joints_;
  std::vector<double> ref_joints_;
  Eigen::MatrixXd pose_ = Eigen::MatrixXd::Identity(4, 4);  // reused every cycle
};
