#include "feetech_bus.h"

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
    : port_(std::move(port)), path_(port_->path()), baud_(baud) {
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
  // Bytes already received stay: a reply that came after its try timed out is as good as the
  // next one (same id and length) on a loaded host, where the line can lag by tens of ms.
  if (port_->writeAll(request.bytes.data(), request.size) != 0) return feetech_error::kNoAnswer;
  const auto deadline =
      Clock::now() + kMinReplyTimeout + 3 * bytesTime(request.size + 6 + reply_params);
  for (;;) {
    const auto left = std::chrono::duration_cast<microseconds>(deadline - Clock::now());
    if (left.count() <= 0) return feetech_error::kNoAnswer;
    const int n = port_->readSome(rx_.data() + rx_size_, rx_.size() - rx_size_,
                                  static_cast<int>(left.count()));
    if (n < 0) return feetech_error::kNoAnswer;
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

int FeetechBus::transactWithRetries(const feetech::Packet& request, uint8_t id, size_t reply_params,
                                    uint8_t* out, int tries) {
  int result = feetech_error::kNoAnswer;
  std::lock_guard<std::mutex> lock(io_mutex_);
  for (int i = 0; i < tries && result == feetech_error::kNoAnswer; ++i) {
    result = transact(request, id, reply_params, out);
  }
  return result;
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
  *out = slots_[id].state;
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

void FeetechBus::setPositionGoal(uint8_t id, uint16_t steps, uint16_t speed) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  Slot& slot = slots_[id];
  slot.goal_kind = GoalKind::kPosition;
  slot.goal_steps = steps;
  slot.goal_speed = speed;
}

void FeetechBus::setWheelGoal(uint8_t id, int speed) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  Slot& slot = slots_[id];
  slot.goal_kind = GoalKind::kWheel;
  slot.goal_speed = feetech::toSignMagnitude(speed, 15);
}

void FeetechBus::clearGoal(uint8_t id) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  slots_[id].goal_kind = GoalKind::kNone;
}

void FeetechBus::run() {
  std::vector<uint8_t> ids;
  ids.reserve(256);
  size_t next = 0;
  while (!stopping_) {
    const auto start = Clock::now();
    ids.clear();
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      for (int id = 0; id < 256; ++id) {
        if (slots_[id].owners > 0) ids.push_back(static_cast<uint8_t>(id));
      }
    }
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

void FeetechBus::flushGoals() {
  // Collect under the state lock, send outside it: the loop never waits for the line.
  uint8_t position_ids[256], wheel_ids[256];
  uint8_t position_data[256 * feetech::kGoalBlockSize], wheel_data[256 * 2];
  size_t positions = 0, wheels = 0;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    for (int id = 0; id < 256; ++id) {
      Slot& slot = slots_[id];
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
  std::lock_guard<std::mutex> lock(io_mutex_);
  feetech::Packet packet;
  if (positions > 0 &&
      feetech::encodeSyncWrite(feetech::reg::kGoalPosition, feetech::kGoalBlockSize, position_ids,
                               positions, position_data, &packet)) {
    port_->writeAll(packet.bytes.data(), packet.size);
  }
  if (wheels > 0 && feetech::encodeSyncWrite(feetech::reg::kGoalSpeed, 2, wheel_ids, wheels,
                                             wheel_data, &packet)) {
    port_->writeAll(packet.bytes.data(), packet.size);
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
    silent_ms =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(age).count());
  }
  std::fprintf(stderr, "feetech servo id %u on %s: no answer for %ld ms, code %d\n", id,
               path_.c_str(), silent_ms, feetech_error::kNoAnswer);
}
