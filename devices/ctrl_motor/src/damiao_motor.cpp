#include "damiao_motor.h"

#include <cstdio>
#include <utility>

#include "motor_errors.h"

damiaoMotor::damiaoMotor(int motor_model, unsigned id, unsigned mode, unsigned master_id,
                         std::string dev_name, bool inverse, float kp, float kd)
    : motor_model_(motor_model),
      id_(id),
      mode_(mode),
      master_id_(master_id),
      dev_name_(std::move(dev_name)),
      inverse_(inverse),
      kp_(kp),
      kd_(kd) {}

int damiaoMotor::initMotor() {
  std::fprintf(stderr,
               "damiaoMotor id 0x%X on \"%s\": no driver for this motor is built in; "
               "use virtual devices (is_real_robot_flag: false)\n",
               id_, dev_name_.c_str());
  return motor_error::kNoDriver;
}

int damiaoMotor::setMotorPosition(double) { return motor_error::kNoDriver; }
int damiaoMotor::setMotorPosition(double, double) { return motor_error::kNoDriver; }
int damiaoMotor::setMotorPositionVelocityTorque(double, double, double) {
  return motor_error::kNoDriver;
}
int damiaoMotor::getMotorPosition(double*) { return motor_error::kNoDriver; }
int damiaoMotor::setEnableStatus(bool) { return motor_error::kNoDriver; }
int damiaoMotor::getEnableStatus(bool*) { return motor_error::kNoDriver; }
int damiaoMotor::setHome(int) { return motor_error::kNoDriver; }
int damiaoMotor::getTorque(double*) { return motor_error::kNoDriver; }
int damiaoMotor::getVelocity(double*) { return motor_error::kNoDriver; }
int damiaoMotor::setMotorVelocity(double) { return motor_error::kNoDriver; }
