#pragma once

#include <Eigen/Dense>

// Scalar-or-vector Kalman filter record. The owners keep it but never step it yet.
class KalmanFilter {
 public:
  explicit KalmanFilter(int dimension);

  int dimension_;
  Eigen::MatrixXd transition_;         // I
  Eigen::MatrixXd process_noise_;      // 0.01 I
  Eigen::MatrixXd measurement_noise_;  // 10 I
  Eigen::MatrixXd covariance_;         // I
  Eigen::VectorXd state_;              // zeros
  Eigen::MatrixXd observation_;        // I
  bool first_ = true;
};
