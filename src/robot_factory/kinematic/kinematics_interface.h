#pragma once

#include <Eigen/Dense>

#include <vector>

// The axis count and the link twists (radians) that a set of MDH parameters must match.
struct RobotType {
  int axis_num = 0;
  std::vector<double> alpha_sequence;

  // Unequal axis counts compare unequal silently; a twist mismatch prints why.
  bool operator==(const RobotType& other) const;
  bool operator!=(const RobotType& other) const { return !(*this == other); }
};

// Abstract kinematics model of the arm, in modified (Craig) Denavit-Hartenberg parameters:
// entry i of each vector belongs to the transform from frame i-1 to frame i.
class KinematicsInterface {
 public:
  KinematicsInterface() = default;
  virtual ~KinematicsInterface() = default;

  // 0 on success, -1 on a wrong size or an axis count the model cannot handle, -2 when the
  // twists do not match the robot type.
  virtual int setMdhPara(const std::vector<double>& zds, const std::vector<double>& xas,
                         const std::vector<double>& alphas, const std::vector<double>& qzeros) = 0;
  // Pose of the last link frame in base coordinates. May update cached frame data: see the
  // implementation for which thread may call it.
  virtual Eigen::Matrix4d forwardKinematics(const std::vector<double>& joints) = 0;
  virtual int inverseKinematics(const Eigen::Matrix4d& pose, const std::vector<double>& ref_posture,
                                std::vector<double>& joints) = 0;
  // The analytic solution nearest to ref_posture within the joint limits; 0 or -1.
  virtual int inverseKinematics(const Eigen::Matrix4d& pose, const std::vector<double>& ref_posture,
                                std::vector<double>& joints, bool use_analytic) = 0;
  virtual int checkPose(const Eigen::Matrix4d& pose) = 0;
  virtual int checkConfiguration() = 0;
  // Every analytic solution; 0 when at least one exists.
  virtual int getAllIkSolutions(const Eigen::Matrix4d& pose,
                                std::vector<std::vector<double>>& solutions) = 0;
  // 6 x n geometric Jacobian at the joints of the last forwardKinematics.
  virtual Eigen::MatrixXd getJacobian() = 0;
  // Same pose as forwardKinematics without touching any member state: safe from any thread.
  virtual Eigen::Matrix4d computeEndPose(const std::vector<double>& joints) const = 0;

  RobotType getRobotType() const { return robot_type_; }
  void printRobotType() const;
  // False with a printed reason when sizes differ or a twist differs by more than one degree.
  bool isAlphaSequenceEqual(std::vector<double> a, std::vector<double> b) const;
  // Turns the per-axis Craig indexing of xas_ and alphas_ into standard DH indexing.
  void mdhToSdh();

 protected:
  RobotType robot_type_;
  std::vector<double> zds_;
  std::vector<double> xas_;
  std::vector<double> alphas_;
  std::vector<double> qzeros_;
};
