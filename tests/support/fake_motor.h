#pragma once

#include <array>
#include <mutex>
#include <vector>

#include "motor_interface.h"

// A scriptable motor for tests: settable readings, chosen error codes per operation (always,
// or for the next N calls), call counters and a record of every command it was sent.
// All members are safe to call from several threads at once.
class FakeMotor : public MotorInterface {
 public:
  enum class Op {
    kInit,
    kSetPosition,          // setMotorPosition(position)
    kSetPositionVelocity,  // setMotorPosition(position, velocity)
    kSetPositionVelocityTorque,
    kGetPosition,
    kSetEnable,
    kGetEnable,
    kSetHome,
    kGetTorque,
    kGetVelocity,
    kSetVelocity,
    kRequestHome,  // a homing handed over; kSetHome is recorded when it takes effect
    kHomeStatus,
    kCancelHome,  // the homing on its way is given up: it never takes effect
  };
  static constexpr int kOpCount = 14;

  // One command as the motor received it, with the result it returned.
  struct Command {
    Op op = Op::kInit;
    double position = 0.0;
    double velocity = 0.0;
    double torque = 0.0;
    bool enable = false;
    int home_param = 0;
    int result = 0;
  };

  explicit FakeMotor(double position = 0.0, bool enabled = false);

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
  // With a homing delay of n, a homing (setHome or requestHome, recorded as kRequestHome) takes
  // effect in the n-th position read after it, as a device whose feedback comes later: kSetHome
  // is recorded then and the reading becomes 0; homeStatus reports kHomePending until then. With
  // 0 (default) it takes effect at once, recorded as kSetHome.
  int requestHome(int home_param) override;
  int homeStatus() override;
  void cancelHome() override;

  // --- scripting ---
  // Every later call of op returns code (0 makes it succeed again).
  void setError(Op op, int code);
  // The next `times` calls of op return code, later ones follow setError.
  void failNextCalls(Op op, int times, int code);
  void failInit(int times, int code = -1) { failNextCalls(Op::kInit, times, code); }

  void setPosition(double position);
  void setVelocity(double velocity);
  void setTorque(double torque);
  void setEnabled(bool enabled);
  // When true (default) a successful position/velocity command becomes the reading.
  void setFollowCommands(bool follow);
  // When true (default) a successful setEnableStatus changes the reported enable state.
  void setEnableFollows(bool follow);
  void setHomeDelay(int position_reads);
  // A motor last sent a velocity (and following commands) turns at it for `seconds`; one
  // holding a position target stays.
  void driveFor(double seconds);
  // A motor on a velocity command does not quite keep it: it turns `speed` rad/s faster (so a
  // zero command drifts) and reads so, until a position target holds it.
  void setDrift(double speed);

  // --- inspection ---
  int callCount(Op op) const;
  std::vector<Command> commands() const;  // every command-type call, in order
  double position() const;
  double velocity() const;
  double torque() const;
  bool enabled() const;
  void clearRecords();  // counters and command record

 private:
  // Counts the call and returns the scripted result; caller holds mutex_.
  int resultOf(Op op);
  int recordCommand(Command command);
  int startHome(int home_param);
  int homeNow(int home_param);

  mutable std::mutex mutex_;
  std::array<int, kOpCount> error_{};
  std::array<int, kOpCount> pending_failures_{};
  std::array<int, kOpCount> pending_code_{};
  std::array<int, kOpCount> calls_{};
  std::vector<Command> commands_;
  double position_ = 0.0;
  double velocity_ = 0.0;
  double torque_ = 0.0;
  bool enabled_ = false;
  bool follow_commands_ = true;
  bool enable_follows_ = true;
  bool velocity_driven_ = false;
  double drift_ = 0.0;
  int home_delay_ = 0;
  int home_reads_left_ = 0;  // position reads until the homing on its way takes effect
  int home_param_ = 0;
  int home_result_ = 0;  // of the latest homing that took effect
};
