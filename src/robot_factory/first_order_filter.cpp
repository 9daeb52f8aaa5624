/*
 * Implements the exponential smoother as out = state + G(x - state), with G initialised to 0.2
 * times the identity, and a negative dimension clamped to 0.
 */
#include "first_order_filter.h"

#include <algorithm>

FirstOrderFilter::FirstOrderFilter(int dimension)
    : gain_(kDefaultGain * Eigen::MatrixXd::Identity(std::max(dimension, 0), std::max(dimension, 0))),
      state_(Eigen::VectorXd::Zero(std::max(dimension, 0))) {}

Eigen::VectorXd FirstOrderFilter::filter(const Eigen::VectorXd& x) {
  Eigen::VectorXd out(x.size());
  filterInto(x, out);
  return out;
}

// Example with gain 0.2, state 0 and input 1: the output is 0.2, and the next input 1 gives 0.36.
// When out has the wrong size, it is left untouched.
void FirstOrderFilter::filterInto(const Eigen::VectorXd& x, Eigen::VectorXd& out) {
  if (x.size() != state_.size() || out.size() != x.size()) {
    if (out.size() == x.size()) out = x;
    return;
  }
  if (first_) {
    state_ = x;
    first_ = false;
  }
  out.noalias() = gain_ * (x - state_);
  out += state_;
  state_ = out;
}

void FirstOrderFilter::setDiagonalGain(double gain) {
  gain_.setZero();
  gain_.diagonal().setConstant(gain);
}
