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
#include "pty_pair.h"
#include "sim_progress.h"

// The vendor's USB-to-CAN serial adapter with DaMiao motors behind it, on a pseudo-terminal.
// Its byte handling is its own, written from the vendor's protocol and shared with no driver
// code, so a misreading on either side shows. Each motor acts only on the control frames of its
// current control mode (register 10), takes the special frames (enable, disable, clear error,
// set zero) in every mode, answers status requests, register reads (7, 8, 10, 21-23) and
// register writes. Motors follow position targets at once and integrate velocity commands while
// enabled. Switches: go silent (bytes are read and dropped, nothing answers), put a motor into a
// fault state, make a motor keep its mode or leave register accesses unanswered, stall (the
// line's output is stopped, so the host's writes fail at once), and stop taking data (what the
// host writes waits in the line: the adapter's own transfers in flight (kLineCapacity), kept
// whatever the host discards, then the operating system's buffer of a serial device whose USB
// endpoint is not served: it fills, the host's writes then take only part of what they give
// and then fail, and a discard of the host's pending output drops that part); any frame, remote
// or extended-id ones too, can be reported as if another node had sent it. Bytes that start no
// send record are counted.
class SimDamiaoAdapter {
 public:
  // The motor's mapping ranges (registers 21-23), which scale MIT frames and feedback.
  struct Ranges {
    double p_max = 12.5;
    double v_max = 8.0;
    double t_max = 28.0;
  };

  struct Motor {
    uint32_t id = 0;
    uint32_t master_id = 0;
    Ranges ranges;
    uint32_t mode = 1;  // 1 MIT, 2 position-velocity, 3 velocity
    bool enabled = false;
    uint8_t fault = 0;  // a fault state nibble, 0 for none
    double position = 0.0;
    double velocity = 0.0;
    double torque = 0.0;
    bool velocity_control = false;  // velocity mode, or MIT without stiffness
    int zero_sets = 0;
    uint64_t commands = 0;  // control frames of its mode taken
    uint64_t ignored = 0;   // control frames of another mode, dropped as the motor does
    bool keep_mode = false;       // mode writes change nothing (answered with the kept mode)
    bool answer_writes = true;    // register writes are answered
    bool answer_reads = true;     // register reads are answered
    std::chrono::steady_clock::time_point moved_at{};
  };

  SimDamiaoAdapter();
  ~SimDamiaoAdapter();
  SimDamiaoAdapter(const SimDamiaoAdapter&) = delete;
  SimDamiaoAdapter& operator=(const SimDamiaoAdapter&) = delete;

  const std::string& devicePath() const { return pty_.devicePath(); }

  // Known models: 4310, 4340, 8009 (the vendor's default ranges).
  void addMotor(uint32_t id, uint32_t master_id, int motor_model = 4340);
  void setSilent(bool silent);
  // Stalled: the host's writes fail at once (the line's output is stopped); frames written before
  // stay in the line and arrive when it goes on.
  void setStalled(bool stalled);
  // Not taking data: the host's bytes wait in the line (kLineCapacity here, then the pty's own
  // buffer) until the adapter takes data again; a discard of the host's pending output drops
  // only what the pty holds, never what the adapter took.
  void setTakingData(bool taking);
  // How many bytes the adapter takes in while it sends nothing on (kLineCapacity unless set); 0
  // models an adapter that takes nothing then, so all waits in the operating system's buffer.
  void setLineCapacity(size_t bytes);
  // Each answer (feedback or register reply) leaves `delay` after the frame it answers, as on a
  // busy bus; answers keep their order.
  void setAnswerDelay(std::chrono::milliseconds delay);
  // Bytes the adapter had to skip because no send record started there (a garbled record).
  uint64_t skippedBytes() const;
  // How often the host discarded its pending output.
  uint64_t lineDiscards() const;
  void setFault(uint32_t id, uint8_t state);
  void setPosition(uint32_t id, double position);
  void setRanges(uint32_t id, const Ranges& ranges);
  void setMode(uint32_t id, uint32_t mode);
  // keep_mode: mode writes change nothing; the answer flags: which register accesses get a reply.
  void setRegisterBehaviour(uint32_t id, bool keep_mode, bool answer_writes, bool answer_reads);
  Motor motor(uint32_t id) const;
  // Reports `frame` as received from the bus, flagged as an extended-id and/or a remote frame.
  void reportFrame(const CanFrame& frame, bool extended, bool remote);

  // Every CAN frame the driver sent, in order (also while silent).
  std::vector<CanFrame> received() const;
  void clearReceived();

  // Waits until pred holds; it is re-checked whenever the simulator has taken frames.
  bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

 private:
  static constexpr size_t kLineCapacity = 4096;

  void run();
  bool readLine();
  void takeRecords();
  void handle(const CanFrame& frame);
  void handleManagement(Motor& motor, const CanFrame& frame);
  bool handleSpecial(Motor& motor, const CanFrame& frame);
  void handleControl(Motor& motor, const CanFrame& frame);
  Motor* motorFor(const CanFrame& frame);
  uint32_t registerValue(const Motor& motor, uint8_t reg, bool* known) const;
  void answer(const Motor& motor);
  void answerRegister(const Motor& motor, uint8_t op, uint8_t reg, uint32_t value);
  void report(const CanFrame& frame, uint8_t flags = 0);
  static void advance(Motor& motor);

  PtyPair pty_;
  mutable std::mutex mutex_;
  std::map<uint32_t, Motor> motors_;
  std::vector<CanFrame> received_;
  std::vector<uint8_t> line_;      // bytes written by the host, not yet taken by the adapter
  std::vector<uint8_t> incoming_;  // bytes taken, not yet cut into send records
  bool taking_ = true;
  uint64_t skipped_ = 0;
  uint64_t discards_ = 0;
  bool data_since_discard_ = false;
  SimProgress progress_;
  bool silent_ = false;
  std::vector<uint8_t> replies_;
  size_t line_capacity_ = kLineCapacity;
  std::chrono::milliseconds answer_delay_{0};
  // Answers waiting for their time, in order.
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::vector<uint8_t>>> delayed_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};
