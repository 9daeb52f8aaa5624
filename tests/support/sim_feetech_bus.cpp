#include "sim_feetech_bus.h"

#include <chrono>
#include <cmath>

#include "feetech_protocol.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kFullSpeed = 3000.0;  // steps/s when the goal speed is 0
constexpr size_t kMaxRecorded = 4096;
constexpr int kHoldLoad = 600;

}  // namespace

SimFeetechBus::SimFeetechBus() {
  thread_ = std::thread([this] { run(); });
}

SimFeetechBus::~SimFeetechBus() {
  stopping_ = true;
  thread_.join();
}

void SimFeetechBus::addServo(uint8_t id, int position_steps) {
  std::lock_guard<std::mutex> lock(mutex_);
  Servo servo;
  servo.position = position_steps;
  servo.memory[feetech::reg::kPresentVoltage] = 120;  // 12.0 V
  servo.memory[feetech::reg::kPresentTemperature] = 35;
  feetech::putWord(&servo.memory[feetech::reg::kGoalPosition],
                   static_cast<uint16_t>(position_steps));
  publish(servo, 0.0, false);
  servos_[id] = servo;
}

void SimFeetechBus::setSilent(bool silent) {
  std::lock_guard<std::mutex> lock(mutex_);
  silent_ = silent;
}

void SimFeetechBus::setErrorBits(uint8_t id, uint8_t bits) {
  std::lock_guard<std::mutex> lock(mutex_);
  servos_[id].error_bits = bits;
}

void SimFeetechBus::setObstacle(uint8_t id, int steps) {
  std::lock_guard<std::mutex> lock(mutex_);
  servos_[id].obstacle = steps;
}

int SimFeetechBus::presentSteps(uint8_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return feetech::fromSignMagnitude(
      feetech::getWord(&servos_[id].memory[feetech::reg::kPresentPosition]), 15);
}

int SimFeetechBus::goalSteps(uint8_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return feetech::fromSignMagnitude(
      feetech::getWord(&servos_[id].memory[feetech::reg::kGoalPosition]), 15);
}

uint8_t SimFeetechBus::reg(uint8_t id, uint8_t address) {
  std::lock_guard<std::mutex> lock(mutex_);
  return servos_[id].memory[address];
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
  std::vector<uint8_t> buffer;
  auto last = Clock::now();
  while (!stopping_) {
    const auto bytes = pty_.read(1);
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
    for (;;) {
      feetech::Decoded packet;
      size_t used = 0;
      const auto result = feetech::decode(buffer.data(), buffer.size(), &packet, &used);
      if (result == feetech::DecodeResult::kOk) {
        // A servo ignores a packet with a bad checksum; a good one is handled whole.
        handle(
            std::vector<uint8_t>(buffer.begin() + static_cast<long>(used - packet.param_count - 6),
                                 buffer.begin() + static_cast<long>(used)));
      }
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(used));
      if (result == feetech::DecodeResult::kIncomplete) break;
    }
    const auto now = Clock::now();
    step(std::chrono::duration<double>(now - last).count());
    last = now;
    progress_.advance();
  }
}

void SimFeetechBus::handle(const std::vector<uint8_t>& packet) {
  const uint8_t id = packet[2];
  const uint8_t instruction = packet[4];
  const uint8_t* params = packet.data() + 5;
  const size_t count = packet.size() - 6;
  std::unique_lock<std::mutex> lock(mutex_);
  received_.push_back(packet);
  if (received_.size() > kMaxRecorded) received_.pop_front();
  if (silent_) return;  // as if the cable were pulled: nothing arrives, nothing answers
  if (instruction == feetech::inst::kSyncWrite) {
    if (count < 2) return;
    const uint8_t address = params[0];
    const size_t block = params[1];
    for (size_t at = 2; block > 0 && at + 1 + block <= count; at += 1 + block) {
      auto it = servos_.find(params[at]);
      if (it != servos_.end()) applyWrite(it->second, address, params + at + 1, block);
    }
    return;
  }
  auto it = servos_.find(id);
  if (it == servos_.end()) return;
  Servo& servo = it->second;
  std::vector<uint8_t> reply;
  if (instruction == feetech::inst::kRead && count == 2) {
    const size_t address = params[0];
    const size_t length = params[1];
    if (address + length > servo.memory.size()) return;
    reply.assign(servo.memory.begin() + static_cast<long>(address),
                 servo.memory.begin() + static_cast<long>(address + length));
  } else if (instruction == feetech::inst::kWrite && count >= 2) {
    applyWrite(servo, params[0], params + 1, count - 1);
  } else if (instruction != feetech::inst::kPing) {
    return;
  }
  const uint8_t bits = servo.error_bits;
  lock.unlock();
  feetech::Packet status;
  feetech::encode(id, bits, reply.data(), reply.size(), &status);
  pty_.write(std::vector<uint8_t>(status.bytes.begin(),
                                  status.bytes.begin() + static_cast<long>(status.size)));
}

void SimFeetechBus::applyWrite(Servo& servo, uint8_t address, const uint8_t* data, size_t count) {
  if (address == feetech::reg::kTorqueEnable && count == 1 && data[0] == feetech::kCalibrateMid) {
    // Mid-position calibration: the present position reads 2048 from now on.
    servo.offset = feetech::kMidSteps - servo.position;
    feetech::putWord(&servo.memory[feetech::reg::kGoalPosition], feetech::kMidSteps);
    publish(servo, 0.0, false);
    return;
  }
  for (size_t i = 0; i < count && address + i < servo.memory.size(); ++i) {
    servo.memory[address + i] = data[i];
  }
}

void SimFeetechBus::publish(Servo& servo, double speed, bool moving) {
  const int present = static_cast<int>(std::lround(servo.position + servo.offset));
  feetech::putWord(&servo.memory[feetech::reg::kPresentPosition],
                   feetech::toSignMagnitude(present, 15));
  feetech::putWord(&servo.memory[feetech::reg::kPresentSpeed],
                   feetech::toSignMagnitude(static_cast<int>(std::lround(speed)), 15));
  const bool blocked = servo.obstacle >= 0 && std::abs(present - servo.obstacle) <= 1;
  feetech::putWord(&servo.memory[feetech::reg::kPresentLoad],
                   feetech::toSignMagnitude(blocked ? kHoldLoad : 0, 10));
  servo.memory[feetech::reg::kMoving] = moving ? 1 : 0;
}

void SimFeetechBus::step(double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [id, servo] : servos_) {
    const auto& m = servo.memory;
    const bool torque = m[feetech::reg::kTorqueEnable] == 1;
    const int goal_speed =
        feetech::fromSignMagnitude(feetech::getWord(&m[feetech::reg::kGoalSpeed]), 15);
    double speed = 0.0;
    if (torque && m[feetech::reg::kMode] == feetech::kModeWheel) {
      speed = goal_speed;
    } else if (torque) {
      const double goal =
          feetech::fromSignMagnitude(feetech::getWord(&m[feetech::reg::kGoalPosition]), 15) -
          servo.offset;
      const double limit = goal_speed == 0 ? kFullSpeed : std::abs(goal_speed);
      const double error = goal - servo.position;
      const double reach = limit * seconds;
      speed = std::abs(error) <= reach ? (seconds > 0 ? error / seconds : 0.0)
                                       : (error > 0 ? limit : -limit);
      if (std::abs(error) < 0.5) speed = 0.0;
    }
    double next = servo.position + speed * seconds;
    if (servo.obstacle >= 0) {
      const double wall = servo.obstacle - servo.offset;
      if ((servo.position <= wall && next > wall) || (servo.position >= wall && next < wall)) {
        next = wall;
      }
      if (std::abs(servo.position - wall) < 1e-9 && std::abs(next - wall) < 1e-9) speed = 0.0;
    }
    servo.position = next;
    publish(servo, speed, std::abs(speed) > 0.0);
  }
}
