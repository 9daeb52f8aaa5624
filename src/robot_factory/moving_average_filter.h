#pragma once

#include <Eigen/Dense>

#include <deque>

// Moving-average record over a window of samples. The owners keep it but never step it yet.
class MovingAverageFilter {
 public:
  MovingAverageFilter(int dimension, int window_length);

  int dimension_;
  int window_length_;
  std::deque<Eigen::VectorXd> samples_;
  Eigen::VectorXd sum_;
};
