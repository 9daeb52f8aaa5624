#pragma once

#include <Eigen/Dense>

#include <vector>

// One arm's link geometry and inertia in the form the Newton-Euler step reads. Inertia tensors
// are about each link's centre of mass; tensors and centres of mass are in the link's own frame.
struct RneModel {
  // Standard-DH set.
  int n_joints_ = 0;
  std::vector<double> angle_offsets_;
  std::vector<double> d_;
  std::vector<double> alpha_;
  std::vector<double> a_;
  std::vector<Eigen::Matrix3d> inertias_;
  std::vector<double> masses_;
  std::vector<Eigen::Vector3d> centres_of_mass_;
  // Kept for a later identification step; nothing reads them yet.
  std::vector<Eigen::Matrix3d> spare_inertias_;
  std::vector<double> spare_masses_;
  std::vector<Eigen::Vector3d> spare_centres_of_mass_;

  bool is_mdh = false;

  // Modified-DH set.
  int nj_ = 0;
  std::vector<double> mdh_angle_offsets_;
  std::vector<double> mdh_d_;
  std::vector<double> mdh_alpha_;
  std::vector<double> mdh_a_;
  std::vector<Eigen::Matrix3d> mdh_inertias_;
  std::vector<double> mdh_masses_;
  std::vector<Eigen::Vector3d> mdh_centres_of_mass_;
};

// Builds a modified-DH model of nj joints. kinematic holds per joint (angle offset, d, alpha,
// a); inertial per joint (Ixx, Ixy, Ixz, Iyy, Iyz, Izz, com x, y, z, mass). Throws
// std::invalid_argument("length must equal to nj_") when a list does not fit nj.
RneModel buildMdhRneModel(int nj, const std::vector<double>& kinematic,
                          const std::vector<double>& inertial);

// Scratch space of the Newton-Euler step, sized once so the step does not allocate.
struct RneWorkspace {
  void resize(int n);
  std::vector<Eigen::Matrix3d> rotation;    // frame i in frame i-1
  std::vector<Eigen::Vector3d> origin;      // origin of frame i (in frame i-1 for MDH, i for SDH)
  std::vector<Eigen::Vector3d> omega;
  std::vector<Eigen::Vector3d> omega_dot;
  std::vector<Eigen::Vector3d> link_force;
  std::vector<Eigen::Vector3d> link_moment;
};

// Recursive Newton-Euler joint torques for gravity g. Prints "error: joint number is not equal
// to the length of q" and leaves tau empty when q does not hold one value per joint; qd and qdd
// must hold at least as many values as q.
void computeRneTorque(const RneModel& model, const Eigen::Vector3d& g, const Eigen::VectorXd& q,
                      const Eigen::VectorXd& qd, const Eigen::VectorXd& qdd, bool debug,
                      RneWorkspace& work, Eigen::VectorXd& tau);
