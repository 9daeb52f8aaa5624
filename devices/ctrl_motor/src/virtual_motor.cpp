#include "virtual_motor.h"

#include <cmath>

#include "motor_errors.h"

VirtualMotor::VirtualMotor(unsigned id, bool online) : id_(id), online_(online) {}

int VirtualMotor::initMotor() { return online_ ? 0 : motor_error::kOffline; }

int VirtualMotor::command(double position, double velocity) {
  if (!online_) return motor_error::kOffline;
  if (!std::isfinite(position) || !std::isfinite(velocity)) return motor_error::kBadArgument;
  std::lock_guard<std::mutex> lock(mutex_);
  position_ = position;
  velocity_ = velocity;
  return 0;
}

// A position alone means the motor is commanded to stand there.
int VirtualMotor::setMotorPosition(double position) { return command(position, 0.0); }

int VirtualMotor::setMotorPosition(double position, double velocity) {
  return command(position, velocity);
}

int VirtualMotor::setMotorPositionVelocityTorque(double position, double velocity, double torque) {
  if (!std::isfinite(torque)) return motor_error::kBadArgument;
  return command(position, velocity);
}

int VirtualMotor::getMotorPosition(double* position) {
  if (!online_) return motor_error::kOffline;
  if (position == nullptr) return motor_error::kBadArgument;
  std::lock_guard<std::mutex> lock(mutex_);
  *position = position_;
  return 0;
}

int VirtualMotor::setEnableStatus(bool enable) {
  if (!online_) return motor_error::kOffline;
  std::lock_guard<std::mutex> lock(mutex_);
  enabled_ = enable;
  if (!enable) velocity_ = 0.0;
  return 0;
}

int VirtualMotor::getEnableStatus(bool* enabled) {
  if (!online_) return motor_error::kOffline;
  if (enabled == nullptr) return motor_error::kBadArgument;
  std::lock_guard<std::mutex> lock(mutex_);
  *enabled = enabled_;
  return 0;
}

int VirtualMotor::setHome(int /*home_param*/) {
  if (!online_) return motor_error::kOffline;
  std::lock_guard<std::mutex> lock(mutex_);
  position_ = 0.0;
  velocity_ = 0.0;
  return 0;
}

int VirtualMotor::getTorque(double* torque) {
  if (!online_) return motor_error::kOffline;
  if (torque == nullptr) return motor_error::kBadArgument;
  *torque = 0.0;
  return 0;
}

int VirtualMotor::getVelocity(double* velocity) {
  if (!online_) return motor_error::kOffline;
  if (velocity == nullptr) return motor_error::kBadArgument;
  std::lock_guard<std::mutex> lock(mutex_);
  *velocity = velocity_;
  return 0;
}

// Without a clock the stand-in cannot integrate; it reports the velocity and keeps its position.
int VirtualMotor::setMotorVelocity(double velocity) {
  if (!online_) return motor_error::kOffline;
  if (!std::isfinite(velocity)) return motor_error::kBadArgument;
  std::lock_guard<std::mutex> lock(mutex_);
  velocity_ = velocity;
  return 0;
}
