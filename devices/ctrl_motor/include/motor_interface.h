#pragma once

// Interface of the joint-motor library. Every result is 0 on success, any other value is the
// device's error code. Implementations must tolerate concurrent calls on the same object: the
// control thread and executor threads use one motor at the same time.
// Values are motor-side units (before the gear and coupling matrices).
class MotorInterface {
 public:
  virtual ~MotorInterface() = default;

  virtual int initMotor() = 0;
  virtual int setMotorPosition(double position) = 0;
  virtual int setMotorPosition(double position, double velocity) = 0;
  // Kept for slot compatibility with the device library; nothing in the controller calls it.
  virtual int setMotorPositionVelocityTorque(double position, double velocity, double torque) = 0;
  virtual int getMotorPosition(double* position) = 0;
  virtual int setEnableStatus(bool enable) = 0;
  virtual int getEnableStatus(bool* enabled) = 0;
  virtual int setHome(int home_param) = 0;
  virtual int getTorque(double* torque) = 0;
  virtual int getVelocity(double* velocity) = 0;
  virtual int setMotorVelocity(double velocity) = 0;
};
