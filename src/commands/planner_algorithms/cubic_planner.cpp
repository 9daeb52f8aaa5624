/*
 * Builds a cubic spline through knot times and positions and evaluates it over time. setPara
 * copies the record and takes the motion time and goal from its last knot. plan checks the record
 * and calls setupSpline, which copies the knots into x_ and y_. solveSpline then fills m_ with the
 * second derivative at each knot through the tridiagonal solver. getPosition reads x_, y_ and m_
 * through evaluate, so a successful plan must come first; a refused plan clears them, and
 * getPosition then holds the first position.
 */
#include "cubic_planner.h"

#include <cmath>
#include <iostream>

namespace {

// Solves rows first..last of mu[i]*M[i-1] + 2*M[i] + lambda[i]*M[i+1] = d[i], where the first row
// has no M[first-1] term and the last no M[last+1] term.
void solveTridiagonal(const std::vector<double>& mu, const std::vector<double>& lambda,
                      const std::vector<double>& d, int first, int last, std::vector<double>* m) {
  // Forward sweep of the Thomas algorithm: after scaling each row's diagonal to 1 and removing its
  // sub-diagonal term, c[i] holds the remaining super-diagonal coefficient and e[i] the right
  // side; only indices first..last are used.
  std::vector<double> c(d.size(), 0.0);
  std::vector<double> e(d.size(), 0.0);
  c[first] = lambda[first] / 2.0;
  e[first] = d[first] / 2.0;
  for (int i = first + 1; i <= last; ++i) {
    // The diagonal is always 2, and pivot is what is left of it after subtracting mu[i] times the
    // eliminated previous row.
    const double pivot = 2.0 - mu[i] * c[i - 1];
    c[i] = lambda[i] / pivot;
    e[i] = (d[i] - e[i - 1] * mu[i]) / pivot;
  }
  (*m)[last] = e[last];
  for (int i = last - 1; i >= first; --i) (*m)[i] = e[i] - c[i] * (*m)[i + 1];
}

}  // namespace

void CubicPlanner::setPara(const void* para) {
  if (para == nullptr) return;
  para_ = *static_cast<const CubicSplinePara*>(para);
  knot_num_ = static_cast<int>(para_.times.size());
  motion_time_ = para_.times.empty() ? 0.0 : para_.times.back();
  goal_ = para_.positions.empty() ? 0.0 : para_.positions.back();
}

bool CubicPlanner::knotsUsable(const CubicSplinePara& para) {
  for (double p : para.positions) {
    if (!std::isfinite(p)) return false;
  }
  // The count of times is not compared with the count of positions here; plan does that before
  // calling this.
  for (size_t i = 0; i < para.times.size(); ++i) {
    if (!std::isfinite(para.times[i])) return false;
    // A repeated time gives a zero interval and a division by zero.
    if (i > 0 && !(para.times[i] > para.times[i - 1])) return false;
  }
  return true;
}

int CubicPlanner::plan() {
  if (para_.positions.size() != para_.times.size()) {
    std::cout << "CubicPlanner::plan refused: positions and times differ in length.\n";
    clearSpline();
    return -1;
  }
  if (!knotsUsable(para_)) {
    std::cout << "CubicPlanner::plan refused: knots must be finite with increasing times."
              << '\n';
    clearSpline();
    return -1;
  }
  // Type 0 with both end slopes 0 clamps the curve at rest at the first and last knot. Fewer than
  // 3 knots make setupSpline return 0, and plan then returns -1.
  const int built = setupSpline(para_.times.data(), para_.positions.data(),
                                static_cast<int>(para_.times.size()), 0, 0.0, 0.0);
  std::cout << "CubicPlanner::plan finish!\n";
  if (built != 1) {
    clearSpline();
    return -1;
  }
  return 0;
}

int CubicPlanner::setupSpline(const double* x, const double* y, int n, int type, double a,
                              double b) {
  if (x == nullptr || y == nullptr || n < 3 || type < 0 || type > 1) return 0;
  // The knots are copied, so the caller's arrays need not outlive the spline.
  x_.assign(x, x + n);
  y_.assign(y, y + n);
  m_.assign(n, 0.0);
  spline_num_ = n;
  start_condition_ = a;
  end_condition_ = b;
  return solveSpline(type, a, b);
}

int CubicPlanner::solveSpline(int type, double a, double b) {
  if (type < 0 || type > 1 || spline_num_ < 3) return 0;
  const int n = spline_num_;
  // h[i] is the width and f[i] the slope of segment i; inner rows weight the neighbouring second
  // derivatives by mu and lambda, which sum to 1.
  std::vector<double> h(n - 1), f(n - 1), mu(n, 0.0), lambda(n, 0.0), d(n, 0.0);
  for (int i = 0; i < n - 1; ++i) {
    h[i] = x_[i + 1] - x_[i];
    f[i] = (y_[i + 1] - y_[i]) / h[i];
  }
  for (int i = 1; i < n - 1; ++i) {
    mu[i] = h[i - 1] / (h[i - 1] + h[i]);
    lambda[i] = h[i] / (h[i - 1] + h[i]);
    d[i] = 6.0 * (f[i] - f[i - 1]) / (h[i - 1] + h[i]);
  }
  // Example, x = 0,1,2, y = 0,1,0, a = b = 0: h = 1,1 and f = 1,-1 give the rows 2M0+M1 = 6,
  // 0.5M0+2M1+0.5M2 = -6 and M1+2M2 = 6, which solve to M = 6,-6,6.
  if (type == 0) {
    lambda[0] = 1.0;
    d[0] = 6.0 * (f[0] - a) / h[0];
    mu[n - 1] = 1.0;
    d[n - 1] = 6.0 * (b - f[n - 2]) / h[n - 2];
    solveTridiagonal(mu, lambda, d, 0, n - 1, &m_);
  } else {
    m_[0] = a;
    m_[n - 1] = b;
    d[1] -= mu[1] * a;
    d[n - 2] -= lambda[n - 2] * b;
    solveTridiagonal(mu, lambda, d, 1, n - 2, &m_);
  }
  start_condition_ = a;
  end_condition_ = b;
  return 1;
}

void CubicPlanner::clearSpline() {
  x_.clear();
  y_.clear();
  m_.clear();
  spline_num_ = 0;
}

void CubicPlanner::freeSpline() {
  clearSpline();
  x_.shrink_to_fit();
  y_.shrink_to_fit();
  m_.shrink_to_fit();
}

double CubicPlanner::evaluate(double t) const {
  int lo = 0;
  int hi = spline_num_ - 1;
  // The search keeps x_[lo] <= t < x_[hi] for t within the knots; a t before x_[0] ends with lo =
  // 0 and hi = 1 and uses the first segment's cubic.
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (t < x_[mid]) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  const double h = x_[hi] - x_[lo];
  // a and b weight the two end knots and sum to 1; at t = x_[lo] the result is y_[lo], because
  // both cubic terms vanish.
  const double a = (x_[hi] - t) / h;
  const double b = (t - x_[lo]) / h;
  return a * y_[lo] + b * y_[hi] + ((a * a * a - a) * m_[lo] + (b * b * b - b) * m_[hi]) * h * h / 6.0;
}

double CubicPlanner::getPosition(int* arrive_flag, double t) const {
  if (arrive_flag != nullptr) *arrive_flag = 0;
  // Without a built spline there is no motion to follow: hold the start.
  if (spline_num_ < 2) return para_.positions.empty() ? 0.0 : para_.positions.front();
  // Only a t past the last knot sets the flag; at exactly the last knot, evaluate returns y_[n-1]
  // with the flag still 0.
  if (t > x_[spline_num_ - 1]) {
    if (arrive_flag != nullptr) *arrive_flag = 1;
    return y_[spline_num_ - 1];
  }
  // NaN fails the comparison above, so it gets here and is mapped to the first knot.
  if (std::isnan(t)) t = x_[0];
  return evaluate(t);
}

int CubicPlanner::getStartAndGoal(double* start, double* goal) const {
  if (para_.positions.empty()) {
    std::cout << "get start and goal error.\n";
    return -1;
  }
  if (start != nullptr) *start = para_.positions.front();
  if (goal != nullptr) *goal = para_.positions.back();
  return 0;
}
