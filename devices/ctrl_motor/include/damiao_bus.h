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
// until they have been sent, across a failed send and a reopen, except targets: nothing aimed
// before an outage is sent after it. When a motor stops answering, or the bus is lost, its
// queued targets are dropped and new ones refused; when every motor has stopped answering, what
// waits in the line is discarded too. The first feedback after the outage brings the motor its
// control mode and, when it was last asked to be enabled, the enable with a hold at the position
// it reports. After a reopen each motor's control mode and a disable last asked for are
// asserted at once. Detaching a motor leaves its queued frames to go; closing the bus sends what
// is queued first, within kFlushTimeout for all motors together; closing never disables a motor
// by itself.
class DamiaoBus {
 public:
  using Clock = std::chrono::steady_clock;
  using Opener = std::function<std::unique_ptr<CanBus>(std::string* error)>;

  static constexpr size_t kMaxMotors = 16;
  static constexpr auto kProbeInterval = std::chrono::milliseconds(5);
  // Feedback older than this means the motor is not answering.
  static constexpr auto kAnswerTimeout = std::chrono::milliseconds(100);
  // How long closing waits for queued frames to leave.
  static constexpr auto kFlushTimeout = std::chrono::milliseconds(200);
  // Results of post.
  static constexpr int kQueueFull = -1;
  static constexpr int kInOutage = -2;

  // The motor state asserted again after an outage: the control mode, then the enable state.
  enum class Held { kMode = 0, kEnable = 1 };
  // Makes the target that holds a motor at the position in `fresh`, scaled with `limits`, and
  // the position as its user sees it in `shown`; false when the reading cannot be a position.
  using HoldEncoder = std::function<bool(const damiao::Feedback& fresh,
                                         const damiao::ModelLimits& limits, CanFrame* hold,
                                         double* shown)>;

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

  // A slot for the motor, or -1 when the id is taken on this bus or the bus is full. `hold`
  // makes the hold target sent with the enable after an outage (none: no enable is sent then).
  int attach(uint32_t motor_id, uint32_t master_id, const damiao::ModelLimits& limits,
             HoldEncoder hold = nullptr);
  // Lets go of the slot without waiting: its queued frames still go, and the slot is free again
  // once they have; closing the bus counts those left unsent, with a line for the motor.
  void detach(int slot);
  // The ranges that scale the motor's feedback from now on.
  void setLimits(int slot, const damiao::ModelLimits& limits);

  // Queues a frame on behalf of the motor in `slot`. A `latest_only` frame is the motor's target:
  // it replaces the motor's unsent target and goes behind everything queued before it. 0;
  // kInOutage for a target while the motor is in an outage (not queued); kQueueFull when it is
  // another frame and DamiaoSendQueue::kMaxOneOff of those are queued already.
  int post(int slot, const CanFrame& frame, bool latest_only);
  // Queues a frame that sets the motor's `held` state and keeps it to assert again after an
  // outage; it replaces an unsent one of the same kind. An enable asked during an outage is only
  // kept: it goes with the hold once the motor answers. 0.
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
    bool closing = false;  // detached; used until its queued frames are gone
    bool in_outage = false;  // targets are refused until its first feedback after the outage
    HoldEncoder hold;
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
  // Part of kFlushTimeout kept for a send in progress to end, so that closing learns what was
  // left unsent within the bound.
  static constexpr auto kSettleTime = std::chrono::milliseconds(30);

  DamiaoBus(std::string name, Opener opener);
  void writeLoop();
  void readLoop();
  void takeBatch(Clock::time_point now, std::vector<CanFrame>* frames);
  void finishBatch(size_t sent);
  void startOutage(int only_slot);
  void queueSafeHeldFrames();
  void endOutage(int index, const damiao::Feedback& fresh);
  void pauseWriter();
  void addProbes(Clock::time_point now, std::vector<CanFrame>* frames);
  bool reportAnswering(Clock::time_point now);
  bool active(const Slot& slot) const { return slot.used && !slot.closing; }
  void freeClosedSlots();
  void route(const CanFrame& frame);
  void takeFeedback(int index, const CanFrame& frame);
  void reportUnsent();
  std::shared_ptr<CanBus> currentBus();
  void lose();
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
