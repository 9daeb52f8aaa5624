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

  // Homing in two steps, so that no caller waits on the device: requestHome hands the homing
  // over and returns at once (0 taken, else the code why not); homeStatus then says how the
  // latest homing stands: 0 done (the readings are the motor's own after its new zero),
  // kHomePending while it is on its way, any other value the code it failed with. A motor that
  // homes at once does it in requestHome, through setHome.
  static constexpr int kHomePending = 1;
  virtual int requestHome(int home_param) { return setHome(home_param); }
  virtual int homeStatus() { return 0; }
  // The caller gave the latest homing up (its time limit passed, or another motor's failed):
  // nothing of it may change the motor's zero any more.
  virtual void cancelHome() {}
};
