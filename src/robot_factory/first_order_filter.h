#pragma once

#include <Eigen/Dense>

// First-order (exponential) smoother: each step moves the output the gain's fraction of the way
// from the previous output towards the input. The first step returns its input.
class FirstOrderFilter {
 public:
  static constexpr int kDefaultDimension = 5;
  static constexpr double kDefaultGain = 0.2;

  explicit FirstOrderFilter(int dimension = kDefaultDimension);

  // One step. An input whose length differs from the filter's dimension is returned unchanged
  // and leaves the state alone.
  Eigen::VectorXd filter(const Eigen::VectorXd& x);
  // Writes one step into out without allocating; out must already have the input's length
  // and must not be x.
  void filterInto(const Eigen::VectorXd& x, Eigen::VectorXd& out);

  // gain * I; the owner may change it between steps.
  void setDiagonalGain(double gain);
  int dimension() const { return static_cast<int>(state_.size()); }

  Eigen::MatrixXd gain_;
  bool first_ = true;
  Eigen::VectorXd state_;
};
