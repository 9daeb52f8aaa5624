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

  // An output that takes no velocity commands (the simulator): the record starts from these
  // joints at once.
  void takeFromArm(const std::vector<double>& joints);
  // Position control takes over from something else (velocity commands, motors switched on,
  // homing, an outage): each motor's record is taken from its own reading (joints, speeds) once
  // it owes no velocity and rests. Until then its take-over is pending and no position is
  // written to any motor (they are all written at once). A take-over already pending goes on
  // where it is: restarting it would keep its time limit from ever running out. With `hold`,
  // the cycle that takes a motor also writes it its reading, so none is left on a velocity
  // command (a zero one drifts); a hold the motor missed leaves its take-over pending.
  void takeFromArm(const std::vector<double>& joints, const std::vector<double>& speeds,
                   bool hold);
  // Axis i's take-over starts (its motor switched on), unless one is pending already; the loop
  // takes it with takePendingAxis.
  void beginTakeOver(std::size_t i);
  // A pending take-over of axis i, tried again with a fresh reading (every joint's, as the
  // motors read them); true when it was taken.
  bool takePendingAxis(std::size_t i, const std::vector<double>& joints, double speed, bool hold);
  // The first axis whose take-over is pending, -1 when none is.
  int pendingAxis() const;
  // Some motor is on a velocity other than zero, or missed the last velocity written to it.
  bool owesAnyVelocity() const;
  bool takeOverPending(std::size_t i) const { return pending_[i] != 0; }
  // The first axis whose record was never taken from its own reading, -1 when none is.
  int untakenAxis() const;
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
  // Admits targets for an output that takes them all (the simulator) and records them as
  // written; false when refused.
  bool admitAsWritten(std::vector<double>& targets);
  // Joint velocities, each limited to max_joint_vel and to what lets the joint come to rest at
  // its limit from `positions` (the measured joints). Result as writePositions.
  int writeVelocities(const std::vector<double>& velocities, const std::vector<double>& positions);
  // Slows any joint whose last written velocity now heads too fast for its limit; never speeds
  // one up. Writes only when something changes; result as writePositions.
  int keepVelocitiesInsideLimits(const std::vector<double>& positions);
  // Zero velocity to every motor.
  int stopVelocities();

  // The joint values the motors were last written (taken from the arm at a takeover; stale for
  // an axis whose take-over is pending).
  const std::vector<double>& written() const { return written_joints_; }
  // The written values as they were when the present cycle began.
  const std::vector<double>& cycleStart() const { return cycle_start_; }
  // Whether axis i did not take the last position written (its motor failed).
  bool missedLastWrite(std::size_t i) const { return missed_[i]; }

 private:
  bool allFinite(const std::vector<double>& values);
  // A velocity is commanded to axis i, or the last one it was sent it missed.
  bool owesVelocity(std::size_t i) const {
    return velocity_missed_[i] != 0 || sent_velocities_[i] != 0.0;
  }
  bool refuseWhileTakingOver();
  // True when the motor took the hold.
  bool writeHold(std::size_t i, const std::vector<double>& joints);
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
  // Joint velocities last written (asked for, whether or not the motor took them).
  std::vector<double> sent_velocities_;
  // Per axis: the motor missed the last velocity written to it.
  std::vector<char> velocity_missed_;
  // Per axis: its record waits to be taken from the arm; cycles it has waited owing nothing.
  std::vector<char> pending_;
  std::vector<int> settle_cycles_;
  // Per axis: its record was taken from its own reading at least once. Until then the record
  // holds zeros no motor ever read, and no position is written from it.
  std::vector<char> taken_;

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
  bool pending_reported_ = false;
};
