/*
 * Fits one quintic polynomial to each pair of neighbouring knots so that position, velocity and
 * acceleration match the recorded values at both ends, and evaluates them in the absolute time of
 * the motion. plan checks the record, setupSpline copies the knot times and positions, and
 * getspline solves one 6x6 system per segment in order, storing its coefficients. getPosition
 * needs a coefficient set for every segment and otherwise holds the first position. Its end time
 * and goal come from motion_time_ and goal_, set by setPara or the setters, not from the knots.
 */
#include "quintic_planner.h"

#include <Eigen/Dense>
#include <cmath>
#include <iostream>

#include "logger.h"

namespace {

using Matrix6 = Eigen::Matrix<double, 6, 6>;
using Vector6 = Eigen::Matrix<double, 6, 1>;

// Position, velocity and acceleration rows of the polynomial at time t.
void fillKnotRows(double t, int row, Matrix6* a) {
  // Rows row..row+2 state the position, first and second derivative of c5*t^5+...+c0 at t, in the
  // same coefficient order as Coefficients.
  const double t2 = t * t, t3 = t2 * t, t4 = t3 * t, t5 = t4 * t;
  a->row(row) << t5, t4, t3, t2, t, 1.0;
  a->row(row + 1) << 5.0 * t4, 4.0 * t3, 3.0 * t2, 2.0 * t, 1.0, 0.0;
  a->row(row + 2) << 20.0 * t3, 12.0 * t2, 6.0 * t, 2.0, 0.0, 0.0;
}

bool allFinite(const std::vector<double>& values) {
  for (double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

}  // namespace

void QuinticPlanner::setPara(const void* para) {
  if (para == nullptr) return;
  para_ = *static_cast<const QuinticSplinePara*>(para);
  knot_num_ = static_cast<int>(para_.times.size());
  motion_time_ = para_.times.empty() ? 0.0 : para_.times.back();
  goal_ = para_.positions.empty() ? 0.0 : para_.positions.back();
}

bool QuinticPlanner::recordUsable(const QuinticSplinePara& para) {
  const size_t n = para.times.size();
  return n >= 2 && para.positions.size() == n && para.velocities.size() == n &&
         para.accelerations.size() == n && allFinite(para.times) && allFinite(para.positions) &&
         allFinite(para.velocities) && allFinite(para.accelerations);
}

int QuinticPlanner::plan() {
  // Clearing first means a refused record leaves no spline from an earlier plan behind.
  clearSpline();
  if (!recordUsable(para_)) {
    std::cout << "QuinticPlanner::plan refused: needs at least 2 finite knots with all values."
              << '\n';
    return -1;
  }
  const int solved = setupSpline(para_.times.data(), para_.positions.data(),
                                 static_cast<int>(para_.times.size()));
  std::cout << "QuinticPlanner::plan finish!\n";
  if (solved != 1) {
    clearSpline();
    return -1;
  }
  return 0;
}

int QuinticPlanner::setupSpline(const double* x, const double* y, int n) {
  if (x == nullptr || y == nullptr || n < 2) return 0;
  x_.assign(x, x + n);
  y_.assign(y, y + n);
  spline_num_ = n;
  coefficients_.clear();
  return getspline();
}

int QuinticPlanner::getspline() {
  // Knot values beyond the stored record cannot be solved for.
  if (static_cast<size_t>(spline_num_) > para_.velocities.size() ||
      static_cast<size_t>(spline_num_) > para_.accelerations.size()) {
    return 0;
  }
  // On a failure, segments solved so far stay in coefficients_; plan clears them, and getPosition
  // refuses a partial set.
  coefficients_.reserve(spline_num_ - 1);
  for (int i = 0; i + 1 < spline_num_; ++i) {
    const double t0 = x_[i], t1 = x_[i + 1];
    // Equal times pass this test but make both halves of the matrix identical, and the singular
    // value test below then refuses the segment.
    if (t1 < t0) {
      LOG_INFO("the end time is before the start time!!");
      return 0;
    }
    Matrix6 a;
    fillKnotRows(t0, 0, &a);
    fillKnotRows(t1, 3, &a);
    Vector6 b;
    b << y_[i], para_.velocities[i], para_.accelerations[i], y_[i + 1], para_.velocities[i + 1],
        para_.accelerations[i + 1];
    // The SVD gives both the invertibility test and the inverse; any singular value below 1e-10
    // counts as not invertible.
    const Eigen::JacobiSVD<Matrix6> svd(a, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Vector6 sigma = svd.singularValues();
    if ((sigma.array() < 1e-10).any()) {
      LOG_INFO("The quintic spline planner failed! (Matrix is close to singular or not invertible.)");
      return 0;
    }
    // c = V * Sigma^-1 * U^T * b, which is the inverse of a applied to b once every singular value
    // has passed.
    const Vector6 c = svd.matrixV() * sigma.cwiseInverse().asDiagonal() * svd.matrixU().transpose() * b;
    coefficients_.push_back({c(0), c(1), c(2), c(3), c(4), c(5)});
  }
  return 1;
}

void QuinticPlanner::clearSpline() {
  x_.clear();
  y_.clear();
  coefficients_.clear();
  spline_num_ = 0;
}

void QuinticPlanner::freeSpline() {
  clearSpline();
  x_.shrink_to_fit();
  y_.shrink_to_fit();
  coefficients_.shrink_to_fit();
}

double QuinticPlanner::getPosition(int* arrive_flag, double t) const {
  if (arrive_flag != nullptr) *arrive_flag = 0;
  // Without solved segments there is no motion to follow: hold the start.
  if (spline_num_ < 2 || coefficients_.size() + 1 < static_cast<size_t>(spline_num_)) {
    return para_.positions.empty() ? 0.0 : para_.positions.front();
  }
  // The end is motion_time_, not the last knot time, so setMotionTime moves the point at which the
  // goal is returned.
  if (t > motion_time_) {
    if (arrive_flag != nullptr) *arrive_flag = 1;
    return goal_;
  }
  if (std::isnan(t)) t = x_[0];
  int lo = 0;
  int hi = spline_num_ - 1;
  // The binary search picks segment lo with x_[lo] <= t; a t before the first knot uses segment 0.
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (t < x_[mid]) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  const Coefficients& c = coefficients_[lo];
  // Horner's rule on c5..c0.
  return ((((c[0] * t + c[1]) * t + c[2]) * t + c[3]) * t + c[4]) * t + c[5];
}

int QuinticPlanner::getStartAndGoal(double* start, double* goal) const {
  if (para_.positions.empty()) {
    std::cout << "get start and goal error.\n";
    return -1;
  }
  if (start != nullptr) *start = para_.positions.front();
  if (goal != nullptr) *goal = goal_;
  return 0;
}
