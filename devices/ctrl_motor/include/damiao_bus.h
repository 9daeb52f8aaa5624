#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "can_bus.h"
#include "damiao_codec.h"
#include "damiao_send_queue.h"

// One CAN bus shared by the DaMiao motors that name it. Callers never touch the bus: commands
// are queued for a writer thread (a newer target replaces an unsent older one), and a reader
// thread keeps each motor's latest feedback, so the control loop only copies values under a
// short lock. A motor that nobody commanded for a while is asked for its state, so its feedback
// stays fresh; a bus that disappears (adapter unplugged) is reopened. Queued frames stay queued
// until they have been sent, across a failed send and a reopen (a motor's newest target and
// newest enable state only); after a reopen each motor's control mode and last asked enable
// state are asserted again. Detaching a motor and closing the bus send what is queued first,
// within kFlushTimeout in all; closing never disables a motor by itself.
class DamiaoBus {
 public:
  using Clock = std::chrono::steady_clock;
  using Opener = std::function<std::unique_ptr<CanBus>(std::string* error)>;

  static constexpr size_t kMaxMotors = 16;
  static constexpr auto kProbeInterval = std::chrono::milliseconds(5);
  // Feedback older than this means the motor is not answering.
  static constexpr auto kAnswerTimeout = std::chrono::milliseconds(100);
  // How long detaching or closing waits for queued frames to leave.
  static constexpr auto kFlushTimeout = std::chrono::milliseconds(200);

  // The motor state asserted again after a reopen: the control mode, then the enable state.
  enum class Held { kMode = 0, kEnable = 1 };

  // The bus named by a motor's dev_name: a path (starting with '/') is the vendor's USB-to-CAN
  // serial adapter, anything else a SocketCAN interface. Shared with the other motors that name
  // it. Null when it cannot be opened, with a line in `error` naming the device.
  static std::shared_ptr<DamiaoBus> acquire(const std::string& dev_name, std::string* error);
  // A bus of its own through `opener` (tests, benchmarks). Null when the first open fails.
  static std::shared_ptr<DamiaoBus> start(const std::string& name, Opener opener,
                                          std::string* error);
  ~DamiaoBus();
  DamiaoBus(const DamiaoBus&) = delete;
  DamiaoBus& operator=(const DamiaoBus&) = delete;

  struct MotorState {
    uint64_t answers = 0;  // feedback frames received so far
    Clock::time_point last_answer{};
    damiao::Feedback feedback;
    // Set-zero frames the writer has taken for the motor, and `answers` when it took the latest:
    // feedback counted after it is measured from the new zero (see damiaoMotor::homeStatus).
    uint64_t zeros_taken = 0;
    uint64_t answers_at_zero = 0;
  };

  // A slot for the motor, or -1 when the id is taken on this bus or the bus is full.
  int attach(uint32_t motor_id, uint32_t master_id, const damiao::ModelLimits& limits);
  // Sends the motor's queued frames (waiting at most kFlushTimeout, with a line counting those
  // left unsent when that runs out), then frees the slot.
  void detach(int slot);
  // The ranges that scale the motor's feedback from now on.
  void setLimits(int slot, const damiao::ModelLimits& limits);

  // Queues a frame on behalf of the motor in `slot`. A `latest_only` frame is the motor's target:
  // it replaces the motor's unsent target and goes behind everything queued before it. 0, or -1
  // when it is another frame and DamiaoSendQueue::kMaxOneOff of those are queued already.
  int post(int slot, const CanFrame& frame, bool latest_only);
  // Queues a frame that sets the motor's `held` state and keeps it to assert again after a
  // reopen; it replaces an unsent one of the same kind. 0.
  int postHeld(int slot, Held held, const CanFrame& frame);
  MotorState state(int slot) const;
  // Waits until the motor in `slot` has answered more than `answers` times.
  bool waitForAnswer(int slot, uint64_t answers, std::chrono::milliseconds timeout);
  // Waits for the reply to a register access of `reg` posted after this call.
  void expectRegisterReply(int slot, uint8_t reg);
  bool waitForRegisterReply(int slot, uint32_t* value, std::chrono::milliseconds timeout);

  const std::string& name() const { return name_; }

 private:
  struct Slot {
    bool used = false;
    uint32_t motor_id = 0;
    uint32_t master_id = 0;
    damiao::ModelLimits limits{};
    MotorState state;
    Clock::time_point last_sent{};
    int answering = -1;  // as last logged: -1 not yet, 0 silent, 1 answering
    int expected_register = -1;
    bool register_replied = false;
    uint32_t register_value = 0;
    std::array<CanFrame, 2> held{};  // by Held
    std::array<bool, 2> has_held{};
  };
  // Pause after a failed send or while the bus is being reopened.
  static constexpr auto kRetryInterval = std::chrono::milliseconds(5);
  // Part of kFlushTimeout kept for a send in progress to end, so that detach and close learn
  // what was left unsent within the bound.
  static constexpr auto kSettleTime = std::chrono::milliseconds(30);

  DamiaoBus(std::string name, Opener opener);
  void writeLoop();
  void readLoop();
  void takeBatch(Clock::time_point now, std::vector<CanFrame>* frames);
  void finishBatch(bool failed);
  void queueHeldFrames(bool mode_only, int only_slot);
  void pauseWriter();
  void addProbes(Clock::time_point now, std::vector<CanFrame>* frames);
  void reportAnswering(Clock::time_point now);
  void route(const CanFrame& frame);
  void takeFeedback(Slot& slot, const CanFrame& frame);
  std::shared_ptr<CanBus> currentBus();
  bool reopen();

  const std::string name_;
  const Opener opener_;

  mutable std::mutex mutex_;  // slots, queue
  std::condition_variable pending_cv_;
  std::condition_variable answer_cv_;
  std::condition_variable sent_cv_;
  std::condition_variable stop_cv_;  // the reader's pause between reopens
  std::array<Slot, kMaxMotors> slots_;
  DamiaoSendQueue queue_;
  std::vector<DamiaoSendQueue::Entry> taken_;  // the writer's

  std::mutex bus_mutex_;
  std::shared_ptr<CanBus> bus_;

  std::atomic<bool> running_{true};
  std::thread writer_;
  std::thread reader_;
};
