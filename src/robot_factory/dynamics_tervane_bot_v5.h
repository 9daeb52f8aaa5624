#pragma once

#include <Eigen/Dense>

#include <memory>
#include <vector>

#include "dynamics_interface.h"
#include "first_order_filter.h"
#include "kalman_filter.h"
#include "moving_average_filter.h"
#include "rne_model.h"

// Dynamics of the Tervane arm: Newton-Euler rigid-body torque of the modified-DH model plus a
// Coulomb/viscous/offset friction torque on the first five joints. Inputs are smoothed by
// first-order filters before use.
class DynamicsTervaneBotV5 : public DynamicsInterface {
 public:
  static constexpr int kFrictionJoints = 5;
  static constexpr double kSignBand = 0.01;  // rad/s within which the friction sign is held

  DynamicsTervaneBotV5();

  void initDynamicsPara(std::shared_ptr<RobotPara> para) override;
  std::vector<double> passThroughVector(const std::vector<double>& v, double t) override;
  std::vector<double> computeJointTorque(const std::vector<double>& q,
                                         const std::vector<double>& qd,
                                         const std::vector<double>& qdd, double t) override;
  std::vector<double> getJointTorque() override;

  // False when initDynamicsPara refused the parameters (or was never called): the model is inert.
  bool isReady() const { return ready_; }
  const Eigen::VectorXd& frictionTorque() const { return friction_torque_; }

 private:
  bool validate(const RobotPara& para) const;
  void computeFrictionTorque();

  int n_dof_ = 0;
  int rne_joint_count_ = 0;
  std::vector<double> kinematic_para_;
  std::vector<double> inertial_para_;
  std::vector<double> friction_para_;
  RneModel spare_model_a_;
  RneModel spare_model_b_;
  RneModel link_model_;
  RneModel rne_model_;
  int friction_joint_count_ = kFrictionJoints;
  Eigen::VectorXd friction_coefficients_;
  Eigen::VectorXd friction_sign_;
  KalmanFilter kalman_filters_[4] = {KalmanFilter(1), KalmanFilter(1), KalmanFilter(1),
                                     KalmanFilter(1)};
  FirstOrderFilter unused_filter_;
  FirstOrderFilter position_filter_;
  FirstOrderFilter velocity_filter_;
  FirstOrderFilter acceleration_filter_;
  MovingAverageFilter moving_average_filters_[4] = {
      MovingAverageFilter(5, 10), MovingAverageFilter(5, 10), MovingAverageFilter(5, 10),
      MovingAverageFilter(5, 10)};
  double time_ = 0.0;
  Eigen::VectorXd q_, qd_, qdd_;
  Eigen::VectorXd filtered_q_, filtered_qd_, filtered_qdd_;
  Eigen::VectorXd friction_velocity_;
  Eigen::VectorXd friction_torque_;
  Eigen::VectorXd total_torque_;
  Eigen::VectorXd rigid_body_torque_;
  RneWorkspace workspace_;
  bool ready_ = false;
  bool computed_ = false;
};
