#pragma once

// A single-axis trajectory: planned once on a command-node thread, then evaluated every control
// cycle by the interpolation thread. Evaluation (getPosition, getStartAndGoal, getMotionTime)
// only reads, allocates nothing and prints nothing.
class TrajectoryInterface {
 public:
  TrajectoryInterface() = default;
  explicit TrajectoryInterface(int replan_flag) : replan_flag_(replan_flag) {}
  virtual ~TrajectoryInterface() = default;

  TrajectoryInterface(const TrajectoryInterface&) = delete;
  TrajectoryInterface& operator=(const TrajectoryInterface&) = delete;

  // 0 on success, a negative code when the parameters cannot be planned.
  virtual int plan() = 0;
  // Position at t seconds after the start; *arrive_flag becomes 1 once the axis counts as arrived.
  virtual double getPosition(int* arrive_flag, double t) const = 0;
  // Copies the planner's own parameter record (TrapezoidPara, CubicSplinePara, QuinticSplinePara).
  virtual void setPara(const void* para) = 0;
  virtual void* getPara() = 0;
  // Re-times a planned motion to another axis's timing record; planners without timing ignore it.
  virtual int rePlan(const void* /*time_para*/) { return 0; }
  virtual double getMotionTime() const = 0;
  // The record to hand to the other axes' rePlan, or null for planners that cannot be re-timed.
  virtual void* getTimePara() { return nullptr; }
  virtual int getStartAndGoal(double* start, double* goal) const = 0;

  // Only the first axis's flag counts: non-zero re-times every axis to the slowest one.
  int replanFlag() const { return replan_flag_; }

 protected:
  int replan_flag_ = 0;
};
