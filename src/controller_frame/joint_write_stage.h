#pragma once

#include <memory>
#include <vector>

class Robot;

// Relative slack of every max_joint_vel check (plan acceptance, the loop's steps, the write
// stage below), one value so they agree: a plan at the limit reaches it itself, and rounding
// must not make that an excess.
constexpr double kVelocityLimitTolerance = 1e-9;

// The last step before every joint target reaches a motor, in this order: clamp to the joint
// limits, clip the step against the value last written to that motor (max_joint_vel over one
// period), refuse a non-finite value, write. Every motor is written even when one fails, and
// what each motor took is recorded: plans, braking and the reference start from that record,
// never from a value no motor got.
//
// A step is clipped both from the last value written and from the value held when the present
// control cycle began, so several writes within one cycle (joystick samples arriving together)
// still move no joint further than one period allows.
//
// Velocity writes keep every joint short of its limits: a joint heading for a limit is slowed
// so that it comes to rest there, decelerating no harder than its emergency_stop_acc.
//
// Not thread-safe: the interpolator uses it under its state lock.
class JointWriteStage {
 public:
  JointWriteStage(std::shared_ptr<Robot> robot, double period);

  // Position control takes over from something else: the arm holds these joints now, and the
  // record starts from them.
  void takeFromArm(const std::vector<double>& joints);
  // A new control cycle begins.
  void beginCycle();

  // Clamps each joint to its limits, in place (the first axis_num values).
  void clampToLimits(std::vector<double>& joints) const;
  // Clamps and clips targets in place; false, with nothing changed after the finiteness check,
  // when a value is not finite. Logs the first clip of a run of clipped writes.
  bool admit(std::vector<double>& targets);
  // Admits and writes positions (and velocities, sent as they are but finite). targets become
  // what was asked of the motors. 0 when every motor took its target; -1 refused; otherwise the
  // first failing motor's code.
  int writePositions(std::vector<double>& targets);
  int writePositionVelocity(std::vector<double>& targets, const std::vector<double>& velocities);
  // Joint velocities, each limited to max_joint_vel and to what lets the joint come to rest at
  // its limit from `positions` (the measured joints). Result as writePositions.
  int writeVelocities(const std::vector<double>& velocities, const std::vector<double>& positions);
  // Slows any joint whose last written velocity now heads too fast for its limit; never speeds
  // one up. Writes only when something changes; result as writePositions.
  int keepVelocitiesInsideLimits(const std::vector<double>& positions);
  // Zero velocity to every motor.
  int stopVelocities();

  // The joint values the motors were last written (taken from the arm at a takeover).
  const std::vector<double>& written() const { return written_joints_; }
  // The written values as they were when the present cycle began.
  const std::vector<double>& cycleStart() const { return cycle_start_; }
  // Whether axis i did not take the last position written (its motor failed).
  bool missedLastWrite(std::size_t i) const { return missed_[i]; }

 private:
  bool allFinite(const std::vector<double>& values);
  void clip(std::vector<double>& targets);
  int write(const std::vector<double>& targets, const std::vector<double>* velocities);
  int writeLimitedVelocities();
  // The fastest velocity, in the direction of sign, that still lets a joint at position come to
  // rest at its limit.
  double velocityBound(std::size_t i, double position, double sign) const;

  std::shared_ptr<Robot> robot_;
  std::size_t axes_ = 0;
  double period_ = 0.0;
  std::vector<double> min_pos_;
  std::vector<double> max_pos_;
  std::vector<double> max_vel_;
  std::vector<double> max_step_;
  std::vector<double> stop_acc_;

  std::vector<double> written_joints_;
  std::vector<double> written_motors_;
  std::vector<double> cycle_start_;
  std::vector<char> missed_;
  // Joint velocities last written; NaN where unknown (a motor failed), so they are written again.
  std::vector<double> sent_velocities_;

  // Scratch, sized once: a cycle allocates nothing.
  std::vector<double> motor_targets_;
  std::vector<double> motor_velocities_;
  std::vector<double> joint_buf_;
  std::vector<double> velocity_buf_;
  std::vector<int> results_;

  bool velocity_write_failed_ = false;
  bool seeded_ = false;
  bool clip_reported_ = false;
  bool refusal_reported_ = false;
};
