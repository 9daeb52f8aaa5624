#pragma once

#include <string>

#include "motor_interface.h"

// Stand-in for the DaMiao CAN motor. It keeps its settings but this build has no bus driver:
// initMotor fails with a message naming the motor, and every other call fails too, so a real
// robot file stops at start-up instead of pretending to move.
class damiaoMotor : public MotorInterface {
 public:
  damiaoMotor(int motor_model, unsigned id, unsigned mode, unsigned master_id, std::string dev_name,
              bool inverse, float kp, float kd);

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

  int motorModel() const { return motor_model_; }
  unsigned id() const { return id_; }
  unsigned mode() const { return mode_; }
  unsigned masterId() const { return master_id_; }
  const std::string& devName() const { return dev_name_; }
  bool inverse() const { return inverse_; }
  float kp() const { return kp_; }
  float kd() const { return kd_; }

 private:
  const int motor_model_;
  const unsigned id_;
  const unsigned mode_;
  const unsigned master_id_;
  const std::string dev_name_;
  const bool inverse_;
  const float kp_;
  const float kd_;
};
