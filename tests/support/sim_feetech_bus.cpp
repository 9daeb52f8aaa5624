#include "sim_feetech_bus.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kMaxRecorded = 4096;

// Instruction packet: 0xFF 0xFF id length instruction parameters... checksum, where length is
// the parameter count plus 2 and the checksum the inverted low byte of the sum of every byte
// from the id to the last parameter. A status packet carries the servo's error bits in place of
// the instruction.
constexpr uint8_t kHeader = 0xFF;
constexpr uint8_t kBroadcast = 0xFE;
constexpr uint8_t kPing = 0x01;
constexpr uint8_t kRead = 0x02;
constexpr uint8_t kWrite = 0x03;
constexpr uint8_t kSyncWrite = 0x83;
constexpr size_t kParamsAt = 5;
constexpr size_t kFrameBytes = 6;  // header, id, length, instruction, checksum

uint8_t sumCheck(const std::vector<uint8_t>& packet, size_t from, size_t to) {
  unsigned sum = 0;
  for (size_t i = from; i < to; ++i) sum += packet[i];
  return static_cast<uint8_t>(~sum);
}

// Takes the first whole packet with a good checksum off the front of `line`, as a servo reads
// the bus: bytes before a header are skipped, and a header whose packet fails its length or
// checksum is dropped so the search goes on after it. False while no whole packet is there.
bool takePacket(std::vector<uint8_t>& line, std::vector<uint8_t>* packet) {
  for (;;) {
    size_t start = 0;
    while (start + 1 < line.size() && !(line[start] == kHeader && line[start + 1] == kHeader)) {
      ++start;
    }
    while (start + 2 < line.size() && line[start + 2] == kHeader) ++start;  // id 0xFF is no id
    line.erase(line.begin(), line.begin() + static_cast<long>(start));
    if (line.size() < 4) return false;
    const size_t length = line[3];
    if (length >= 2 && line.size() < length + 4) return false;
    if (length >= 2 && sumCheck(line, 2, length + 3) == line[length + 3]) {
      packet->assign(line.begin(), line.begin() + static_cast<long>(length + 4));
      line.erase(line.begin(), line.begin() + static_cast<long>(length + 4));
      return true;
    }
    line.erase(line.begin(), line.begin() + 2);
  }
}

std::vector<uint8_t> statusPacket(uint8_t id, uint8_t error_bits,
                                  const std::vector<uint8_t>& data) {
  std::vector<uint8_t> packet = {kHeader, kHeader, id, static_cast<uint8_t>(data.size() + 2),
                                 error_bits};
  packet.insert(packet.end(), data.begin(), data.end());
  packet.push_back(sumCheck(packet, 2, packet.size()));
  return packet;
}

}  // namespace

SimFeetechBus::SimFeetechBus() {
  char dir[] = "/tmp/sim-feetech-XXXXXX";
  if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp failed");
  link_dir_ = dir;
  link_path_ = link_dir_ + "/ttyFeetech";
  {
    std::lock_guard<std::mutex> lock(line_mutex_);
    plugLocked();
  }
  thread_ = std::thread([this] { run(); });
}

SimFeetechBus::~SimFeetechBus() {
  stopping_ = true;
  thread_.join();
  ::unlink(link_path_.c_str());
  ::rmdir(link_dir_.c_str());
}

void SimFeetechBus::plugLocked() {
  pty_ = std::make_unique<PtyPair>();
  const std::string staged = link_path_ + ".new";
  ::unlink(staged.c_str());
  if (::symlink(pty_->devicePath().c_str(), staged.c_str()) != 0 ||
      ::rename(staged.c_str(), link_path_.c_str()) != 0) {
    throw std::runtime_error("cannot link " + link_path_);
  }
}

// The terminal closes: the driver's open line reports its end, and the path leads nowhere.
void SimFeetechBus::unplug() {
  std::lock_guard<std::mutex> lock(line_mutex_);
  ::unlink(link_path_.c_str());
  pty_.reset();
}

void SimFeetechBus::replug() {
  std::lock_guard<std::mutex> lock(line_mutex_);
  if (!pty_) plugLocked();
}

void SimFeetechBus::addServo(uint8_t id, int position_steps) {
  std::lock_guard<std::mutex> lock(mutex_);
  servos_.erase(id);
  servos_.emplace(id, SimFeetechServo(position_steps));
}

void SimFeetechBus::setSilent(bool silent) {
  std::lock_guard<std::mutex> lock(mutex_);
  silent_ = silent;
}

void SimFeetechBus::setErrorBits(uint8_t id, uint8_t bits) {
  std::lock_guard<std::mutex> lock(mutex_);
  servos_[id].setErrorBits(bits);
}

void SimFeetechBus::setObstacle(uint8_t id, int steps, int blocks) {
  std::lock_guard<std::mutex> lock(mutex_);
  servos_[id].setObstacle(steps, blocks);
}

void SimFeetechBus::pauseMotion(bool paused) {
  std::lock_guard<std::mutex> lock(mutex_);
  paused_ = paused;
}

void SimFeetechBus::delayReplies(uint8_t id, uint8_t instruction, int address,
                                 std::chrono::milliseconds delay, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  delays_.push_back({id, instruction, address, count, delay});
}

void SimFeetechBus::dropInstructions(uint8_t id, uint8_t instruction, int address, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  drops_.push_back({id, instruction, address, count, std::chrono::milliseconds(0)});
}

size_t SimFeetechBus::repliesSent() {
  std::lock_guard<std::mutex> lock(mutex_);
  return replies_sent_;
}

const SimFeetechBus::Fault* SimFeetechBus::takeFault(std::vector<Fault>& faults,
                                                     const std::vector<uint8_t>& packet) {
  const bool addressed = packet[4] == kRead || packet[4] == kWrite;
  for (Fault& f : faults) {
    if (f.count <= 0 || f.id != packet[2] || f.instruction != packet[4]) continue;
    if (f.address >= 0 && (!addressed || packet.size() <= kFrameBytes ||
                           packet[kParamsAt] != static_cast<uint8_t>(f.address))) {
      continue;
    }
    --f.count;
    return &f;
  }
  return nullptr;
}

void SimFeetechBus::sendDueReplies() {
  const auto now = Clock::now();
  size_t sent = 0;
  while (!outgoing_.empty() && outgoing_.front().first <= now) {
    pty_->write(outgoing_.front().second);
    outgoing_.pop_front();
    ++sent;
  }
  if (sent == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  replies_sent_ += sent;
}

int SimFeetechBus::presentSteps(uint8_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return servos_[id].presentSteps();
}

int SimFeetechBus::goalSteps(uint8_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return servos_[id].goalSteps();
}

int SimFeetechBus::goalSpeed(uint8_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return servos_[id].goalSpeed();
}

uint8_t SimFeetechBus::reg(uint8_t id, uint8_t address) {
  std::lock_guard<std::mutex> lock(mutex_);
  return servos_[id].reg(address);
}

std::vector<std::vector<uint8_t>> SimFeetechBus::received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return {received_.begin(), received_.end()};
}

void SimFeetechBus::clearReceived() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
}

bool SimFeetechBus::waitUntil(const std::function<bool()>& pred,
                              std::chrono::milliseconds timeout) {
  return progress_.waitUntil(pred, timeout);
}

bool SimFeetechBus::waitForSteps(uint8_t id, int steps, int tolerance, int timeout_ms) {
  return waitUntil([&] { return std::abs(presentSteps(id) - steps) <= tolerance; },
                   std::chrono::milliseconds(timeout_ms));
}

void SimFeetechBus::run() {
  std::vector<uint8_t> line;
  std::vector<uint8_t> packet;
  auto last = Clock::now();
  while (!stopping_) {
    {
      std::unique_lock<std::mutex> lock(line_mutex_);
      if (pty_) {
        const auto bytes = pty_->read(1);
        line.insert(line.end(), bytes.begin(), bytes.end());
        while (takePacket(line, &packet)) handle(packet);
        sendDueReplies();
      } else {
        line.clear();  // what was on its way went with the adapter
        outgoing_.clear();
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    const auto now = Clock::now();
    step(std::chrono::duration<double>(now - last).count());
    last = now;
    progress_.advance();
  }
}

// A servo answers an instruction addressed to its own id alone; a broadcast or a malformed
// instruction gets no answer.
void SimFeetechBus::handle(const std::vector<uint8_t>& packet) {
  const uint8_t id = packet[2];
  const uint8_t instruction = packet[4];
  const uint8_t* params = packet.data() + kParamsAt;
  const size_t count = packet.size() - kFrameBytes;
  std::unique_lock<std::mutex> lock(mutex_);
  received_.push_back(packet);
  if (received_.size() > kMaxRecorded) received_.pop_front();
  if (silent_) return;  // as if the cable were pulled: nothing arrives, nothing answers
  if (takeFault(drops_, packet)) return;
  const Fault* late = takeFault(delays_, packet);
  const auto send_at = Clock::now() + (late ? late->delay : std::chrono::milliseconds(0));
  if (instruction == kSyncWrite && id == kBroadcast) return syncWrite(params, count);
  auto it = servos_.find(id);
  if (it == servos_.end()) return;
  SimFeetechServo& servo = it->second;
  std::vector<uint8_t> data;
  if (instruction == kRead && count == 2) {
    data.resize(params[1]);
    if (params[1] == 0 || !servo.read(params[0], params[1], data.data())) return;
  } else if (instruction == kWrite && count >= 2) {
    servo.write(params[0], params + 1, count - 1);
  } else if (instruction != kPing || count != 0) {
    return;
  }
  // Queued behind any late one: the line carries them in order (line_mutex_ is held).
  outgoing_.emplace_back(send_at, statusPacket(id, servo.errorBits(), data));
}

// Parameters: start address, block length, then per servo its id and its block.
void SimFeetechBus::syncWrite(const uint8_t* params, size_t count) {
  if (count < 2 || params[1] == 0) return;
  const size_t block = params[1];
  for (size_t at = 2; at + 1 + block <= count; at += 1 + block) {
    auto it = servos_.find(params[at]);
    if (it != servos_.end()) it->second.write(params[0], params + at + 1, block);
  }
}

void SimFeetechBus::step(double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (paused_) return;
  for (auto& entry : servos_) entry.second.advance(seconds);
}
