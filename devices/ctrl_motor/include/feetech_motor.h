#pragma once

#include <string>

#include "motor_interface.h"

// Stand-in for the Feetech serial-bus servo. It keeps its settings but this build has no bus
// driver: initMotor fails with a message naming the motor, and every other call fails too.
class feetechMotor : public MotorInterface {
 public:
  feetechMotor(unsigned id, unsigned baudrate, std::string& dev_name, bool inverse);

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
  unsigned baudrate() const { return baudrate_; }
  const std::string& devName() const { return dev_name_; }
  bool inverse() const { return inverse_; }

 private:
  const unsigned id_;
  const unsigned baudrate_;
  const std::string dev_name_;
  const bool inverse_;
};
