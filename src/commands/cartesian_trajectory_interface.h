#pragma once

#include <Eigen/Dense>
#include <vector>

// A Cartesian path: turns the distance travelled along it into a pose. Nothing implements it yet;
// a Cartesian plan command evaluates it through inverse kinematics.
class CartesianTrajectoryInterface {
 public:
  CartesianTrajectoryInterface() = default;
  // Implementations are held and destroyed through this base.
  virtual ~CartesianTrajectoryInterface() = default;

  CartesianTrajectoryInterface(const CartesianTrajectoryInterface&) = delete;
  CartesianTrajectoryInterface& operator=(const CartesianTrajectoryInterface&) = delete;

  // Prepares the path (fills target_pose_ and ref_joints_); 0 on success.
  virtual int plan() = 0;
  // Writes the 4x4 pose at the given distance along the path; 0 on success.
  virtual int get6DPoseAccordingToDistance(Eigen::MatrixXd* pose, double distance) = 0;

  Eigen::MatrixXd getTargetPose() const { return target_pose_; }
  std::vector<double>& getRefJoints() { return ref_joints_; }

 protected:
  Eigen::MatrixXd target_pose_;     // end pose of the path
  std::vector<double> ref_joints_;  // reference joint angles for the inverse kinematics
};
