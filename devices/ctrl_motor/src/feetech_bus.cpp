#include "feetech_bus.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "shared_bus.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// One poll reads torque enable through the moving flag in a single block.
constexpr uint8_t kPollFirst = feetech::reg::kTorqueEnable;
constexpr uint8_t kPollCount = feetech::reg::kMoving - feetech::reg::kTorqueEnable + 1;
constexpr microseconds kRoundPeriod{2000};       // every servo polled about this often
constexpr microseconds kMinReplyTimeout{10000};  // covers the servo's return delay and a busy host
constexpr microseconds kMinStaleLimit{
    50000};  // ten control cycles: a loaded host is no pulled cable
constexpr std::chrono::milliseconds kReopenInterval{200};  // as the damiao bus
// Replies owed for this long after the latest try that gave up on them count as lost: far beyond
// any late reply of a loaded host, and a servo that stayed silent is written to again.
constexpr std::chrono::milliseconds kOwedForgottenAfter{500};
// Reads that bring owed replies in: 1 to kFenceShapes registers from the start of the poll block.
constexpr size_t kFenceShapes = 16;

size_t offsetOf(uint8_t address) { return static_cast<size_t>(address - kPollFirst); }

}  // namespace

std::shared_ptr<FeetechBus> FeetechBus::acquire(const std::string& path, unsigned baud,
                                                std::string* error) {
  std::string open_error;
  auto bus = SharedBus<FeetechBus>::acquire(path, [&]() -> std::shared_ptr<FeetechBus> {
    auto port = SerialPort::open(path, static_cast<int>(baud), &open_error);
    if (!port) return nullptr;
    return std::shared_ptr<FeetechBus>(new FeetechBus(std::move(port), baud));
  });
  if (!bus) {
    if (error) *error = open_error;
    return nullptr;
  }
  if (bus->baud() != baud) {
    if (error) {
      *error = "serial port " + path + " is already open at " + std::to_string(bus->baud()) +
               " baud, not " + std::to_string(baud);
    }
    return nullptr;
  }
  return bus;
}

FeetechBus::FeetechBus(std::unique_ptr<SerialPort> port, unsigned baud)
    : path_(port->path()), baud_(baud), port_(std::move(port)) {
  // Six servos, each a poll request and its reply, twice over, on top of five cycles.
  stale_limit_ = kMinStaleLimit + 2 * 6 * bytesTime(8 + 6 + kPollCount);
  thread_ = std::thread([this] { run(); });
}

FeetechBus::~FeetechBus() {
  {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

microseconds FeetechBus::bytesTime(size_t bytes) const {
  return microseconds(static_cast<long>(bytes * 10ull * 1000000ull / (baud_ ? baud_ : 1)));
}

int FeetechBus::transact(const feetech::Packet& request, uint8_t id, size_t reply_params,
                         uint8_t* out) {
  if (!port_) return feetech_error::kNoAnswer;
  if (port_->writeAll(request.bytes.data(), request.size) != 0) {
    dropLineIfGone();
    return feetech_error::kNoAnswer;
  }
  ++sends_;
  const auto deadline =
      Clock::now() + kMinReplyTimeout + 3 * bytesTime(request.size + 6 + reply_params);
  for (;;) {
    const auto left = std::chrono::duration_cast<microseconds>(deadline - Clock::now());
    if (left.count() <= 0) return feetech_error::kNoAnswer;
    const int n = port_->readSome(rx_.data() + rx_size_, rx_.size() - rx_size_,
                                  static_cast<int>(left.count()));
    if (n < 0) {
      dropLineIfGone();
      return feetech_error::kNoAnswer;
    }
    rx_size_ += static_cast<size_t>(n);
    for (;;) {
      feetech::Decoded packet;
      size_t used = 0;
      const auto result = feetech::decode(rx_.data(), rx_size_, &packet, &used);
      int answer = 1;  // 1: not our answer
      // An adapter that echoes what we sent shows our own request first: skip it.
      const bool echo =
          result == feetech::DecodeResult::kOk && used >= request.size &&
          std::memcmp(rx_.data() + used - request.size, request.bytes.data(), request.size) == 0;
      if (result == feetech::DecodeResult::kOk && !echo && packet.id == id &&
          packet.param_count == reply_params) {
        if (out && reply_params) std::memcpy(out, packet.params, reply_params);
        answer = feetech::errorCode(packet.code);
      }
      std::memmove(rx_.data(), rx_.data() + used, rx_size_ - used);
      rx_size_ -= used;
      if (answer != 1) return answer;
      if (result == feetech::DecodeResult::kIncomplete) break;
    }
    if (rx_size_ == rx_.size()) rx_size_ = 0;  // only garbage: start over
  }
}

void FeetechBus::dropStale() {
  while (port_) {
    const int n = port_->readSome(rx_.data(), rx_.size(), 0);
    if (n <= 0) break;
  }
  rx_size_ = 0;
}

int FeetechBus::tryRequest(const feetech::Packet& request, uint8_t id, size_t reply_params,
                           uint8_t* out, int tries) {
  Owed& owed = owed_[id];
  sends_ = 0;
  int result = feetech_error::kNoAnswer;
  for (int i = 0; i < tries && result == feetech_error::kNoAnswer; ++i) {
    result = transact(request, id, reply_params, out);
  }
  if (result == feetech_error::kNoAnswer) {
    if (sends_ > 0) {
      owed.shapes.set(reply_params);
      owed.since = Clock::now();
    }
    return result;
  }
  // No reply of this shape was owed, so this is its own: the servo answers in order, so every
  // reply it owed from before has come. Only a retry's may still follow.
  owed.shapes.reset();
  if (sends_ > 1) {
    owed.shapes.set(reply_params);
    owed.since = Clock::now();
  }
  return result;
}

int FeetechBus::transactWithRetries(const feetech::Packet& request, uint8_t id, size_t reply_params,
                                    uint8_t* out, int tries) {
  std::lock_guard<std::mutex> lock(io_mutex_);
  dropStale();  // what came before the request is no answer to it
  Owed& owed = owed_[id];
  if (owed.shapes.any() && Clock::now() - owed.since > kOwedForgottenAfter) owed.shapes.reset();
  if (owed.shapes.test(reply_params)) {
    size_t fence_shape = 1;
    while (fence_shape <= kFenceShapes &&
           (fence_shape == reply_params || owed.shapes.test(fence_shape))) {
      ++fence_shape;
    }
    if (fence_shape > kFenceShapes) return feetech_error::kNoAnswer;
    feetech::Packet fence;
    uint8_t ignored[kFenceShapes];
    feetech::encodeRead(id, kPollFirst, static_cast<uint8_t>(fence_shape), &fence);
    if (tryRequest(fence, id, fence_shape, ignored, tries) == feetech_error::kNoAnswer) {
      return feetech_error::kNoAnswer;
    }
  }
  return tryRequest(request, id, reply_params, out, tries);
}

int FeetechBus::ping(uint8_t id, int tries) {
  feetech::Packet request;
  if (!feetech::encodePing(id, &request)) return feetech_error::kBadArgument;
  return transactWithRetries(request, id, 0, nullptr, tries);
}

int FeetechBus::writeRegisters(uint8_t id, uint8_t address, const uint8_t* data, size_t count,
                               int tries) {
  feetech::Packet request;
  if (!feetech::encodeWrite(id, address, data, count, &request)) {
    return feetech_error::kBadArgument;
  }
  return transactWithRetries(request, id, 0, nullptr, tries);
}

int FeetechBus::writeGoalPosition(uint8_t id, uint16_t steps, uint16_t speed, int tries) {
  uint8_t goal[feetech::kGoalBlockSize];
  feetech::putGoalBlock(goal, steps, speed);
  return writeRegisters(id, feetech::reg::kGoalPosition, goal, sizeof(goal), tries);
}

int FeetechBus::readRegisters(uint8_t id, uint8_t address, uint8_t count, uint8_t* out, int tries) {
  feetech::Packet request;
  if (!feetech::encodeRead(id, address, count, &request)) return feetech_error::kBadArgument;
  return transactWithRetries(request, id, count, out, tries);
}

void FeetechBus::attach(uint8_t id) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  ++slots_[id].owners;
}

void FeetechBus::detach(uint8_t id) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  Slot& slot = slots_[id];
  if (--slot.owners <= 0) slot = Slot{};
}

bool FeetechBus::state(uint8_t id, FeetechServoState* out) const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  const Slot& slot = slots_[id];
  *out = slot.state;
  out->held_pending = !slot.held_written;
  out->held_result = slot.held_result;
  out->goals_sent = slot.goals_sent;
  out->answers_at_goal = slot.answers_at_goal;
  return out->answers > 0;
}

bool FeetechBus::fresh(const FeetechServoState& state) const {
  if (state.answers == 0) return false;
  return state.failed_polls == 0 || Clock::now() - state.answered_at <= stale_limit_;
}

int FeetechBus::freshState(uint8_t id, FeetechServoState* out) const {
  if (!state(id, out) || !fresh(*out)) return feetech_error::kNoAnswer;
  return feetech::errorCode(out->error_bits);
}

void FeetechBus::askHeld(uint8_t id, int mode, int torque) {
  Slot& slot = slots_[id];
  if (mode >= 0) slot.held_mode = mode;
  if (torque >= 0) slot.held_torque = torque;
  slot.held_written = false;
  slot.retry_after_answer = false;
  slot.held_result = 0;
  ++slot.asks;
}

void FeetechBus::askMode(uint8_t id, uint8_t mode) {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (slots_[id].held_mode == mode) return;
    slots_[id].goal_kind = GoalKind::kNone;
    askHeld(id, mode, -1);
  }
  wake_.notify_all();
}

void FeetechBus::askTorque(uint8_t id, bool on) {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    slots_[id].goal_kind = GoalKind::kNone;  // an old goal must not follow the hold
    askHeld(id, -1, on ? 1 : 0);
  }
  wake_.notify_all();
}

void FeetechBus::noteMode(uint8_t id, uint8_t mode) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  slots_[id].held_mode = mode;
}

int FeetechBus::assertNow(uint8_t id, int mode, int torque, int tries) {
  const int result = writeHeld(id, mode, torque, tries);
  std::lock_guard<std::mutex> lock(state_mutex_);
  Slot& slot = slots_[id];
  if (mode >= 0) slot.held_mode = mode;
  if (torque >= 0) slot.held_torque = torque;
  noteHeldResult(&slot, result);
  ++slot.asks;
  return result;
}

// Goal position, time and speed at once: the present position at speed 0 holds a servo in
// position mode and stops one in wheel mode. Then the mode, then the torque switch. Error bits
// in an answer do not stop the sequence: the servo took the write, and its state reports them.
int FeetechBus::writeHeld(uint8_t id, int mode, int torque, int tries) {
  if (pollNow(id, tries) == feetech_error::kNoAnswer) return feetech_error::kNoAnswer;
  FeetechServoState s;
  state(id, &s);
  const int present = s.position_steps < 0 ? 0 : s.position_steps;
  if (writeGoalPosition(id, static_cast<uint16_t>(present), 0, tries) == feetech_error::kNoAnswer) {
    return feetech_error::kNoAnswer;
  }
  if (mode >= 0) {
    const uint8_t value = static_cast<uint8_t>(mode);
    if (writeRegisters(id, feetech::reg::kMode, &value, 1, tries) == feetech_error::kNoAnswer) {
      return feetech_error::kNoAnswer;
    }
  }
  if (torque >= 0) {
    const uint8_t value = static_cast<uint8_t>(torque);
    if (writeRegisters(id, feetech::reg::kTorqueEnable, &value, 1, tries) ==
        feetech_error::kNoAnswer) {
      return feetech_error::kNoAnswer;
    }
  }
  pollNow(id, tries);  // the owner's next read shows the new state
  return 0;
}

void FeetechBus::assertHeldStates(const std::vector<uint8_t>& ids) {
  for (const uint8_t id : ids) {
    int mode, torque;
    uint64_t asks;
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      const Slot& slot = slots_[id];
      if (slot.held_written || slot.retry_after_answer) continue;
      mode = slot.held_mode;
      torque = slot.held_torque;
      asks = slot.asks;
    }
    // The bus thread may wait as long as start-up does: a loaded host is no silent servo.
    const int result = writeHeld(id, mode, torque, kStartupTries);
    std::lock_guard<std::mutex> lock(state_mutex_);
    Slot& slot = slots_[id];
    if (slot.asks != asks) continue;  // asked again meanwhile: the next round writes that
    noteHeldResult(&slot, result);
  }
}

// One the servo did not take is written by the bus thread once the servo answers; the goal
// that waited for it goes with it, or it would start later on its own, long after its caller
// was told the command failed.
void FeetechBus::noteHeldResult(Slot* slot, int result) {
  slot->held_result = result;
  slot->held_written = result == 0;
  slot->retry_after_answer = result != 0;
  if (result != 0) slot->goal_kind = GoalKind::kNone;
}

int FeetechBus::setPositionGoal(uint8_t id, uint16_t steps, uint16_t speed) {
  if (silent(id)) return feetech_error::kNoAnswer;
  askMode(id, feetech::kModePosition);
  std::lock_guard<std::mutex> lock(state_mutex_);
  Slot& slot = slots_[id];
  slot.goal_kind = GoalKind::kPosition;
  slot.goal_steps = steps;
  slot.goal_speed = speed;
  return 0;
}

int FeetechBus::setWheelGoal(uint8_t id, int speed) {
  if (silent(id)) return feetech_error::kNoAnswer;
  askMode(id, feetech::kModeWheel);
  std::lock_guard<std::mutex> lock(state_mutex_);
  Slot& slot = slots_[id];
  slot.goal_kind = GoalKind::kWheel;
  slot.goal_speed = feetech::toSignMagnitude(speed, 15);
  return 0;
}

// A goal asked of a silent servo would reach it when it answers again, from wherever it stands
// then (turned by hand, or powered up elsewhere): refused instead.
bool FeetechBus::silent(uint8_t id) const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return slots_[id].logged_silent;
}

void FeetechBus::clearGoal(uint8_t id) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  slots_[id].goal_kind = GoalKind::kNone;
}

void FeetechBus::askHome(uint8_t id) {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    Slot& slot = slots_[id];
    slot.goal_kind = GoalKind::kNone;  // an old goal must not follow the new zero
    slot.home_asked = true;
    ++slot.home_asks;
  }
  wake_.notify_all();
}

int FeetechBus::homeStatus(uint8_t id) const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  const Slot& slot = slots_[id];
  if (slot.home_asked) return kHomeWaiting;
  if (slot.home_result != 0) return slot.home_result;
  // The state read before the calibration shows the old zero: wait for an answer after it.
  return slot.state.answers > slot.answers_at_home ? 0 : kHomeWaiting;
}

// The calibration makes the present position mid (0); mid then becomes the goal too, so the
// servo does not move off it.
void FeetechBus::writeAskedHomings(const std::vector<uint8_t>& ids) {
  for (const uint8_t id : ids) {
    uint64_t asks;
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      if (!slots_[id].home_asked) continue;
      asks = slots_[id].home_asks;
    }
    // The bus thread may wait as long as start-up does: a loaded host is no silent servo.
    const uint8_t calibrate = feetech::kCalibrateMid;
    int result = writeRegisters(id, feetech::reg::kTorqueEnable, &calibrate, 1, kStartupTries);
    uint64_t answers_at_home = 0;
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      answers_at_home = slots_[id].state.answers;
    }
    if (result == 0) {
      result = writeGoalPosition(id, static_cast<uint16_t>(feetech::kMidSteps), 0, kStartupTries);
      pollNow(id, 1);  // the owner's next read shows the new zero
    }
    std::lock_guard<std::mutex> lock(state_mutex_);
    Slot& slot = slots_[id];
    if (slot.home_asks != asks) continue;  // asked again meanwhile: the next round writes that
    slot.home_asked = false;
    slot.home_result = result;
    slot.answers_at_home = answers_at_home;
  }
}

void FeetechBus::run() {
  std::vector<uint8_t> ids;
  ids.reserve(256);
  size_t next = 0;
  auto next_reopen = Clock::now();
  while (!stopping_) {
    const auto start = Clock::now();
    if (start >= next_reopen) {
      reopen();
      next_reopen = start + kReopenInterval;
    }
    ids.clear();
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      for (int id = 0; id < 256; ++id) {
        if (slots_[id].owners > 0) ids.push_back(static_cast<uint8_t>(id));
      }
    }
    assertHeldStates(ids);
    writeAskedHomings(ids);
    flushGoals();
    if (!ids.empty()) {
      // The thread's own polls try once: a servo that stays silent shows up by its age.
      pollNow(ids[next++ % ids.size()], 1);
      flushGoals();
    }
    const auto pause = ids.empty() ? kRoundPeriod : kRoundPeriod / static_cast<int>(ids.size());
    std::unique_lock<std::mutex> lock(wake_mutex_);
    wake_.wait_until(lock, start + pause, [this] { return stopping_.load(); });
  }
}

void FeetechBus::dropLineIfGone() {
  // A write that failed may be a stalled line; a read that reports the end is a gone one.
  uint8_t probe[64];
  const int n = port_->readSome(probe, sizeof(probe), 0);
  if (n >= 0) {
    const size_t room = rx_.size() - rx_size_;
    const size_t keep = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
    std::memcpy(rx_.data() + rx_size_, probe, keep);
    rx_size_ += keep;
    return;
  }
  port_.reset();
  rx_size_ = 0;
  for (auto& owed : owed_) owed.shapes.reset();  // what was on its way went with the line
  std::fprintf(stderr, "feetech bus %s: lost, trying to reopen it\n", path_.c_str());
}

// Only a gone line is opened again; every servo's held state is written anew afterwards.
void FeetechBus::reopen() {
  {
    std::lock_guard<std::mutex> lock(io_mutex_);
    if (port_) return;
    std::string error;
    port_ = SerialPort::open(path_, static_cast<int>(baud_), &error);
    if (!port_) return;
  }
  std::fprintf(stderr, "feetech bus %s: reopened\n", path_.c_str());
  std::lock_guard<std::mutex> lock(state_mutex_);
  for (Slot& slot : slots_) {
    if (slot.owners <= 0) continue;
    slot.held_written = false;
    slot.retry_after_answer = false;
  }
}

void FeetechBus::flushGoals() {
  // Collect under the state lock, send outside it: the loop never waits for the line. A servo
  // whose held state is not written yet keeps its goal for later.
  uint8_t position_ids[256], wheel_ids[256];
  uint8_t position_data[256 * feetech::kGoalBlockSize], wheel_data[256 * 2];
  size_t positions = 0, wheels = 0;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    for (int id = 0; id < 256; ++id) {
      Slot& slot = slots_[id];
      if (!slot.held_written || slot.owners <= 0) continue;
      if (slot.goal_kind == GoalKind::kPosition) {
        feetech::putGoalBlock(position_data + positions * feetech::kGoalBlockSize, slot.goal_steps,
                              slot.goal_speed);
        position_ids[positions++] = static_cast<uint8_t>(id);
      } else if (slot.goal_kind == GoalKind::kWheel) {
        feetech::putWord(wheel_data + wheels * 2, slot.goal_speed);
        wheel_ids[wheels++] = static_cast<uint8_t>(id);
      }
      slot.goal_kind = GoalKind::kNone;
    }
  }
  if (positions == 0 && wheels == 0) return;
  bool positions_sent = false, wheels_sent = false;
  {
    std::lock_guard<std::mutex> lock(io_mutex_);
    feetech::Packet packet;
    if (positions > 0 && feetech::encodeSyncWrite(feetech::reg::kGoalPosition,
                                                  feetech::kGoalBlockSize, position_ids, positions,
                                                  position_data, &packet)) {
      positions_sent = port_ && port_->writeAll(packet.bytes.data(), packet.size) == 0;
      if (port_ && !positions_sent) dropLineIfGone();
    }
    if (wheels > 0 && feetech::encodeSyncWrite(feetech::reg::kGoalSpeed, 2, wheel_ids, wheels,
                                               wheel_data, &packet)) {
      wheels_sent = port_ && port_->writeAll(packet.bytes.data(), packet.size) == 0;
      if (port_ && !wheels_sent) dropLineIfGone();
    }
  }
  noteGoalsSent(position_ids, positions, positions_sent);
  noteGoalsSent(wheel_ids, wheels, wheels_sent);
}

// A goal that did not leave counts for its servo as an unanswered poll does: the servo turns
// silent once its latest answer is old, instead of seeming to follow goals it never got.
void FeetechBus::noteGoalsSent(const uint8_t* ids, size_t count, bool sent) {
  for (size_t i = 0; i < count; ++i) {
    if (!sent) {
      noteSilence(ids[i]);
      continue;
    }
    std::lock_guard<std::mutex> lock(state_mutex_);
    Slot& slot = slots_[ids[i]];
    ++slot.goals_sent;
    slot.answers_at_goal = slot.state.answers;
  }
}

int FeetechBus::pollNow(uint8_t id, int tries) {
  feetech::Packet request;
  feetech::encodeRead(id, kPollFirst, kPollCount, &request);
  uint8_t block[kPollCount];
  const int result = transactWithRetries(request, id, kPollCount, block, tries);
  if (result == feetech_error::kNoAnswer) {
    noteSilence(id);
  } else {
    noteAnswer(id, static_cast<uint8_t>(result == 0 ? 0 : -100 - result), block);
  }
  return result;
}

void FeetechBus::noteAnswer(uint8_t id, uint8_t error_bits, const uint8_t* block) {
  bool was_silent = false;
  bool bits_changed = false;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    Slot& slot = slots_[id];
    if (slot.owners <= 0) return;
    FeetechServoState& s = slot.state;
    ++s.answers;
    s.failed_polls = 0;
    s.answered_at = Clock::now();
    s.error_bits = error_bits;
    s.torque_enable = block[offsetOf(feetech::reg::kTorqueEnable)];
    s.position_steps = feetech::fromSignMagnitude(
        feetech::getWord(block + offsetOf(feetech::reg::kPresentPosition)), 15);
    s.speed_steps = feetech::fromSignMagnitude(
        feetech::getWord(block + offsetOf(feetech::reg::kPresentSpeed)), 15);
    s.load = feetech::fromSignMagnitude(
        feetech::getWord(block + offsetOf(feetech::reg::kPresentLoad)), 10);
    s.moving = block[offsetOf(feetech::reg::kMoving)] != 0;
    was_silent = slot.logged_silent;
    slot.logged_silent = false;
    // Back from a silence: it holds where it reports (its held state written again, present
    // position first), and nothing asked before or during the silence follows. It may have lost
    // power or been turned by hand meanwhile. (A servo that merely answered late is no silent
    // one and keeps the goal it is following.)
    if (was_silent) {
      slot.held_written = false;
      slot.goal_kind = GoalKind::kNone;
    }
    slot.retry_after_answer = false;
    bits_changed = slot.logged_bits != error_bits;
    slot.logged_bits = error_bits;
  }
  if (was_silent) {
    std::fprintf(stderr, "feetech servo id %u on %s: answering again\n", id, path_.c_str());
  }
  if (bits_changed && error_bits != 0) {
    char words[96];
    std::fprintf(stderr, "feetech servo id %u on %s: device error 0x%02X (%s), code %d\n", id,
                 path_.c_str(), error_bits,
                 feetech::describeErrorBits(error_bits, words, sizeof(words)),
                 feetech::errorCode(error_bits));
  } else if (bits_changed) {
    std::fprintf(stderr, "feetech servo id %u on %s: device error cleared\n", id, path_.c_str());
  }
}

void FeetechBus::noteSilence(uint8_t id) {
  long silent_ms = 0;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    Slot& slot = slots_[id];
    if (slot.owners <= 0) return;
    ++slot.state.failed_polls;
    if (slot.logged_silent || slot.state.answers == 0) return;
    const auto age = Clock::now() - slot.state.answered_at;
    if (age <= stale_limit_) return;
    slot.logged_silent = true;
    ++slot.state.silences;
    slot.goal_kind = GoalKind::kNone;  // a goal still waiting must not start when it answers
    silent_ms =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(age).count());
  }
  std::fprintf(stderr, "feetech servo id %u on %s: no answer for %ld ms, code %d\n", id,
               path_.c_str(), silent_ms, feetech_error::kNoAnswer);
}
