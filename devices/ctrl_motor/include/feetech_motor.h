#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "feetech_bus.h"
#include "motor_interface.h"

// A Feetech STS serial-bus servo. Motor position 0 is the servo's mid position (2048 of 4096
// steps per turn); positions are radians within half a turn either way, velocities rad/s,
// torque the fraction of the rated torque; `inverse` flips every sign. Servos naming the same
// device share one bus. Goals, mode changes, power and reads go through the bus thread, so the
// control loop never waits for the line; a read fails once the bus counts the servo as silent.
// Homing is written by the bus thread too (requestHome, homeStatus); setHome alone writes it
// in the caller's thread.
class feetechMotor : public MotorInterface {
 public:
  feetechMotor(unsigned id, unsigned baudrate, std::string& dev_name, bool inverse);
  ~feetechMotor() override;

  int initMotor() override;
  int setMotorPosition(double position) override;
  int setMotorPosition(double position, double velocity) override;
  int setMotorPositionVelocityTorque(double position, double velocity, double torque) override;
  int getMotorPosition(double* position) override;
  int setEnableStatus(bool enable) override;
  int getEnableStatus(bool* enabled) override;
  // Mid-position calibration: the present position becomes motor position 0.
  int setHome(int home_param) override;
  int requestHome(int home_param) override;
  int homeStatus() override;
  int getTorque(double* torque) override;
  int getVelocity(double* velocity) override;
  int setMotorVelocity(double velocity) override;

  unsigned id() const { return id_; }
  unsigned baudrate() const { return baudrate_; }
  const std::string& devName() const { return dev_name_; }
  bool inverse() const { return inverse_; }

 private:
  std::shared_ptr<FeetechBus> bus() const;
  // The latest fresh state, or the code why there is none.
  int freshState(FeetechServoState* state) const;
  // Writes convert(latest fresh state) to *out when the servo is fresh and error-free.
  template <typename T, typename Convert>
  int readFresh(T* out, Convert convert) const;
  int sendPosition(double position, double velocity);
  void fail(const std::string& why) const;

  const unsigned id_;
  const unsigned baudrate_;
  const std::string dev_name_;
  const bool inverse_;

  mutable std::mutex bus_mutex_;  // bus_ is set by initMotor while others may read it
  std::shared_ptr<FeetechBus> bus_;
};
