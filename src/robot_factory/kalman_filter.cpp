/*
 * Builds a Kalman record of the given dimension: identity transition, observation and covariance,
 * process noise 0.01 I, measurement noise 10 I, and zero state. A negative dimension gives empty
 * matrices while dimension_ keeps the value passed in.
 */
#include "kalman_filter.h"

#include <algorithm>

namespace {
Eigen::MatrixXd scaledIdentity(int n, double s) { return s * Eigen::MatrixXd::Identity(n, n); }
}  // namespace

KalmanFilter::KalmanFilter(int dimension)
    : dimension_(dimension),
      transition_(scaledIdentity(std::max(dimension, 0), 1.0)),
      process_noise_(scaledIdentity(std::max(dimension, 0), 0.01)),
      measurement_noise_(scaledIdentity(std::max(dimension, 0), 10.0)),
      covariance_(scaledIdentity(std::max(dimension, 0), 1.0)),
      state_(Eigen::VectorXd::Zero(std::max(dimension, 0))),
      observation_(scaledIdentity(std::max(dimension, 0), 1.0)) {}
