#pragma once

#include <array>
#include <vector>

#include "trajectory_interface.h"

// Knots of a quintic spline move: position, velocity and acceleration at each knot time.
struct QuinticSplinePara {
  std::vector<double> positions;
  std::vector<double> velocities;
  std::vector<double> accelerations;
  std::vector<double> times;  // seconds since the start of the motion, increasing
};

// One fifth-degree polynomial per pair of neighbouring knots, in the absolute time of the motion,
// meeting position, velocity and acceleration at both knots. Never re-timed.
class QuinticPlanner : public TrajectoryInterface {
 public:
  // c5, c4, c3, c2, c1, c0 of c5*t^5 + ... + c0.
  using Coefficients = std::array<double, 6>;

  QuinticPlanner() = default;
  explicit QuinticPlanner(int replan_flag) : TrajectoryInterface(replan_flag) {}

  void setPara(const void* para) override;  // a QuinticSplinePara; null is ignored
  void* getPara() override { return &para_; }
  // 0 when every segment was solved; -1 for fewer than 2 knots, vectors of different lengths,
  // non-finite values, a time before its predecessor or a singular segment (equal times).
  int plan() override;
  double getPosition(int* arrive_flag, double t) const override;
  double getMotionTime() const override { return motion_time_; }
  int getStartAndGoal(double* start, double* goal) const override;

  // Builds the spline on explicit knots; velocities and accelerations come from the stored record.
  // 0 when refused (missing knots), else the segment solver's result (1 solved, 0 failed).
  int setupSpline(const double* x, const double* y, int n);
  void clearSpline();
  void freeSpline();
  double getGoal() const { return goal_; }
  void setMotionTime(double motion_time) { motion_time_ = motion_time; }
  void setGoal(double goal) { goal_ = goal; }

 private:
  static bool recordUsable(const QuinticSplinePara& para);
  // Solves every segment in order; stops at the first failure. 1 when all were solved.
  int getspline();

  QuinticSplinePara para_;
  int knot_num_ = 0;
  double motion_time_ = 0.0;
  double goal_ = 0.0;
  std::vector<double> x_;  // spline knot times
  std::vector<double> y_;  // spline knot positions
  int spline_num_ = 0;
  std::vector<Coefficients> coefficients_;
};
