#include "damiao_bus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "damiao_serial_adapter.h"
#include "shared_bus.h"
#include "socket_can.h"

namespace {

using Kind = DamiaoSendQueue::Kind;

Kind kindOf(DamiaoBus::Held held) {
  return held == DamiaoBus::Held::kMode ? Kind::kMode : Kind::kEnableState;
}

constexpr auto kReopenInterval = std::chrono::milliseconds(200);
constexpr int kReadTimeoutUs = 2000;

DamiaoBus::Opener openerFor(const std::string& dev_name) {
  if (!dev_name.empty() && dev_name[0] == '/') {
    return [dev_name](std::string* error) -> std::unique_ptr<CanBus> {
      return DamiaoSerialAdapter::open(dev_name, error);
    };
  }
  return [dev_name](std::string* error) -> std::unique_ptr<CanBus> {
    return SocketCan::open(dev_name, error);
  };
}

}  // namespace

std::shared_ptr<DamiaoBus> DamiaoBus::acquire(const std::string& dev_name, std::string* error) {
  if (dev_name.empty()) {
    if (error) *error = "no dev_name given (a serial adapter path or a CAN interface name)";
    return nullptr;
  }
  return SharedBus<DamiaoBus>::acquire(
      dev_name, [&] { return start(dev_name, openerFor(dev_name), error); });
}

std::shared_ptr<DamiaoBus> DamiaoBus::start(const std::string& name, Opener opener,
                                            std::string* error) {
  std::unique_ptr<CanBus> first = opener(error);
  if (!first) return nullptr;
  std::shared_ptr<DamiaoBus> bus(new DamiaoBus(name, std::move(opener)));
  bus->bus_ = std::move(first);
  bus->writer_ = std::thread([raw = bus.get()] { raw->writeLoop(); });
  bus->reader_ = std::thread([raw = bus.get()] { raw->readLoop(); });
  return bus;
}

DamiaoBus::DamiaoBus(std::string name, Opener opener)
    : name_(std::move(name)), opener_(std::move(opener)) {}

// The writer's send in progress ends within the transport's own bound, so the count taken
// after it has stopped is what never left. Every motor's frames share the one wait.
DamiaoBus::~DamiaoBus() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    sent_cv_.wait_for(lock, kFlushTimeout - kSettleTime, [&] { return queue_.size() == 0; });
    running_ = false;
  }
  pending_cv_.notify_all();
  stop_cv_.notify_all();
  if (writer_.joinable()) writer_.join();
  if (reader_.joinable()) reader_.join();
  reportUnsent();
}

void DamiaoBus::reportUnsent() {
  for (const Slot& s : slots_) {
    const size_t unsent = s.used ? queue_.countFor(static_cast<int>(&s - slots_.data())) : 0;
    if (unsent == 0) continue;
    std::fprintf(stderr,
                 "damiaoMotor id 0x%X on %s: queued frames not sent within %lld ms (%zu left "
                 "unsent)\n",
                 s.motor_id, name_.c_str(), static_cast<long long>(kFlushTimeout.count()), unsent);
  }
  if (queue_.size() > 0) {
    std::fprintf(stderr, "damiao bus %s: closed with %zu frames unsent after %lld ms\n",
                 name_.c_str(), queue_.size(), static_cast<long long>(kFlushTimeout.count()));
  }
}

int DamiaoBus::attach(uint32_t motor_id, uint32_t master_id, const damiao::ModelLimits& limits,
                      HoldEncoder hold) {
  std::lock_guard<std::mutex> lock(mutex_);
  freeClosedSlots();
  Slot* free_slot = nullptr;
  for (auto& slot : slots_) {
    if (active(slot) && slot.motor_id == motor_id) return -1;
    if (!slot.used && !free_slot) free_slot = &slot;
  }
  if (!free_slot) return -1;
  *free_slot = Slot();
  free_slot->used = true;
  free_slot->motor_id = motor_id;
  free_slot->master_id = master_id;
  free_slot->limits = limits;
  free_slot->hold = std::move(hold);
  return static_cast<int>(free_slot - slots_.data());
}

// Called with mutex_ held: a detached motor's slot is free once its frames have gone.
void DamiaoBus::freeClosedSlots() {
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& s = slots_[i];
    if (s.closing && queue_.countFor(static_cast<int>(i)) == 0) s = Slot();
  }
}

void DamiaoBus::detach(int slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  slots_[slot].closing = true;
  slots_[slot].hold = nullptr;
  freeClosedSlots();
}

void DamiaoBus::setLimits(int slot, const damiao::ModelLimits& limits) {
  std::lock_guard<std::mutex> lock(mutex_);
  slots_[slot].limits = limits;
}

int DamiaoBus::post(int slot, const CanFrame& frame, bool latest_only) {
  bool queued;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (latest_only && slots_[slot].in_outage) return kInOutage;
    queued = queue_.push(slot, latest_only ? Kind::kTarget : Kind::kOneOff, frame);
  }
  pending_cv_.notify_one();
  return queued ? 0 : kQueueFull;
}

namespace {

bool sameFrame(const CanFrame& a, const CanFrame& b) {
  return a.id == b.id && a.length == b.length && a.data == b.data;
}

bool isEnable(const CanFrame& frame, uint32_t motor_id) {
  return sameFrame(frame, damiao::encodeSpecial(motor_id, damiao::Special::kEnable));
}

// Frames the motor answers with feedback: its targets, enable, disable and status requests.
bool answeredWithFeedback(Kind kind, const CanFrame& frame, uint32_t motor_id) {
  if (kind == Kind::kTarget) return true;
  return isEnable(frame, motor_id) ||
         sameFrame(frame, damiao::encodeSpecial(motor_id, damiao::Special::kDisable)) ||
         sameFrame(frame, damiao::encodeStatusRequest(motor_id));
}

}  // namespace

int DamiaoBus::postHeld(int slot, Held held, const CanFrame& frame) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot& s = slots_[slot];
    s.held[static_cast<size_t>(held)] = frame;
    s.has_held[static_cast<size_t>(held)] = true;
    if (held == Held::kEnable && s.in_outage && isEnable(frame, s.motor_id)) {
      queue_.dropWaiting(slot, kindOf(held));  // an older disable is overruled
      return 0;
    }
    queue_.push(slot, kindOf(held), frame);
  }
  pending_cv_.notify_one();
  return 0;
}

int DamiaoBus::postEnable(int slot, const CanFrame& enable, const CanFrame& hold) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot& s = slots_[slot];
    if (s.in_outage) return kInOutage;
    s.held[static_cast<size_t>(Held::kEnable)] = enable;
    s.has_held[static_cast<size_t>(Held::kEnable)] = true;
    queue_.push(slot, Kind::kEnableState, enable);
    queue_.push(slot, Kind::kTarget, hold);
  }
  pending_cv_.notify_one();
  return 0;
}

int DamiaoBus::startHoming(int slot, const CanFrame& set_zero, Clock::duration time) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot& s = slots_[slot];
    if (s.in_outage) return kInOutage;
    s.homing = Homing();
    s.homing.running = true;
    s.homing.deadline = Clock::now() + time;
    s.homing.set_zero = set_zero;
    s.homing.zero_awaits_answer = true;
    s.homing.ping_mark =
        s.state.answers + static_cast<uint64_t>(std::max<int64_t>(unanswered(s), 0));
    queue_.push(slot, Kind::kOneOff, damiao::encodeStatusRequest(s.motor_id));
  }
  pending_cv_.notify_one();
  return 0;
}

int DamiaoBus::homingStatus(int slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  expireHomings(Clock::now());
  const Homing& h = slots_[slot].homing;
  return h.running ? kHomingPending : h.result;
}

void DamiaoBus::cancelHoming(int slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (slots_[slot].homing.running) endHoming(slot, kHomingFailed, "given up by its caller");
}

// Called with mutex_ held: nothing changes the motor's zero once its homing has ended.
void DamiaoBus::endHoming(int index, int result, const char* why) {
  Slot& s = slots_[index];
  s.homing.running = false;
  s.homing.result = result;
  s.homing.zero_due = false;
  queue_.drop(index, Kind::kZero);
  if (result != 0) {
    std::fprintf(stderr,
                 "damiaoMotor id 0x%X on %s: homing failed (%s): its new zero was not seen\n",
                 s.motor_id, name_.c_str(), why);
  }
}

// Called with mutex_ held.
void DamiaoBus::expireHomings(Clock::time_point now) {
  for (size_t i = 0; i < slots_.size(); ++i) {
    const Homing& h = slots_[i].homing;
    if (h.running && now >= h.deadline) endHoming(static_cast<int>(i), kHomingFailed, "time out");
  }
}

// Called with mutex_ held, on feedback: an answer to a frame written after the set-zero shows
// whether it reached the motor; one that still reads the old zero means it was lost on its way.
void DamiaoBus::checkHoming(int index, const damiao::Feedback& feedback) {
  Slot& s = slots_[index];
  Homing& h = s.homing;
  if (h.running && h.zero_awaits_answer && s.state.answers > h.ping_mark) {
    h.zero_awaits_answer = false;
    queue_.push(index, Kind::kZero, h.set_zero);
    pending_cv_.notify_one();
    return;
  }
  if (!h.running || !h.zero_taken || s.state.answers <= h.answer_mark) return;
  if (std::fabs(feedback.position) <= kZeroTolerance) {
    h.running = false;
    h.result = 0;
    return;
  }
  // Answers in flight when the count of them was uncertain may still tell of the old zero.
  if (Clock::now() - h.taken_at < kZeroLostAfter) return;
  h.zero_taken = false;
  queue_.push(index, Kind::kZero, h.set_zero);
  pending_cv_.notify_one();
}

// Called with mutex_ held: the motor in `only_slot` (every motor for -1) is in an outage. Its
// targets and set-zeros are dropped and refused until it answers again; `line_gone` when the
// bus itself was lost, so nothing written before can be answered any more.
void DamiaoBus::startOutage(int only_slot, bool line_gone) {
  queue_.drop(only_slot, Kind::kTarget);
  queue_.drop(only_slot, Kind::kZero);
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& s = slots_[i];
    if (!active(s) || (only_slot >= 0 && static_cast<int>(i) != only_slot)) continue;
    s.in_outage = true;
    s.state_asserted = false;
    if (line_gone) s.settled = s.written;
    s.skip_answers = static_cast<uint64_t>(std::max<int64_t>(unanswered(s), 0));
    if (s.homing.running) {
      s.homing.zero_taken = false;
      s.homing.zero_awaits_answer = false;
      s.homing.zero_due = true;
    }
  }
}

// Called with mutex_ held: on a fresh bus each motor's control mode, and a disable last asked
// for, go ahead of everything queued. An enable waits for the motor's first feedback.
void DamiaoBus::queueSafeHeldFrames() {
  std::vector<DamiaoSendQueue::Entry> held;
  for (size_t i = 0; i < slots_.size(); ++i) {
    const Slot& s = slots_[i];
    if (!active(s)) continue;
    const int slot = static_cast<int>(i);
    if (s.has_held[0]) held.push_back({slot, Kind::kMode, s.held[0], false});
    if (s.has_held[1] && !isEnable(s.held[1], s.motor_id)) {
      held.push_back({slot, Kind::kEnableState, s.held[1], false});
      slots_[i].state_asserted = true;
    }
  }
  queue_.pushFront(held);
}

// Called with mutex_ held, on the motor's first feedback that answers a frame written after the
// outage began: its control mode, a set-zero its homing still needs, and the enable state last
// asked for: a disable (unless the reopen asserted it), or the enable with a hold where it is
// now, never a target from before. A motor that came back disabled (powered up again) says so.
void DamiaoBus::endOutage(int index, const damiao::Feedback& fresh) {
  Slot& s = slots_[index];
  s.in_outage = false;
  if (s.has_held[0]) queue_.push(index, Kind::kMode, s.held[0]);
  if (s.homing.running && s.homing.zero_due) {
    s.homing.zero_due = false;
    queue_.push(index, Kind::kZero, s.homing.set_zero);
  }
  const bool asserted = s.state_asserted;
  s.state_asserted = true;
  if (!s.has_held[1]) return;
  if (!isEnable(s.held[1], s.motor_id)) {
    if (!asserted) queue_.push(index, Kind::kEnableState, s.held[1]);
    return;
  }
  CanFrame hold;
  double shown = 0.0;
  if (!s.hold || !s.hold(fresh, s.limits, &hold, &shown)) {
    std::fprintf(stderr,
                 "damiaoMotor id 0x%X on %s: not enabled again after the outage: its position "
                 "reading cannot be a position\n",
                 s.motor_id, name_.c_str());
    return;
  }
  queue_.push(index, Kind::kEnableState, s.held[1]);
  queue_.push(index, Kind::kTarget, hold);
  if (fresh.state != damiao::kStateEnabled) {
    std::fprintf(stderr,
                 "damiaoMotor id 0x%X on %s: found disabled after the outage, enabled again "
                 "holding at %.4g\n",
                 s.motor_id, name_.c_str(), shown);
  }
}

DamiaoBus::MotorState DamiaoBus::state(int slot) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return slots_[slot].state;
}

bool DamiaoBus::waitForAnswer(int slot, uint64_t answers, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return answer_cv_.wait_for(lock, timeout,
                             [&] { return slots_[slot].state.answers > answers; });
}

void DamiaoBus::expectRegisterReply(int slot, uint8_t reg) {
  std::lock_guard<std::mutex> lock(mutex_);
  slots_[slot].expected_register = reg;
  slots_[slot].register_replied = false;
}

bool DamiaoBus::waitForRegisterReply(int slot, uint32_t* value,
                                     std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  Slot& s = slots_[slot];
  const bool replied = answer_cv_.wait_for(lock, timeout, [&] { return s.register_replied; });
  if (replied) *value = s.register_value;
  s.expected_register = -1;
  return replied;
}

std::shared_ptr<CanBus> DamiaoBus::currentBus() {
  std::lock_guard<std::mutex> lock(bus_mutex_);
  return bus_;
}

void DamiaoBus::writeLoop() {
  std::vector<CanFrame> frames;
  bool write_failed = false;
  while (running_) {
    std::shared_ptr<CanBus> bus = currentBus();
    // Asked outside the lock: the line's fill is the transport's to tell. A line that refused
    // the last send does not drain either.
    const bool line_stuck = bus && (write_failed || lineStuck(*bus));
    bool discard_line = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      pending_cv_.wait_for(lock, std::chrono::milliseconds(1),
                           [&] { return queue_.hasWaiting() || !running_; });
      const auto now = Clock::now();
      discard_line = reportAnswering(now);
      expireHomings(now);
      bus = currentBus();
      frames.clear();
      if (bus) takeBatch(now, line_stuck, &frames);
    }
    if (!bus) {
      pauseWriter();  // the reader is reopening it; the frames wait for it
      continue;
    }
    // Nobody answers: what the line still holds was aimed before the outage.
    if (discard_line) bus->discardPending();
    if (frames.empty()) continue;
    const size_t sent = bus->send(frames.data(), frames.size());
    queued_after_send_ = bus->pendingOutput();
    const bool failed = sent < frames.size();
    if (failed != write_failed) {
      std::fprintf(stderr, failed ? "damiao bus %s: cannot write to the bus\n"
                                  : "damiao bus %s: writing again\n",
                   name_.c_str());
      write_failed = failed;
    }
    finishBatch(sent);
    if (failed) pauseWriter();
  }
}

void DamiaoBus::pauseWriter() {
  std::unique_lock<std::mutex> lock(mutex_);
  pending_cv_.wait_for(lock, kRetryInterval, [&] { return !running_; });
}

// The line does not drain: it holds bytes, and no fewer than right after the last send.
bool DamiaoBus::lineStuck(CanBus& bus) {
  const long queued = bus.pendingOutput();
  return queued > 0 && queued_after_send_ >= 0 && queued >= queued_after_send_;
}

// Called with mutex_ held: everything queued but what flow control holds back, then the probes.
void DamiaoBus::takeBatch(Clock::time_point now, bool line_stuck, std::vector<CanFrame>* frames) {
  uint32_t held_slots = 0;
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (line_stuck || unanswered(slots_[i]) >= kMaxUnanswered) held_slots |= 1u << i;
  }
  taken_.clear();
  written_.clear();
  queue_.takeWaiting(&taken_, held_slots);
  for (const auto& e : taken_) {
    Slot& slot = slots_[e.slot];
    slot.last_sent = now;
    if (e.kind == Kind::kZero && slot.homing.running) {
      slot.homing.zero_taken = true;
      slot.homing.taken_at = now;
      slot.homing.answer_mark =
          slot.state.answers + static_cast<uint64_t>(std::max<int64_t>(unanswered(slot), 0));
    }
    const bool answered = answeredWithFeedback(e.kind, e.frame, slot.motor_id);
    if (answered) ++slot.written;
    written_.push_back({e.slot, answered});
    frames->push_back(e.frame);
  }
  addProbes(now, held_slots, frames);
}

// The frames of a batch that did not leave wait again where they were (a frame replaced or
// dropped meanwhile goes); probes are made afresh.
void DamiaoBus::finishBatch(size_t sent) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = sent; i < written_.size(); ++i) {
      if (!written_[i].answered) continue;
      Slot& s = slots_[written_[i].slot];
      --s.written;
      s.settled = std::min(s.settled, s.written);
    }
    queue_.finishInFlight(sent);
    freeClosedSlots();
  }
  sent_cv_.notify_all();
}

// Called with mutex_ held: a status request for every motor that nothing was sent to lately;
// less often to one that flow control holds back, so its answers tell when it may go on.
void DamiaoBus::addProbes(Clock::time_point now, uint32_t held_slots,
                          std::vector<CanFrame>* frames) {
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& s = slots_[i];
    const auto interval = (held_slots & (1u << i)) ? kHeldProbeInterval : kProbeInterval;
    if (!active(s) || now - s.last_sent < interval) continue;
    s.last_sent = now;
    ++s.written;
    written_.push_back({static_cast<int>(i), true});
    frames->push_back(damiao::encodeStatusRequest(s.motor_id));
  }
}

// Called with mutex_ held: one line when a motor stops or starts answering. A motor that stops
// is in an outage; true when no motor answers any more, so the line's backlog is stale.
bool DamiaoBus::reportAnswering(Clock::time_point now) {
  bool went_silent = false;
  bool any_answering = false;
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& s = slots_[i];
    if (!active(s) || s.state.answers == 0) continue;
    const int answering = now - s.state.last_answer <= kAnswerTimeout ? 1 : 0;
    any_answering = any_answering || answering;
    if (answering == s.answering) continue;
    const bool first = s.answering < 0;
    s.answering = answering;
    if (first && answering) continue;  // the first answer is initMotor's business
    if (!answering) {
      startOutage(static_cast<int>(i), false);
      went_silent = true;
    }
    std::fprintf(stderr,
                 answering ? "damiaoMotor id 0x%X on %s: answering again\n"
                           : "damiaoMotor id 0x%X on %s: no answer for more than %lld ms\n",
                 s.motor_id, name_.c_str(),
                 static_cast<long long>(kAnswerTimeout.count()));
  }
  return went_silent && !any_answering;
}

void DamiaoBus::readLoop() {
  std::array<CanFrame, 32> frames;
  while (running_) {
    auto bus = currentBus();
    if (!bus) {
      if (!reopen()) {
        std::unique_lock<std::mutex> lock(mutex_);
        stop_cv_.wait_for(lock, kReopenInterval, [&] { return !running_; });
      }
      continue;
    }
    const int n = bus->receive(frames.data(), frames.size(), kReadTimeoutUs);
    if (n < 0) {
      lose();
      continue;
    }
    if (n == 0) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (int i = 0; i < n; ++i) route(frames[i]);
    }
    answer_cv_.notify_all();
  }
}

void DamiaoBus::lose() {
  std::fprintf(stderr, "damiao bus %s: lost, trying to reopen it\n", name_.c_str());
  std::lock_guard<std::mutex> lock(mutex_);
  startOutage(-1, true);
  std::lock_guard<std::mutex> bus_lock(bus_mutex_);
  bus_.reset();
}

bool DamiaoBus::reopen() {
  std::string error;
  std::unique_ptr<CanBus> fresh = opener_(&error);
  if (!fresh) return false;
  std::fprintf(stderr, "damiao bus %s: reopened\n", name_.c_str());
  {
    // Queued before the writer can see the new bus.
    std::lock_guard<std::mutex> lock(mutex_);
    startOutage(-1, true);
    queueSafeHeldFrames();
    std::lock_guard<std::mutex> bus_lock(bus_mutex_);
    bus_ = std::move(fresh);
  }
  pending_cv_.notify_one();
  return true;
}

// Called with mutex_ held. A frame with a register reply's layout is taken as the reply when
// one is awaited and dropped otherwise; it is never decoded as feedback.
void DamiaoBus::route(const CanFrame& frame) {
  for (auto& s : slots_) {
    if (!active(s) || !damiao::isRegisterReply(frame, s.motor_id)) continue;
    uint32_t value = 0;
    if (s.expected_register >= 0 &&
        damiao::decodeRegisterReply(frame, s.motor_id, static_cast<uint8_t>(s.expected_register),
                                    &value)) {
      s.register_value = value;
      s.register_replied = true;
    }
    return;
  }
  for (size_t i = 0; i < slots_.size(); ++i) {
    const Slot& s = slots_[i];
    if (!active(s)) continue;
    if (frame.id != s.master_id || (frame.data[0] & 0xF) != (s.motor_id & 0xF)) continue;
    takeFeedback(static_cast<int>(i), frame);
    return;
  }
}

// Called with mutex_ held.
void DamiaoBus::takeFeedback(int index, const CanFrame& frame) {
  Slot& s = slots_[index];
  damiao::Feedback feedback;
  if (!damiao::decodeFeedback(frame, s.limits, &feedback)) return;
  const uint8_t previous = s.state.answers ? s.state.feedback.state : damiao::kStateDisabled;
  if (feedback.state != previous &&
      (damiao::isFaultState(feedback.state) || damiao::isFaultState(previous))) {
    if (damiao::isFaultState(feedback.state)) {
      std::fprintf(stderr, "damiaoMotor id 0x%X on %s: %s (state 0x%X, code %d)\n", s.motor_id,
                   name_.c_str(), damiao::stateName(feedback.state), feedback.state,
                   damiao::faultCode(feedback.state));
    } else {
      std::fprintf(stderr, "damiaoMotor id 0x%X on %s: fault cleared, %s\n", s.motor_id,
                   name_.c_str(), damiao::stateName(feedback.state));
    }
  }
  s.state.feedback = feedback;
  s.state.last_answer = Clock::now();
  ++s.state.answers;
  noteAnswer(index);
  checkHoming(index, feedback);
  if (!s.in_outage) return;
  // Answers come in the order of the frames they answer: those owed to frames written before
  // the outage began may tell of a position long left.
  if (s.skip_answers > 0) {
    --s.skip_answers;
    return;
  }
  endOutage(index, feedback);
  pending_cv_.notify_one();
}

// Called with mutex_ held.
void DamiaoBus::noteAnswer(int index) {
  Slot& s = slots_[index];
  const bool was_held = unanswered(s) >= kMaxUnanswered;
  s.settled = std::min(s.settled + 1, s.written);
  if (unanswered(s) >= kMaxUnanswered) s.settled = s.written;  // the rest will not be answered
  if (was_held) pending_cv_.notify_one();
}
