#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "feetech_protocol.h"
#include "serial_port.h"

// Result codes of the feetech driver classes (0 is success; device error bits map through
// feetech::errorCode to -101 ... -355).
namespace feetech_error {
constexpr int kNoAnswer = -5;      // no (fresh) answer from the servo
constexpr int kNoBus = -6;         // the serial device could not be opened
constexpr int kBadArgument = -22;  // null result pointer, non-finite value, id out of range
}  // namespace feetech_error

// The latest state a servo reported, as the bus thread last polled it.
struct FeetechServoState {
  uint64_t answers = 0;  // grows with every fresh answer; 0: none yet
  int failed_polls = 0;  // polls without an answer since the latest answer
  std::chrono::steady_clock::time_point answered_at{};
  uint8_t error_bits = 0;
  uint8_t torque_enable = 0;
  int position_steps = 0;
  int speed_steps = 0;
  int load = 0;
  bool moving = false;
  // The held state (see FeetechBus::askMode): not yet written since it was last asked for, and
  // the code of the latest failed attempt to write it (0 once one succeeded).
  bool held_pending = false;
  int held_result = 0;
  // Goals the bus thread has sent, and `answers` when the latest of them left.
  uint64_t goals_sent = 0;
  uint64_t answers_at_goal = 0;
  // Silences reported so far: each drops the servo's goal, and it then holds where it stands.
  uint64_t silences = 0;
};

// One half-duplex Feetech bus on one serial device. A thread of its own owns the line: it writes
// each servo's held state (operating mode, torque) when it is asked for, sends the latest goals
// of all servos in one sync write and polls each attached servo in turn, so callers in the
// control loop only store requests and copy the latest state; they never wait on the line.
// A device that goes away (adapter unplugged) is reopened, and every held state is written
// again then, as it is for a servo that answers again after a silence (it may have lost power).
// Start-up transactions (ping, register reads and writes) run in the caller's thread.
class FeetechBus {
 public:
  // The open bus for `path` (shared by every servo on it), or null with a line in `error`.
  static std::shared_ptr<FeetechBus> acquire(const std::string& path, unsigned baud,
                                             std::string* error);
  ~FeetechBus();
  FeetechBus(const FeetechBus&) = delete;
  FeetechBus& operator=(const FeetechBus&) = delete;

  const std::string& path() const { return path_; }
  unsigned baud() const { return baud_; }

  // Acknowledged transactions, each tried up to `tries` times (each try waits at least 10 ms):
  // 0, feetech_error::kNoAnswer, or the code of the error bits the servo reported.
  static constexpr int kDefaultTries = 3;
  static constexpr int kStartupTries = 20;  // start-up may wait longer than a running loop
  int ping(uint8_t id, int tries = kDefaultTries);
  int writeRegisters(uint8_t id, uint8_t address, const uint8_t* data, size_t count,
                     int tries = kDefaultTries);
  int readRegisters(uint8_t id, uint8_t address, uint8_t count, uint8_t* out,
                    int tries = kDefaultTries);
  // A goal block written at once, for commands sent once rather than every cycle.
  int writeGoalPosition(uint8_t id, uint16_t steps, uint16_t speed, int tries = kDefaultTries);

  // Held state: the mode (feetech::kModePosition or kModeWheel) and the torque switch the servo
  // is to keep, -1 leaving that part as found. Writing it first makes the present position the
  // goal (with a goal speed of 0, which also stops a turning wheel), so neither a mode change nor
  // torque coming on moves the servo. `ask*` hands it to the bus thread (an unsent goal goes);
  // `assertNow` writes it in the caller's thread, for start-up; `noteMode` records the mode the
  // servo was found in.
  void askMode(uint8_t id, uint8_t mode);
  void askTorque(uint8_t id, bool on);
  int assertNow(uint8_t id, int mode, int torque, int tries = kStartupTries);
  void noteMode(uint8_t id, uint8_t mode);

  // Servos the bus thread polls; attached once per owner. `pollNow` reads one at once
  // (acknowledged like the transactions above).
  void attach(uint8_t id);
  void detach(uint8_t id);
  int pollNow(uint8_t id, int tries = kDefaultTries);

  // Copies the latest state; false when the servo has never answered.
  bool state(uint8_t id, FeetechServoState* out) const;
  // Copies the latest state and says whether it can be used: 0, feetech_error::kNoAnswer when
  // the servo never answered or counts as silent, or the code of the error bits it reported.
  int freshState(uint8_t id, FeetechServoState* out) const;

  // Goals, sent by the bus thread once the servo holds the goal's mode (asked for here when it
  // does not); a newer goal replaces one not sent yet. A goal not sent yet is dropped when the
  // held state it waits for is not taken and when the servo goes silent; one asked while the
  // servo counts as silent is refused (feetech_error::kNoAnswer). `clearGoal` drops it at once.
  int setPositionGoal(uint8_t id, uint16_t steps, uint16_t speed);
  int setWheelGoal(uint8_t id, int speed);
  void clearGoal(uint8_t id);

  // Homing (mid-position calibration, then mid as the goal), written by the bus thread:
  // `askHome` hands it over (an unsent goal goes); `homeStatus` is 0 once it is written and the
  // servo has answered a poll since (its readings are from after the new zero),
  // kHomeWaiting until then, or the code the write failed with.
  static constexpr int kHomeWaiting = 1;
  void askHome(uint8_t id);
  int homeStatus(uint8_t id) const;

 private:
  enum class GoalKind : uint8_t { kNone, kPosition, kWheel };
  struct Slot {
    int owners = 0;
    FeetechServoState state;
    GoalKind goal_kind = GoalKind::kNone;
    uint16_t goal_steps = 0;
    uint16_t goal_speed = 0;
    int held_mode = -1;
    int held_torque = -1;
    bool held_written = true;
    uint64_t asks = 0;        // grows with every ask, so a write of an older one is no answer
    bool retry_after_answer = false;  // a failed write is tried again once the servo answers
    int held_result = 0;
    uint64_t goals_sent = 0;
    uint64_t answers_at_goal = 0;
    bool home_asked = false;     // a homing waits for the bus thread
    uint64_t home_asks = 0;      // grows with every ask, as `asks`
    int home_result = 0;         // of the latest homing written
    uint64_t answers_at_home = 0;  // state.answers when it was written
    // Bus-thread bookkeeping for one log line per change.
    uint8_t logged_bits = 0;
    bool logged_silent = false;
  };

  FeetechBus(std::unique_ptr<SerialPort> port, unsigned baud);
  void askHeld(uint8_t id, int mode, int torque);  // state_mutex_ held
  void noteHeldResult(Slot* slot, int result);     // state_mutex_ held
  bool silent(uint8_t id) const;
  // The held-state sequence (hold still, mode, torque): 0, kNoAnswer or an error-bit code.
  int writeHeld(uint8_t id, int mode, int torque, int tries);
  void assertHeldStates(const std::vector<uint8_t>& ids);
  void writeAskedHomings(const std::vector<uint8_t>& ids);
  void noteGoalsSent(const uint8_t* ids, size_t count, bool sent);
  // Under io_mutex_: drops a line that is gone so the bus thread opens it again.
  void dropLineIfGone();
  void reopen();
  // False once the servo counts as silent: its latest answer is older than the limit and a poll
  // since has gone unanswered (a host too busy to poll is no silent servo).
  bool fresh(const FeetechServoState& state) const;
  void run();
  void flushGoals();
  void noteAnswer(uint8_t id, uint8_t error_bits, const uint8_t* block);
  void noteSilence(uint8_t id);
  // One try of a request and its status reply (io_mutex_ held): 0, kNoAnswer or an error-bit
  // code. A reply of the request's servo and shape answers it, whichever try it came for.
  int transact(const feetech::Packet& request, uint8_t id, size_t reply_params, uint8_t* out);
  // A request that never takes a reply from before it: the line's stale bytes are dropped, and
  // when the servo may still owe a reply of the request's shape, a read of a shape it owes none
  // of goes first (the servo answers in order, so that read's answer brings every earlier reply
  // in); with no such shape left the request fails unsent.
  int transactWithRetries(const feetech::Packet& request, uint8_t id, size_t reply_params,
                          uint8_t* out, int tries);
  // The tries of one request; notes which replies the servo may still owe afterwards.
  int tryRequest(const feetech::Packet& request, uint8_t id, size_t reply_params, uint8_t* out,
                 int tries);
  // Drops every byte received so far (io_mutex_ held).
  void dropStale();
  std::chrono::microseconds bytesTime(size_t bytes) const;

  const std::string path_;
  const unsigned baud_;
  std::chrono::microseconds stale_limit_;

  mutable std::mutex state_mutex_;  // slots_
  std::array<Slot, 256> slots_{};

  // The line (port_, rx_, owed_, sends_): one transaction at a time; port_ null while gone.
  std::mutex io_mutex_;
  std::unique_ptr<SerialPort> port_;
  std::array<uint8_t, 512> rx_{};
  size_t rx_size_ = 0;
  // Per servo, the shapes (parameter counts) of replies it may still send to tries that gave up
  // on them (status packets name no request, so only the shape tells them apart), and when the
  // latest such try left.
  struct Owed {
    std::bitset<256> shapes;
    std::chrono::steady_clock::time_point since{};
  };
  std::array<Owed, 256> owed_{};
  int sends_ = 0;  // tries of the running request that left

  std::mutex wake_mutex_;
  std::condition_variable wake_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};
