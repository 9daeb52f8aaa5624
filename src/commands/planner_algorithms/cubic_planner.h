#pragma once

#include <vector>

#include "trajectory_interface.h"

// Knots of a cubic spline move: one position per knot time.
struct CubicSplinePara {
  std::vector<double> positions;
  std::vector<double> times;  // seconds since the start of the motion, strictly increasing
};

// Cubic spline through every knot, at rest at the first and the last knot. Never re-timed: each
// axis follows its own knot times.
class CubicPlanner : public TrajectoryInterface {
 public:
  CubicPlanner() = default;
  explicit CubicPlanner(int replan_flag) : TrajectoryInterface(replan_flag) {}

  void setPara(const void* para) override;  // a CubicSplinePara; null is ignored
  void* getPara() override { return &para_; }
  // 0 when the spline was built; -1 for fewer than 3 knots, positions and times of different
  // lengths, a non-finite knot or knot times that do not strictly increase.
  int plan() override;
  double getPosition(int* arrive_flag, double t) const override;
  double getMotionTime() const override { return motion_time_; }
  int getStartAndGoal(double* start, double* goal) const override;

  // Builds the spline through n knots. type 0: a and b are the first derivatives at the ends;
  // type 1: the second derivatives. 1 when built, 0 when refused (missing knots, n < 3, type > 1).
  int setupSpline(const double* x, const double* y, int n, int type, double a, double b);
  // Recomputes the second derivatives of the current knots; 0 for a type above 1.
  int solveSpline(int type, double a, double b);
  void clearSpline();  // forgets the spline
  void freeSpline();   // forgets it and returns its memory
  double getGoal() const { return goal_; }

 private:
  static bool knotsUsable(const CubicSplinePara& para);
  double evaluate(double t) const;

  CubicSplinePara para_;
  int knot_num_ = 0;
  double motion_time_ = 0.0;
  double goal_ = 0.0;
  std::vector<double> x_;  // spline knot times
  std::vector<double> y_;  // spline knot positions
  std::vector<double> m_;  // second derivative at each knot
  int spline_num_ = 0;
  double start_condition_ = 0.0;
  double end_condition_ = 0.0;
};
