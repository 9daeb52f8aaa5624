#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "damiao_codec.h"
#include "motor_interface.h"

class DamiaoBus;

// A DaMiao CAN motor. `dev_name` names its bus: a serial adapter path or a SocketCAN interface;
// motors naming the same bus share it. Commands are queued for the bus's writer thread and reads
// serve the latest feedback, so no call waits for the bus (initMotor excepted).
// Result codes: 0 success; motor_error::kOffline when the motor has not answered lately (and
// for a target until it answers again after an outage);
// damiao::faultCode(state) while it reports a fault; damiaoMotor::k* below for the rest.
class damiaoMotor : public MotorInterface {
 public:
  static constexpr int kUnknownModel = -320;
  static constexpr int kUnknownMode = -321;
  static constexpr int kBusUnavailable = -322;
  static constexpr int kNoAnswer = -323;
  static constexpr int kQueueFull = -324;
  static constexpr int kEnabledWhileHoming = -325;
  static constexpr int kNotInitialised = -326;
  static constexpr int kModeNotTaken = -327;
  static constexpr int kImplausiblePosition = -328;
  static constexpr int kHomeNotConfirmed = -329;
  // A homing not confirmed by the motor's readings within this fails, inside the control
  // loop's own limit for it.
  static constexpr auto kHomeTime = std::chrono::milliseconds(2500);

  damiaoMotor(int motor_model, unsigned id, unsigned mode, unsigned master_id, std::string dev_name,
              bool inverse, float kp, float kd);
  ~damiaoMotor() override;

  int initMotor() override;
  int setMotorPosition(double position) override;
  int setMotorPosition(double position, double velocity) override;
  int setMotorPositionVelocityTorque(double position, double velocity, double torque) override;
  int getMotorPosition(double* position) override;
  int setEnableStatus(bool enable) override;
  int getEnableStatus(bool* enabled) override;
  // Set zero (refused while the motor is enabled), queued for the bus; setHome and requestHome
  // alike. homeStatus is pending until an answer to a frame written after the set-zero reads
  // the new zero (the set-zero goes again while it does not), kHomeNotConfirmed once
  // kHomeTime has passed or cancelHome gave it up.
  int setHome(int home_param) override;
  int requestHome(int home_param) override;
  int homeStatus() override;
  void cancelHome() override;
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
  int attachToBus();
  int checkAnswers();
  void readRanges();
  int switchControlMode();
  bool readRegister(uint8_t reg, uint32_t* value);
  int command(double position, double velocity, double torque);
  int post(const CanFrame& frame, bool latest_only);
  // Queues an enable or disable and keeps it to assert again after the bus is reopened.
  int postHeld(const CanFrame& enable_state);
  // The latest feedback when it is fresh and fault-free; otherwise the code saying why not.
  int freshFeedback(damiao::Feedback* feedback) const;
  // One signed feedback value (inverse applied), or the code saying why not.
  int readSigned(double damiao::Feedback::*field, double* value) const;
  // False for a reading no motor position gives: not finite, or at an end of the motor's range,
  // where a garbage or saturated feedback frame lands.
  bool plausiblePosition(double position) const;
  double sign() const { return inverse_ ? -1.0 : 1.0; }
  void logLine(const std::string& text) const;

  const int motor_model_;
  const unsigned id_;
  const unsigned mode_;
  const unsigned master_id_;
  const std::string dev_name_;
  const bool inverse_;
  const float kp_;
  const float kd_;

  std::mutex init_mutex_;
  // Set once by initMotor (before the control loop and executors exist), read afterwards.
  std::shared_ptr<DamiaoBus> bus_;
  int slot_ = -1;
  std::atomic<bool> ready_{false};  // bus_ and slot_ are set
  damiao::ModelLimits limits_{};
  damiao::ControlMode control_mode_ = damiao::ControlMode::kMit;
};
