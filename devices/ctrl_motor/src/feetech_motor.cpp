#include "feetech_motor.h"

#include <cstdio>

#include "motor_errors.h"

feetechMotor::feetechMotor(unsigned id, unsigned baudrate, std::string& dev_name, bool inverse)
    : id_(id), baudrate_(baudrate), dev_name_(dev_name), inverse_(inverse) {}

int feetechMotor::initMotor() {
  std::fprintf(stderr,
               "feetechMotor id 0x%X on \"%s\" at %u baud: no driver for this motor is built in; "
               "use virtual devices (is_real_robot_flag: false)\n",
               id_, dev_name_.c_str(), baudrate_);
  return motor_error::kNoDriver;
}

int feetechMotor::setMotorPosition(double) { return motor_error::kNoDriver; }
int feetechMotor::setMotorPosition(double, double) { return motor_error::kNoDriver; }
int feetechMotor::setMotorPositionVelocityTorque(double, double, double) {
  return motor_error::kNoDriver;
}
int feetechMotor::getMotorPosition(double*) { return motor_error::kNoDriver; }
int feetechMotor::setEnableStatus(bool) { return motor_error::kNoDriver; }
int feetechMotor::getEnableStatus(bool*) { return motor_error::kNoDriver; }
int feetechMotor::setHome(int) { return motor_error::kNoDriver; }
int feetechMotor::getTorque(double*) { return motor_error::kNoDriver; }
int feetechMotor::getVelocity(double*) { return motor_error::kNoDriver; }
int feetechMotor::setMotorVelocity(double) { return motor_error::kNoDriver; }
