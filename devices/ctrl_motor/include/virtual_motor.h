#pragma once

#include <functional>
#include <mutex>

#include "motor_interface.h"

// A motor without hardware that moves like a stiff, unloaded motor:
// - disabled, it holds its position and ignores motion commands (they still return 0, as a
//   real motor acknowledges frames it does not act on);
// - a position command puts it at the target at once; its velocity is then the commanded
//   velocity of a position-and-velocity command, or the finite difference of the last two
//   position-only targets, and reads 0 once no target came for a few control periods (the
//   loop checks the measured velocity against the axis limit, so a 5 ms target step divided
//   by a jittering cycle time must not stand in for the velocity it was sent with);
// - a velocity command turns it at that velocity, integrated over time while it is enabled;
// - its torque is 0 (no load), and homing makes its present position the zero.
// Non-finite commands are refused. Safe to call from several threads at once.
class VirtualMotor : public MotorInterface {
 public:
  // Seconds on a monotonic clock; tests pass their own to step time.
  using Clock = std::function<double()>;

  // online=false makes a motor that never answers (every call fails), for off-line tests.
  VirtualMotor(unsigned id, bool online);
  VirtualMotor(unsigned id, bool online, Clock clock);

  int initMotor() override;
  int setMotorPosition(double position) override;
  int setMotorPosition(double position, double velocity) override;
  int setMotorPositionVelocityTorque(double position, double velocity, double torque) override;
  int getMotorPosition(double* position) override;
  int setEnableStatus(bool enable) override;
  int getEnableStatus(bool* enabled) override;
  int setHome(int home_param) override;
  int getTorque(double* torque) override;
  int getVelocity(double* velocity) override;
  int setMotorVelocity(double velocity) override;

  unsigned id() const { return id_; }
  bool online() const { return online_; }

  // Position targets further apart than this are not differenced; a target older than this
  // means the motor stands still.
  static constexpr double kPositionHoldSeconds = 0.02;
  // Position-only targets closer together than this are merged into the next difference.
  static constexpr double kMinDifferenceSeconds = 0.001;

 private:
  enum class Mode { kPosition, kVelocity };

  int checkOnline() const;
  int commandPosition(double position, const double* velocity);
  // Brings position_ up to `now` (velocity mode integrates; position mode stands).
  void advanceLocked(double now);
  // Position mode without a velocity or a target history: the motor stands where it is.
  void standLocked();
  double velocityLocked(double now) const;

  const unsigned id_;
  const bool online_;
  const Clock clock_;
  mutable std::mutex mutex_;
  bool enabled_ = false;
  Mode mode_ = Mode::kPosition;
  double position_ = 0.0;
  double stamp_ = 0.0;            // time at which position_ holds
  double velocity_ = 0.0;         // commanded (velocity mode) or last reported motion
  double target_stamp_ = -1.0;    // time of the last position target, < 0 before the first
  double difference_from_ = 0.0;  // position-only targets: start of the next difference
  double difference_stamp_ = -1.0;
};
