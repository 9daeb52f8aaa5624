#pragma once

#include <vector>

// Relative slack of every max_joint_vel check (plan acceptance, the loop's steps, the guard
// below), one value so they agree: a plan at the limit reaches it itself, and rounding must not
// make that an excess.
constexpr double kVelocityLimitTolerance = 1e-9;

// The last check before joint targets reach the motors: a target that is not a finite number is
// refused whole, and every position step is clipped to the axis's max_joint_vel over one period.
// A step is measured both from the last target sent and from the targets held when the present
// control cycle began, so several writes within one cycle (joystick samples arriving together)
// still move no axis further than one period allows.
class JointTargetGuard {
 public:
  JointTargetGuard(std::vector<double> max_joint_vel, double period);

  // The motors hold these positions now (motors just enabled, homed, driven by velocity, back
  // from an outage): later steps are measured from here.
  void resetTo(const std::vector<double>& positions);
  // A new control cycle begins.
  void beginCycle();
  // Clips targets in place (the first axis_num values); false, with nothing recorded, when a
  // value is not finite. Logs the first clip of a run of clipped writes.
  bool admitPositions(std::vector<double>& targets);
  // The targets last let through (or reset to); false, out untouched, before there were any.
  bool lastSent(std::vector<double>* out) const;
  // Velocities are clamped by the robot; here they need only be finite numbers.
  bool admitVelocities(const std::vector<double>& velocities);

 private:
  bool allFinite(const std::vector<double>& values);

  std::vector<double> max_step_;
  std::vector<double> last_sent_;
  std::vector<double> cycle_start_;
  bool seeded_ = false;
  bool clip_reported_ = false;
  bool refusal_reported_ = false;
};
