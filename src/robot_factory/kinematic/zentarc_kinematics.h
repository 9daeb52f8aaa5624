#pragma once

#include <Eigen/Dense>

#include <vector>

#include "kinematics_interface.h"
#include "robot_para.h"

// Kinematics of the Zentarc arm: MDH forward kinematics, geometric Jacobian and the
// closed-form inverse kinematics of the six-axis arm with twists (0, -pi/2, 0, pi/2, -pi/2,
// -pi/2).
//
// Threading: forwardKinematics and getJacobian write the cached frame data below and belong to
// the control thread alone. Other threads use computeEndPose and the inverse kinematics, which
// only read the MDH parameters and robot_para_ (fixed once setMdhPara has run).
//
// Axis counts: forwardKinematics needs 5 or 6 axes, the inverse kinematics exactly 6. Any other
// count is refused by setMdhPara (-1); forwardKinematics then returns the identity and leaves
// its frame data alone, and the inverse kinematics returns -1.
class ZentarcKinematics : public KinematicsInterface {
 public:
  explicit ZentarcKinematics(RobotPara robot_para);
  ~ZentarcKinematics() override = default;

  int setMdhPara(const std::vector<double>& zds, const std::vector<double>& xas,
                 const std::vector<double>& alphas, const std::vector<double>& qzeros) override;
  // Needs at least axis_num values; fewer give the identity with the frame data unchanged.
  // Allocates nothing.
  Eigen::Matrix4d forwardKinematics(const std::vector<double>& joints) override;
  Eigen::Matrix4d computeEndPose(const std::vector<double>& joints) const override;
  // Not available for this arm: always -1, joints untouched.
  int inverseKinematics(const Eigen::Matrix4d& pose, const std::vector<double>& ref_posture,
                        std::vector<double>& joints) override;
  int inverseKinematics(const Eigen::Matrix4d& pose, const std::vector<double>& ref_posture,
                        std::vector<double>& joints, bool use_analytic) override;
  int checkPose(const Eigen::Matrix4d& pose) override;
  int checkConfiguration() override;
  // 0, -1 (no solution or unusable input), -31 (wrist centre on the base x = 0 plane) or
  // -32 (wrist singularity). solutions is filled only on 0; every solution is finite.
  int getAllIkSolutions(const Eigen::Matrix4d& pose,
                        std::vector<std::vector<double>>& solutions) override;
  Eigen::MatrixXd getJacobian() override;

  static Eigen::Matrix4d mdhTransform(double d, double a, double cos_alpha, double sin_alpha,
                                      double cos_theta, double sin_theta);
  static Eigen::Matrix4d sdhTransform(double d, double a, double cos_alpha, double sin_alpha,
                                      double cos_theta, double sin_theta);
  static bool isFiniteVector(std::vector<double> values);

 private:
  struct PartialSolution {
    double q1, q2, q3;
  };

  bool forwardAxisCountSupported() const;
  void calJacobian();
  void solveArm(const Eigen::Matrix4d& pose, double wx, double wy, double wz,
                std::vector<PartialSolution>& partials) const;
  // Appends the wrist solutions of one arm solution; false on a wrist singularity.
  bool solveWrist(const Eigen::Matrix4d& pose, const PartialSolution& arm, int number,
                  std::vector<std::vector<double>>& found) const;
  bool withinJointLimits(const std::vector<double>& joints) const;

  Eigen::MatrixXd jacobian_;
  std::vector<double> cos_alphas_;
  std::vector<double> sin_alphas_;
  Eigen::Vector3d z_axis_{0.0, 0.0, 1.0};
  std::vector<Eigen::Vector3d> frame_z_axes_;
  Eigen::Vector3d origin_{0.0, 0.0, 0.0};
  std::vector<Eigen::Vector3d> frame_origins_;
  std::vector<int> joint_types_;
  std::vector<Eigen::Matrix4d> link_transforms_;
  std::vector<Eigen::Matrix3d> frame_rotations_;
  double tool_z_offset_ = 0.17;
  RobotPara robot_para_;
  int axis_num_ = 0;
};
