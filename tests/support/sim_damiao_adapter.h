#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "can_frame.h"
#include "damiao_codec.h"
#include "pty_pair.h"
#include "sim_progress.h"

// The vendor's USB-to-CAN serial adapter with DaMiao motors behind it, on a pseudo-terminal.
// It answers each command frame with the motor's feedback as the motors do. Motors follow
// position targets at once and integrate velocity commands while enabled. Switches: go silent
// (bytes are read and dropped, nothing answers), put a motor into a fault state.
class SimDamiaoAdapter {
 public:
  struct Motor {
    uint32_t id = 0;
    uint32_t master_id = 0;
    damiao::ModelLimits limits{};
    uint32_t mode = 1;
    bool enabled = false;
    uint8_t fault = 0;  // a fault state nibble, 0 for none
    double position = 0.0;
    double velocity = 0.0;
    double torque = 0.0;
    bool velocity_control = false;  // velocity mode, or MIT without stiffness
    int zero_sets = 0;
    uint64_t commands = 0;  // control frames taken (MIT, position-velocity, velocity)
    std::chrono::steady_clock::time_point moved_at{};
  };

  SimDamiaoAdapter();
  ~SimDamiaoAdapter();
  SimDamiaoAdapter(const SimDamiaoAdapter&) = delete;
  SimDamiaoAdapter& operator=(const SimDamiaoAdapter&) = delete;

  const std::string& devicePath() const { return pty_.devicePath(); }

  void addMotor(uint32_t id, uint32_t master_id, int motor_model = 4340);
  void setSilent(bool silent);
  void setFault(uint32_t id, uint8_t state);
  void setPosition(uint32_t id, double position);
  Motor motor(uint32_t id) const;

  // Every CAN frame the driver sent, in order (also while silent).
  std::vector<CanFrame> received() const;
  void clearReceived();

  // Waits until pred holds; it is re-checked whenever the simulator has taken frames.
  bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

 private:
  void run();
  void handle(const CanFrame& frame);
  Motor* motorFor(const CanFrame& frame);
  void answer(const Motor& motor);
  void answerRegister(const Motor& motor, uint8_t op, uint8_t reg, uint32_t value);
  static void advance(Motor& motor);

  PtyPair pty_;
  mutable std::mutex mutex_;
  std::map<uint32_t, Motor> motors_;
  std::vector<CanFrame> received_;
  SimProgress progress_;
  bool silent_ = false;
  std::vector<uint8_t> replies_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};
