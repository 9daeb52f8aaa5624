/*
 * Evaluates a Cartesian motion each cycle: the distance planner gives the distance travelled at
 * time t, the Cartesian path turns it into a pose, and the robot's kinematics solve that pose into
 * joints. setPlanners sets plan_flag_, and each other method returns -1 until a planner, a path
 * and the kinematics are all present. calEndJointsPostion solves the path's target pose into
 * end_joints_, which getAllJointsStartAndGoal then reports as the goal, with the path's reference
 * joints as the start.
 */
#include "general_cartesian_plan_cmd.h"

#include <cstdio>
#include <iostream>
#include <utility>

#include "cartesian_trajectory_interface.h"
#include "kinematics_interface.h"
#include "robot.h"
#include "trajectory_interface.h"

namespace {

void printNotPlanned() { std::cout << "GeneralCartesianPlanCmd does not plan.\n"; }

constexpr int kPoseNotHomogeneous = -1;

}  // namespace

GeneralCartesianPlanCmd::GeneralCartesianPlanCmd(std::shared_ptr<Robot> robot)
    : AbstractCmdInterface(std::move(robot)) {
  cmd_type_ = GENERALCARTESIANPLANCMD;
  if (robot_ != nullptr) kinematics_ = robot_->getKinematics();
}

GeneralCartesianPlanCmd::~GeneralCartesianPlanCmd() = default;

void GeneralCartesianPlanCmd::setPlanners(std::shared_ptr<TrajectoryInterface> distance_planner,
                                          std::shared_ptr<CartesianTrajectoryInterface> cartesian_path) {
  distance_planner_ = std::move(distance_planner);
  cartesian_path_ = std::move(cartesian_path);
  // kinematics_ was fixed at construction, so a command built without a robot can never become
  // planned.
  plan_flag_ = distance_planner_ != nullptr && cartesian_path_ != nullptr && kinematics_ != nullptr;
}

int GeneralCartesianPlanCmd::calAllJointsPostion(std::vector<double>& joints,
                                                 const std::vector<double>& ref_joints, double t) {
  if (!plan_flag_) {
    printNotPlanned();
    return -1;
  }
  int arrived = 0;
  const double distance = distance_planner_->getPosition(&arrived, t);
  // On arrival the joints are left as they were and no pose is computed.
  if (arrived == 1) return 1;
  int r = cartesian_path_->get6DPoseAccordingToDistance(&pose_, distance);
  // The inverse kinematics takes a 4x4 transform; anything else is a path error.
  if (r == 0 && (pose_.rows() != 4 || pose_.cols() != 4)) r = kPoseNotHomogeneous;
  if (r != 0) {
    std::printf("get6DPoseAccordingToDistance error! error_code=%d\n", r);
    return -2;
  }
  // The size check above ensures this fixed-size copy is 4x4.
  const Eigen::Matrix4d pose = pose_;
  r = kinematics_->inverseKinematics(pose, ref_joints, joints);
  if (r != 0) {
    std::printf("inverseKinematics error! error_code=%d\n", r);
    return -3;
  }
  return 0;
}

int GeneralCartesianPlanCmd::getAllJointsStartAndGoal(std::vector<double>& start,
                                                      std::vector<double>& goal) {
  if (!plan_flag_) {
    printNotPlanned();
    return -1;
  }
  start = ref_joints_;
  goal = end_joints_;
  return 0;
}

int GeneralCartesianPlanCmd::calEndJointsPostion() {
  if (!plan_flag_) {
    printNotPlanned();
    return -1;
  }
  // The reference joints are copied first, because they seed the solver and later serve as the
  // start.
  ref_joints_ = cartesian_path_->getRefJoints();
  const Eigen::MatrixXd target = cartesian_path_->getTargetPose();
  int r = kPoseNotHomogeneous;
  if (target.rows() == 4 && target.cols() == 4) {
    r = kinematics_->inverseKinematics(Eigen::Matrix4d(target), ref_joints_, end_joints_);
  }
  if (r != 0) {
    std::printf("inverseKinematics error! error_code=%d\n", r);
    return -3;
  }
  return 0;
}
