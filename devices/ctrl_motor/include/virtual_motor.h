#pragma once

#include <mutex>

#include "motor_interface.h"

// A motor without hardware: it keeps its enable state, follows every command at once (the
// commanded position and velocity are reported back as its own), reports zero torque and homes
// to zero. Safe to call from several threads at once.
class VirtualMotor : public MotorInterface {
 public:
  // online=false makes a motor that never answers (every call fails), for off-line tests.
  VirtualMotor(unsigned id, bool online);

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

 private:
  int command(double position, double velocity);

  const unsigned id_;
  const bool online_;
  mutable std::mutex mutex_;
  bool enabled_ = false;
  double position_ = 0.0;
  double velocity_ = 0.0;
};
