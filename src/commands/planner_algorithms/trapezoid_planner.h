#pragma once

#include "trajectory_interface.h"
#include "trapezoid_para.h"

// Trapezoid velocity profile for one axis: accelerate, cruise, decelerate. A move too short to
// reach the velocity limit becomes a triangle. Several axes are synchronised by re-timing each to
// the phase durations of the slowest (rePlan).
class TrapezoidPlanner : public TrajectoryInterface {
 public:
  TrapezoidPlanner() = default;
  explicit TrapezoidPlanner(int replan_flag) : TrajectoryInterface(replan_flag) {}

  // 0 on success; -1 for a non-finite value, a non-positive limit (vmax, aa, -ad) or |v0|, |v1|
  // above vmax; -2 when v0/v1 cannot be met over the distance. A failure keeps the old timing.
  int plan() override;
  double getPosition(int* arrive_flag, double t) const override;
  void setPara(const void* para) override;  // a TrapezoidPara; null is ignored
  void* getPara() override { return &para_; }
  // Adopts Ta, Tv, Td, Tall of another axis's TrapezoidTimePara and picks the cruise velocity
  // that still ends exactly at q1. -1 for a null or unusable record (own timing unchanged).
  int rePlan(const void* time_para) override;
  double getMotionTime() const override { return time_para_.Tall; }
  void* getTimePara() override { return &time_para_; }
  int getStartAndGoal(double* start, double* goal) const override;

  double getGoal() const { return para_.q1; }
  const TrapezoidTimePara& timePara() const { return time_para_; }

  // True when cruising at v covers no more than the distance h, in its direction.
  static bool canReachVelocity(double v0, double v1, double v, double aa, double ad, double h);
  // True when the change from v0 to v1 at rate aa fits within the distance h, in its direction.
  static bool canChangeVelocityWithin(double v0, double v1, double aa, double h);

 private:
  static bool inputsUsable(const TrapezoidPara& p);
  static bool timingFinite(const TrapezoidTimePara& tp);
  // Ta, Pa, Td, Pd for cruise velocity v.
  static void fillRampPhases(const TrapezoidPara& p, double v, TrapezoidTimePara* tp);
  static double peakVelocity(const TrapezoidPara& p, double h);
  static TrapezoidTimePara zeroDistanceTiming();
  void printPlanInputs(bool arrive_max_v_flag, double h) const;

  TrapezoidPara para_;
  TrapezoidTimePara time_para_;
};
