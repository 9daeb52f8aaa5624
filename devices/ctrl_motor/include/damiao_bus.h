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
// queued targets and set-zeros are dropped and new ones refused; when every motor has stopped
// answering, what waits in the line is discarded too. The first feedback that answers a frame
// written after the outage began brings the motor its control mode and the enable state last
// asked for: a disable, or the enable with a hold at the position it reports. After a reopen each
// motor's control mode and a disable last asked for are asserted at once.
// Flow control: what an adapter has taken cannot be taken back, so a motor's targets and
// set-zeros wait (the newest replacing older ones) while more than kMaxUnanswered of the frames
// it answers are unanswered, or while the line does not drain (or refused the last send), so
// that no set-zero is caught in a send that outlives its homing; probes then go only every
// kHeldProbeInterval. Frames its answers never come for (lost, or ignored by the motor) count as
// answered once a later answer leaves kMaxUnanswered of them open.
// Detaching a motor leaves its queued frames to go; closing the bus sends what is queued first,
// within kFlushTimeout for all motors together; closing never disables a motor by itself.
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
  // Frames a motor may have unanswered before its targets wait: about one cycle's worth.
  static constexpr int64_t kMaxUnanswered = 3;
  static constexpr auto kHeldProbeInterval = std::chrono::milliseconds(50);
  // A motor at rest reads within this of its new zero once a set-zero has reached it.
  static constexpr double kZeroTolerance = 0.01;
  // A set-zero whose motor still reads its old zero this long after it left was lost on its way.
  static constexpr auto kZeroLostAfter = std::chrono::milliseconds(50);
  // Results of post.
  static constexpr int kQueueFull = -1;
  static constexpr int kInOutage = -2;
  // Results of homingStatus besides 0 (done, or none asked).
  static constexpr int kHomingPending = 1;
  static constexpr int kHomingFailed = -3;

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
  // Queues the enable and right behind it the target `hold`, and keeps the enable to assert
  // again after an outage. kInOutage while the motor is in an outage: nothing is queued or kept.
  int postEnable(int slot, const CanFrame& enable, const CanFrame& hold);

  // Homing: queues a status request, then `set_zero` once the motor has answered a frame
  // written after this call, and watches the motor's answers. Done once an answer to a frame
  // written after the set-zero reads within kZeroTolerance of 0; such an answer that does not,
  // kZeroLostAfter after it left, sends the set-zero again, and so does the motor's return from
  // an outage. Failed when `time`
  // passes first or cancelHoming gives it up; a set-zero still queued then goes with it.
  // kInOutage (nothing queued) while the motor is in an outage.
  int startHoming(int slot, const CanFrame& set_zero, Clock::duration time);
  // 0 done (or none asked), kHomingPending, kHomingFailed.
  int homingStatus(int slot);
  void cancelHoming(int slot);
  MotorState state(int slot) const;
  // Waits until the motor in `slot` has answered more than `answers` times.
  bool waitForAnswer(int slot, uint64_t answers, std::chrono::milliseconds timeout);
  // Waits for the reply to a register access of `reg` posted after this call.
  void expectRegisterReply(int slot, uint8_t reg);
  bool waitForRegisterReply(int slot, uint32_t* value, std::chrono::milliseconds timeout);

  const std::string& name() const { return name_; }

 private:
  struct Homing {
    bool running = false;
    int result = 0;
    Clock::time_point deadline{};
    CanFrame set_zero{};
    bool zero_taken = false;   // handed to the line, awaiting an answer past answer_mark
    Clock::time_point taken_at{};
    uint64_t answer_mark = 0;  // `answers` owed to frames written before it
    bool zero_due = false;     // to be sent again once the motor is out of its outage
    // The first set-zero waits for an answer past ping_mark: a stalled adapter keeps what it
    // takes, so it goes only once the line is seen to carry frames to the motor and back.
    bool zero_awaits_answer = false;
    uint64_t ping_mark = 0;
  };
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
    bool state_asserted = false;  // the held enable state was queued since the outage began
    // Frames sent that the motor answers with feedback, and how many of them count as answered.
    int64_t written = 0;
    int64_t settled = 0;
    uint64_t skip_answers = 0;  // answers owed to frames written before the outage began
    Homing homing;
  };
  // What the writer handed to the bus, by frame: whose, and whether the motor answers it.
  struct Written {
    int slot;
    bool answered;
  };
  // Pause after a failed send or while the bus is being reopened.
  static constexpr auto kRetryInterval = std::chrono::milliseconds(5);
  // Part of kFlushTimeout kept for a send in progress to end, so that closing learns what was
  // left unsent within the bound.
  static constexpr auto kSettleTime = std::chrono::milliseconds(30);

  DamiaoBus(std::string name, Opener opener);
  void writeLoop();
  void readLoop();
  void takeBatch(Clock::time_point now, bool line_stuck, std::vector<CanFrame>* frames);
  void finishBatch(size_t sent);
  bool lineStuck(CanBus& bus);
  static int64_t unanswered(const Slot& s) { return s.written - s.settled; }
  void noteAnswer(int index);
  void startOutage(int only_slot, bool line_gone);
  void queueSafeHeldFrames();
  void endOutage(int index, const damiao::Feedback& fresh);
  void pauseWriter();
  void addProbes(Clock::time_point now, uint32_t held_slots, std::vector<CanFrame>* frames);
  void checkHoming(int index, const damiao::Feedback& feedback);
  void endHoming(int index, int result, const char* why);
  void expireHomings(Clock::time_point now);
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
  std::vector<Written> written_;               // the writer's, for its batch in flight
  long queued_after_send_ = -1;                // the writer's: the line's bytes after its send

  std::mutex bus_mutex_;
  std::shared_ptr<CanBus> bus_;

  std::atomic<bool> running_{true};
  std::thread writer_;
  std::thread reader_;
};
