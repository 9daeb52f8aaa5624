#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "pty_pair.h"
#include "sim_progress.h"

// Feetech STS servos on one simulated half-duplex bus behind a pseudo-terminal: the driver opens
// devicePath(); a thread of ours answers ping, read, write and sync write byte for byte from
// each servo's register table, and moves the servos towards their goals.
class SimFeetechBus {
 public:
  SimFeetechBus();
  ~SimFeetechBus();
  SimFeetechBus(const SimFeetechBus&) = delete;
  SimFeetechBus& operator=(const SimFeetechBus&) = delete;

  const std::string& devicePath() const { return pty_.devicePath(); }

  // A servo at `position_steps`, torque off, position mode.
  void addServo(uint8_t id, int position_steps = 2048);

  // Switches: no answers at all; error bits in every status packet of one servo; an object
  // that stops a servo at `steps` (the servo then reports a high load); -1 removes it.
  void setSilent(bool silent);
  void setErrorBits(uint8_t id, uint8_t bits);
  void setObstacle(uint8_t id, int steps);

  // The servo's register table and physical state.
  int presentSteps(uint8_t id);
  int goalSteps(uint8_t id);
  uint8_t reg(uint8_t id, uint8_t address);

  // Instruction packets received (whole packets, newest last, at most the latest 4096).
  std::vector<std::vector<uint8_t>> received();
  void clearReceived();
  // Waits until `pred` holds; it is checked again after every round of the simulator's thread
  // (at least once a millisecond).
  bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);
  // Waits until the servo's present steps lie within `tolerance` of `steps`.
  bool waitForSteps(uint8_t id, int steps, int tolerance, int timeout_ms);

 private:
  struct Servo {
    std::array<uint8_t, 256> memory{};
    double position = 2048.0;  // steps before the calibration offset
    double offset = 0.0;
    uint8_t error_bits = 0;
    int obstacle = -1;
  };

  void run();
  void handle(const std::vector<uint8_t>& packet);
  void answer(uint8_t id, const uint8_t* params, size_t count);
  void applyWrite(Servo& servo, uint8_t address, const uint8_t* data, size_t count);
  void step(double seconds);
  void publish(Servo& servo, double speed, bool moving);

  PtyPair pty_;
  std::mutex mutex_;
  std::map<uint8_t, Servo> servos_;
  std::deque<std::vector<uint8_t>> received_;
  bool silent_ = false;
  SimProgress progress_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};
