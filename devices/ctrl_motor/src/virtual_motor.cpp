/*
 * Simulates a motor in memory. Every call first checks online_ and returns kOffline when it is
 * false. The state is guarded by mutex_ and is brought up to the clock's time lazily by
 * advanceLocked on each call, so the position moves only when something reads or commands it.
 * Velocity mode integrates position over time, while position mode jumps to the target and reports
 * a velocity for kPositionHoldSeconds after each target.
 */
#include "virtual_motor.h"

#include <chrono>
#include <cmath>
#include <utility>

#include "motor_errors.h"

namespace {

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

VirtualMotor::VirtualMotor(unsigned id, bool online) : VirtualMotor(id, online, steadySeconds) {}

// A null clock falls back to the steady clock. stamp_ starts at construction, so the first advance
// integrates only from that moment.
VirtualMotor::VirtualMotor(unsigned id, bool online, Clock clock)
    : id_(id), online_(online), clock_(clock ? std::move(clock) : Clock(steadySeconds)) {
  stamp_ = clock_();
}

int VirtualMotor::initMotor() { return checkOnline(); }

int VirtualMotor::checkOnline() const { return online_ ? 0 : motor_error::kOffline; }

// For example, a velocity of 2 rad/s and 0.5 s since stamp_ add 1 rad. stamp_ moves on in every
// mode, so time spent disabled or in position mode is never integrated later.
void VirtualMotor::advanceLocked(double now) {
  if (enabled_ && mode_ == Mode::kVelocity) position_ += velocity_ * (now - stamp_);
  stamp_ = now;
}

// Stamps of -1 mean there is no target yet: velocityLocked then reports 0, and the next
// commandPosition counts as resting.
void VirtualMotor::standLocked() {
  mode_ = Mode::kPosition;
  velocity_ = 0.0;
  target_stamp_ = -1.0;
  difference_stamp_ = -1.0;
}

double VirtualMotor::velocityLocked(double now) const {
  if (!enabled_) return 0.0;
  if (mode_ == Mode::kVelocity) return velocity_;
  if (target_stamp_ < 0.0 || now - target_stamp_ > kPositionHoldSeconds) return 0.0;
  return velocity_;
}

// velocity == nullptr: a position-only target, whose velocity is the finite difference of the
// targets. Targets that come too close together are folded into the next difference, so a
// burst of calls cannot divide by a near-zero time.
int VirtualMotor::commandPosition(double position, const double* velocity) {
  if (const int offline = checkOnline(); offline != 0) return offline;
  if (!std::isfinite(position) || (velocity != nullptr && !std::isfinite(*velocity))) {
    return motor_error::kBadArgument;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // A disabled motor ignores the target yet still returns success.
  if (!enabled_) return 0;  // a disabled motor holds where it is
  const double now = clock_();
  advanceLocked(now);
  const double since = now - difference_stamp_;
  const bool resting = difference_stamp_ < 0.0 || since > kPositionHoldSeconds;
  if (velocity != nullptr) {
    velocity_ = *velocity;
  } else if (resting) {
    velocity_ = 0.0;
  } else if (since >= kMinDifferenceSeconds) {
    velocity_ = (position - difference_from_) / since;
  }
  // A target that comes too soon after the last one keeps the previous velocity and reference
  // point, so the next difference is taken over the longer span.
  if (velocity != nullptr || resting || since >= kMinDifferenceSeconds) {
    difference_from_ = position;
    difference_stamp_ = now;
  }
  mode_ = Mode::kPosition;
  position_ = position;
  target_stamp_ = now;
  return 0;
}

int VirtualMotor::setMotorPosition(double position) { return commandPosition(position, nullptr); }

int VirtualMotor::setMotorPosition(double position, double velocity) {
  return commandPosition(position, &velocity);
}

int VirtualMotor::setMotorPositionVelocityTorque(double position, double velocity, double torque) {
  // Torque is checked only while online, so an offline motor reports kOffline rather than
  // kBadArgument.
  if (online_ && !std::isfinite(torque)) return motor_error::kBadArgument;
  return commandPosition(position, &velocity);
}

int VirtualMotor::setMotorVelocity(double velocity) {
  if (const int offline = checkOnline(); offline != 0) return offline;
  if (!std::isfinite(velocity)) return motor_error::kBadArgument;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!enabled_) return 0;
  // Advancing first integrates the elapsed time under the old velocity before the new one takes
  // over.
  advanceLocked(clock_());
  mode_ = Mode::kVelocity;
  velocity_ = velocity;
  return 0;
}

int VirtualMotor::getMotorPosition(double* position) {
  if (const int offline = checkOnline(); offline != 0) return offline;
  if (position == nullptr) return motor_error::kBadArgument;
  std::lock_guard<std::mutex> lock(mutex_);
  advanceLocked(clock_());
  *position = position_;
  return 0;
}

// Power switched on or off leaves the motor standing where it is, without a velocity command.
int VirtualMotor::setEnableStatus(bool enable) {
  if (const int offline = checkOnline(); offline != 0) return offline;
  std::lock_guard<std::mutex> lock(mutex_);
  // A repeated enable returns early, so it does not stop a running velocity command.
  if (enable == enabled_) return 0;
  advanceLocked(clock_());
  enabled_ = enable;
  standLocked();
  return 0;
}

int VirtualMotor::getEnableStatus(bool* enabled) {
  if (const int offline = checkOnline(); offline != 0) return offline;
  if (enabled == nullptr) return motor_error::kBadArgument;
  std::lock_guard<std::mutex> lock(mutex_);
  *enabled = enabled_;
  return 0;
}

// The present position becomes the zero; the motor is left standing.
int VirtualMotor::setHome(int /*home_param*/) {
  if (const int offline = checkOnline(); offline != 0) return offline;
  std::lock_guard<std::mutex> lock(mutex_);
  advanceLocked(clock_());
  position_ = 0.0;
  standLocked();
  return 0;
}

// Load is not modelled, so the reported torque is always 0.
int VirtualMotor::getTorque(double* torque) {
  if (const int offline = checkOnline(); offline != 0) return offline;
  if (torque == nullptr) return motor_error::kBadArgument;
  *torque = 0.0;
  return 0;
}

int VirtualMotor::getVelocity(double* velocity) {
  if (const int offline = checkOnline(); offline != 0) return offline;
  if (velocity == nullptr) return motor_error::kBadArgument;
  std::lock_guard<std::mutex> lock(mutex_);
  *velocity = velocityLocked(clock_());
  return 0;
}
