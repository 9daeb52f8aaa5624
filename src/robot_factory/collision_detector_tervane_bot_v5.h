#pragma once

#include <Eigen/Dense>

#include <memory>
#include <mutex>
#include <vector>

#include "collision_detector_interface.h"
#include "first_order_filter.h"
#include "kalman_filter.h"
#include "moving_average_filter.h"

// Collision and drag detection of the Tervane arm. Compares the filtered measured joint torque
// with the model torque against per-joint bands, and turns the out-of-band part into compliant
// motion (drag following and contact admittance). Built for five or more joints; the fourth and
// fifth joints are monitored on the measured torque alone and are never dragged.
//
// One mutex serialises every operation: sensitivity commands arrive on command-node threads
// while the control thread detects.
class CollisionDetectorTervaneBotV5 : public CollisionDetectorInterface {
 public:
  static constexpr int kMinJoints = 5;
  static constexpr std::size_t kSignalBoundValues = 15;  // fixed indices 10..14 are read
  static constexpr double kControlPeriod = 0.005;
  static constexpr double kAdmittanceStep = 0.01;

  CollisionDetectorTervaneBotV5();

  void setCollisionSensitivity(const std::vector<double>& cmd) override;
  std::vector<double> getCollisionData() override;
  void initCollisionPara(std::shared_ptr<RobotPara> para) override;
  int detectCollision(const std::vector<double>& dynamic_torque,
                      const std::vector<double>& joint_torque, const std::vector<double>& q,
                      const std::vector<double>& qd, const std::vector<double>& qdd,
                      double t) override;
  std::vector<double> estimateExternalTorque(const std::vector<double>& dynamic_torque,
                                             const std::vector<double>& joint_torque,
                                             const std::vector<double>& q,
                                             const std::vector<double>& qd,
                                             const std::vector<double>& qdd, double t) override;
  std::vector<double> detectDragging(const std::vector<double>& dynamic_torque,
                                     const std::vector<double>& joint_torque,
                                     const std::vector<double>& q, const std::vector<double>& qd,
                                     const std::vector<double>& qdd, double t) override;
  std::vector<double> calAdmittanceOutput(bool reset) override;
  int checkThreshold(const std::vector<double>& a, const std::vector<double>& b) override;

  // Bound factor of a sensitivity level: higher level, narrower band.
  double sensitivityLevelToFactor(double level);

  // Read-outs for diagnostics and tests.
  bool isReady() const { return ready_; }
  bool isDragReady() const { return drag_ready_; }
  bool isAdmittanceReady() const { return admittance_ready_; }
  std::vector<double> lowerFactors();
  std::vector<double> upperFactors();
  std::vector<double> thresholds();
  int admittanceArmed();

 private:
  bool validateParameters(const RobotPara& para);
  void loadAdmittance(const std::vector<double>& ad);
  void applySensitivity(const std::vector<double>& cmd);
  double levelToFactor(double level) const;
  bool storeSignals(const std::vector<double>& dynamic_torque,
                    const std::vector<double>& joint_torque, const std::vector<double>& q,
                    const std::vector<double>& qd, const std::vector<double>& qdd, double t);

  std::mutex mutex_;
  bool ready_ = false;
  bool drag_ready_ = false;
  bool admittance_ready_ = false;
  bool detected_ = false;  // a detection has filled the band and position state

  int axis_num_ = 0;
  KalmanFilter kalman_filters_[4] = {KalmanFilter(1), KalmanFilter(1), KalmanFilter(1),
                                     KalmanFilter(1)};
  FirstOrderFilter torque_filter_;
  FirstOrderFilter position_filter_;
  FirstOrderFilter velocity_filter_;
  FirstOrderFilter acceleration_filter_;
  FirstOrderFilter unused_filter_;
  MovingAverageFilter moving_average_filters_[4] = {
      MovingAverageFilter(5, 10), MovingAverageFilter(5, 10), MovingAverageFilter(5, 10),
      MovingAverageFilter(5, 10)};
  double time_ = 0.0;
  Eigen::VectorXd dynamic_torque_, joint_torque_;
  Eigen::VectorXd q_, qd_, qdd_;
  Eigen::VectorXd filtered_torque_, filtered_q_, filtered_qd_, filtered_qdd_;
  Eigen::VectorXd torque_residual_;
  Eigen::MatrixXd m2j_transpose_, m2j_inverse_, m2j_matrix_;
  Eigen::VectorXd mapped_dynamic_torque_, mapped_torque_, mapped_residual_;
  Eigen::VectorXd motor_positions_;
  Eigen::VectorXd drag_positions_;
  Eigen::VectorXd followed_positions_;
  Eigen::VectorXd monitored_torque_;
  Eigen::VectorXd collision_joints_;
  int collision_flag_ = 0;
  Eigen::VectorXd band_excess_;
  double default_level_value_ = 0.0;
  Eigen::VectorXd lower_bounds_, upper_bounds_;
  double level0_value_ = 0.0;
  double level2_value_ = 1.0;
  double band_scale_ = 0.0;
  Eigen::VectorXd lower_factors_, upper_factors_;
  Eigen::Vector3d thresholds_ = Eigen::Vector3d::Zero();
  Eigen::VectorXd drag_velocity_;
  Eigen::VectorXd drag_damping_, drag_mass_, rest_damping_, rest_mass_;
  double drag_velocity_limit_ = 100.0;
  double drag_acceleration_limit_ = 800.0;
  double admittance_acceleration_limit_ = 600.0;
  int admittance_armed_ = 0;
  Eigen::VectorXd admittance_coefficients_;
  Eigen::VectorXd admittance_velocity_, admittance_acceleration_;
  Eigen::VectorXd admittance_output_;
  int threshold_flag_ = 0;
  Eigen::Vector3d threshold_input_a_ = Eigen::Vector3d::Zero();
  Eigen::Vector3d threshold_input_b_ = Eigen::Vector3d::Zero();
  Eigen::Vector3d threshold_difference_ = Eigen::Vector3d::Zero();
};
