#include "damiao_bus.h"

#include <algorithm>
#include <cstdio>

#include "damiao_serial_adapter.h"
#include "shared_bus.h"
#include "socket_can.h"

namespace {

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
    : name_(std::move(name)), opener_(std::move(opener)) {
  pending_.reserve(kMaxPending);
}

DamiaoBus::~DamiaoBus() {
  if (writer_.joinable()) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!sent_cv_.wait_for(lock, kFlushTimeout, [&] { return !anyQueued(); })) {
      std::fprintf(stderr, "damiao bus %s: closed with %zu frames unsent after %lld ms\n",
                   name_.c_str(), pending_.size(), static_cast<long long>(kFlushTimeout.count()));
    }
  }
  running_ = false;
  pending_cv_.notify_all();
  if (writer_.joinable()) writer_.join();
  if (reader_.joinable()) reader_.join();
}

int DamiaoBus::attach(uint32_t motor_id, uint32_t master_id, const damiao::ModelLimits& limits) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot* free_slot = nullptr;
  for (auto& slot : slots_) {
    if (slot.used && slot.motor_id == motor_id) return -1;
    if (!slot.used && !free_slot) free_slot = &slot;
  }
  if (!free_slot) return -1;
  *free_slot = Slot();
  free_slot->used = true;
  free_slot->motor_id = motor_id;
  free_slot->master_id = master_id;
  free_slot->limits = limits;
  return static_cast<int>(free_slot - slots_.data());
}

void DamiaoBus::detach(int slot) {
  std::unique_lock<std::mutex> lock(mutex_);
  Slot& s = slots_[slot];
  if (!sent_cv_.wait_for(lock, kFlushTimeout, [&] { return !queuedFor(slot); })) {
    std::fprintf(stderr, "damiaoMotor id 0x%X on %s: queued frames not sent within %lld ms\n",
                 s.motor_id, name_.c_str(), static_cast<long long>(kFlushTimeout.count()));
  }
  s.used = false;
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                [slot](const Pending& p) { return p.slot == slot; }),
                 pending_.end());
}

void DamiaoBus::setLimits(int slot, const damiao::ModelLimits& limits) {
  std::lock_guard<std::mutex> lock(mutex_);
  slots_[slot].limits = limits;
}

// Called with mutex_ held.
bool DamiaoBus::queuedFor(int slot) const {
  if (slots_[slot].in_flight > 0) return true;
  return std::any_of(pending_.begin(), pending_.end(),
                     [slot](const Pending& p) { return p.slot == slot; });
}

// Called with mutex_ held.
bool DamiaoBus::anyQueued() const {
  if (!pending_.empty()) return true;
  return std::any_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.in_flight > 0; });
}

int DamiaoBus::post(int slot, const CanFrame& frame, bool latest_only) {
  int rc;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    rc = queue(slot, frame, latest_only);
  }
  pending_cv_.notify_one();
  return rc;
}

int DamiaoBus::postHeld(int slot, Held held, const CanFrame& frame) {
  int rc;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot& s = slots_[slot];
    s.held[static_cast<size_t>(held)] = frame;
    s.has_held[static_cast<size_t>(held)] = true;
    rc = queue(slot, frame, false);
  }
  pending_cv_.notify_one();
  return rc;
}

// Called with mutex_ held.
int DamiaoBus::queue(int slot, const CanFrame& frame, bool latest_only) {
  if (latest_only) {
    // Only the motor's newest queued frame may be replaced: a target queued before an enable
    // or a mode change goes out before it, and a newer target must follow it, not overtake it.
    for (auto p = pending_.rbegin(); p != pending_.rend(); ++p) {
      if (p->slot != slot) continue;
      if (p->latest_only && p->frame.id == frame.id) {
        p->frame = frame;
        return 0;
      }
      break;
    }
  }
  if (pending_.size() >= kMaxPending) return -1;
  pending_.push_back({slot, frame, latest_only, false, false});
  return 0;
}

// Called with mutex_ held: the held frames of every motor (or of `only_slot`), ahead of
// everything queued, so a fresh bus or a motor back from a power cycle gets its mode and enable
// state before any target.
void DamiaoBus::queueHeldFrames(bool mode_only, int only_slot) {
  std::vector<Pending> held;
  for (size_t i = 0; i < slots_.size(); ++i) {
    const Slot& s = slots_[i];
    if (!s.used || (only_slot >= 0 && static_cast<int>(i) != only_slot)) continue;
    for (size_t h = 0; h < s.held.size(); ++h) {
      if (!s.has_held[h] || (mode_only && h != static_cast<size_t>(Held::kMode))) continue;
      held.push_back({static_cast<int>(i), s.held[h], false, false, true});
    }
  }
  // Copies still queued from an earlier assertion give way to these, so reopens that keep
  // failing to send never grow the queue.
  const auto superseded = [&held](const Pending& p) {
    return p.held && std::any_of(held.begin(), held.end(), [&p](const Pending& h) {
             return h.slot == p.slot && h.frame.id == p.frame.id && h.frame.data == p.frame.data;
           });
  };
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(), superseded), pending_.end());
  pending_.insert(pending_.begin(), held.begin(), held.end());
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
  std::vector<Pending> batch;
  std::vector<CanFrame> frames;
  batch.reserve(kMaxPending + kMaxMotors);
  frames.reserve(kMaxPending + kMaxMotors);
  bool write_failed = false;
  while (running_) {
    std::shared_ptr<CanBus> bus;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      pending_cv_.wait_for(lock, std::chrono::milliseconds(1),
                           [&] { return !pending_.empty() || !running_; });
      const auto now = Clock::now();
      reportAnswering(now);
      bus = currentBus();
      if (bus) takeBatch(now, &batch);
    }
    if (!bus) {
      pauseWriter();  // the reader is reopening it; the frames wait for it
      continue;
    }
    if (batch.empty()) continue;
    frames.clear();
    for (const auto& p : batch) frames.push_back(p.frame);
    const bool failed = bus->send(frames.data(), frames.size()) != 0;
    if (failed != write_failed) {
      std::fprintf(stderr, failed ? "damiao bus %s: cannot write to the bus\n"
                                  : "damiao bus %s: writing again\n",
                   name_.c_str());
      write_failed = failed;
    }
    finishBatch(&batch, failed);
    if (failed) pauseWriter();
  }
}

void DamiaoBus::pauseWriter() {
  std::unique_lock<std::mutex> lock(mutex_);
  pending_cv_.wait_for(lock, kRetryInterval, [&] { return !running_; });
}

// Called with mutex_ held: everything queued, then the probes.
void DamiaoBus::takeBatch(Clock::time_point now, std::vector<Pending>* batch) {
  batch->clear();
  for (const auto& p : pending_) {
    slots_[p.slot].last_sent = now;
    ++slots_[p.slot].in_flight;
    batch->push_back(p);
  }
  pending_.clear();
  addProbes(now, batch);
}

// A failed batch goes back ahead of what was queued meanwhile (probes are made afresh), so
// nothing is lost and the order holds; held states asserted by a reopen meanwhile stay first.
void DamiaoBus::finishBatch(std::vector<Pending>* batch, bool failed) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Pending> again;
    for (const auto& p : *batch) {
      if (p.probe) continue;
      --slots_[p.slot].in_flight;
      if (failed && slots_[p.slot].used) again.push_back(p);
    }
    const auto after_held = std::find_if(pending_.begin(), pending_.end(),
                                         [](const Pending& p) { return !p.held; });
    pending_.insert(after_held, again.begin(), again.end());
  }
  batch->clear();
  sent_cv_.notify_all();
}

// Called with mutex_ held: a status request for every motor that nothing was sent to lately.
void DamiaoBus::addProbes(Clock::time_point now, std::vector<Pending>* batch) {
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& s = slots_[i];
    if (!s.used || now - s.last_sent < kProbeInterval) continue;
    s.last_sent = now;
    batch->push_back(
        {static_cast<int>(i), damiao::encodeStatusRequest(s.motor_id), false, true, false});
  }
}

// Called with mutex_ held: one line when a motor stops or starts answering.
void DamiaoBus::reportAnswering(Clock::time_point now) {
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& s = slots_[i];
    if (!s.used || s.state.answers == 0) continue;
    const int answering = now - s.state.last_answer <= kAnswerTimeout ? 1 : 0;
    if (answering == s.answering) continue;
    const bool first = s.answering < 0;
    s.answering = answering;
    if (first && answering) continue;  // the first answer is initMotor's business
    // A motor back from a power cycle runs the mode stored in its flash: assert ours again.
    if (answering) queueHeldFrames(true, static_cast<int>(i));
    std::fprintf(stderr,
                 answering ? "damiaoMotor id 0x%X on %s: answering again\n"
                           : "damiaoMotor id 0x%X on %s: no answer for more than %lld ms\n",
                 s.motor_id, name_.c_str(),
                 static_cast<long long>(kAnswerTimeout.count()));
  }
}

void DamiaoBus::readLoop() {
  std::array<CanFrame, 32> frames;
  while (running_) {
    auto bus = currentBus();
    if (!bus) {
      if (!reopen()) std::this_thread::sleep_for(kReopenInterval);
      continue;
    }
    const int n = bus->receive(frames.data(), frames.size(), kReadTimeoutUs);
    if (n < 0) {
      std::fprintf(stderr, "damiao bus %s: lost, trying to reopen it\n", name_.c_str());
      std::lock_guard<std::mutex> lock(bus_mutex_);
      bus_.reset();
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

bool DamiaoBus::reopen() {
  std::string error;
  std::unique_ptr<CanBus> fresh = opener_(&error);
  if (!fresh) return false;
  std::fprintf(stderr, "damiao bus %s: reopened\n", name_.c_str());
  {
    // The held frames are queued before the writer can see the new bus.
    std::lock_guard<std::mutex> lock(mutex_);
    queueHeldFrames(false, -1);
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
    if (!s.used || !damiao::isRegisterReply(frame, s.motor_id)) continue;
    uint32_t value = 0;
    if (s.expected_register >= 0 &&
        damiao::decodeRegisterReply(frame, s.motor_id, static_cast<uint8_t>(s.expected_register),
                                    &value)) {
      s.register_value = value;
      s.register_replied = true;
    }
    return;
  }
  for (auto& s : slots_) {
    if (!s.used) continue;
    if (frame.id != s.master_id || (frame.data[0] & 0xF) != (s.motor_id & 0xF)) continue;
    takeFeedback(s, frame);
    return;
  }
}

// Called with mutex_ held.
void DamiaoBus::takeFeedback(Slot& s, const CanFrame& frame) {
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
}
