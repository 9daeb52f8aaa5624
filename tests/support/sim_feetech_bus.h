#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "pty_pair.h"
#include "sim_feetech_servo.h"
#include "sim_progress.h"

// Feetech STS servos on one simulated half-duplex bus behind a pseudo-terminal: the driver opens
// devicePath(); a thread of ours frames the instruction packets itself (independent of the
// driver's codec), answers ping, read and write with status packets, takes sync writes, and
// moves the servos as their registers command. devicePath() is a link to the pseudo-terminal,
// so the adapter can be unplugged (the terminal goes away) and plugged in again (a new one
// appears at the same path).
class SimFeetechBus {
 public:
  SimFeetechBus();
  ~SimFeetechBus();
  SimFeetechBus(const SimFeetechBus&) = delete;
  SimFeetechBus& operator=(const SimFeetechBus&) = delete;

  const std::string& devicePath() const { return link_path_; }
  void unplug();
  void replug();

  // A servo at `position_steps`, torque off, position mode.
  void addServo(uint8_t id, int position_steps = 2048);

  // Switches: no answers at all; error bits in every status packet of one servo; an object
  // that stops a servo at `steps` (the servo then reports a high load), in both directions or,
  // with `blocks` +1 or -1, only moving towards higher or lower steps; -1 removes it. Paused
  // motion keeps every servo and its present registers as they are (a servo that has not
  // started on a new goal yet), while the servos still take and answer instructions.
  void setSilent(bool silent);
  void setErrorBits(uint8_t id, uint8_t bits);
  void setObstacle(uint8_t id, int steps, int blocks = 0);
  void pauseMotion(bool paused);

  // Scripted line faults for the next `count` instructions to servo `id` with `instruction`
  // (for a read or a write, only those at `address`; -1: any): their status packets come
  // `delay` late, with every later status packet queued behind them as on a serial line; or
  // they are lost on the line, neither taken nor answered.
  void delayReplies(uint8_t id, uint8_t instruction, int address, std::chrono::milliseconds delay,
                    int count);
  void dropInstructions(uint8_t id, uint8_t instruction, int address, int count);
  // Status packets written to the line so far.
  size_t repliesSent();

  // The servo's register table and physical state.
  int presentSteps(uint8_t id);
  int goalSteps(uint8_t id);
  int goalSpeed(uint8_t id);  // signed: the wheel direction in wheel mode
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
  void run();
  void handle(const std::vector<uint8_t>& packet);
  void syncWrite(const uint8_t* params, size_t count);  // mutex_ held
  struct Fault {
    uint8_t id;
    uint8_t instruction;
    int address;
    int count;
    std::chrono::milliseconds delay;  // 0: lost
  };
  // The scripted fault this instruction meets, counted off; null when none (mutex_ held).
  const Fault* takeFault(std::vector<Fault>& faults, const std::vector<uint8_t>& packet);
  void sendDueReplies();  // line_mutex_ held
  void step(double seconds);
  void plugLocked();  // line_mutex_ held

  std::string link_dir_;
  std::string link_path_;
  std::mutex line_mutex_;      // pty_: swapped by unplug/replug while the thread uses it
  std::unique_ptr<PtyPair> pty_;  // null while unplugged
  std::mutex mutex_;
  std::map<uint8_t, SimFeetechServo> servos_;
  std::deque<std::vector<uint8_t>> received_;
  bool silent_ = false;
  bool paused_ = false;
  std::vector<Fault> delays_;
  std::vector<Fault> drops_;
  size_t replies_sent_ = 0;
  // Status packets on their way, in the order they go out (line_mutex_).
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::vector<uint8_t>>> outgoing_;
  SimProgress progress_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};
