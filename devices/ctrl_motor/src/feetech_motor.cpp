#include "feetech_motor.h"

#include <cmath>
#include <cstdio>

namespace {

bool isFiniteValue(double value) { return std::isfinite(value); }

}  // namespace

feetechMotor::feetechMotor(unsigned id, unsigned baudrate, std::string& dev_name, bool inverse)
    : id_(id), baudrate_(baudrate), dev_name_(dev_name), inverse_(inverse) {}

feetechMotor::~feetechMotor() {
  if (auto b = bus()) b->detach(static_cast<uint8_t>(id_));
}

void feetechMotor::fail(const std::string& why) const {
  std::fprintf(stderr, "feetechMotor id %u on \"%s\" at %u baud: %s\n", id_, dev_name_.c_str(),
               baudrate_, why.c_str());
}

std::shared_ptr<FeetechBus> feetechMotor::bus() const {
  std::lock_guard<std::mutex> lock(bus_mutex_);
  return bus_;
}

int feetechMotor::initMotor() {
  if (id_ > feetech::kMaxServoId) {
    fail("servo id out of range 0..253");
    return feetech_error::kBadArgument;
  }
  const auto id = static_cast<uint8_t>(id_);
  auto b = bus();
  if (!b) {
    std::string error;
    b = FeetechBus::acquire(dev_name_, baudrate_, &error);
    if (!b) {
      fail(error);
      return feetech_error::kNoBus;
    }
  }
  if (b->ping(id, FeetechBus::kStartupTries) == feetech_error::kNoAnswer) {
    fail("no answer to ping");
    return feetech_error::kNoAnswer;
  }
  uint8_t mode = 0;
  const int mode_result =
      b->readRegisters(id, feetech::reg::kMode, 1, &mode, FeetechBus::kStartupTries);
  if (mode_result == feetech_error::kNoAnswer) {
    fail("no answer to reading the operating mode");
    return mode_result;
  }
  mode_ = mode;
  {
    std::lock_guard<std::mutex> lock(bus_mutex_);
    if (!bus_) {
      bus_ = b;
      bus_->attach(id);
    }
  }
  // Start with a fresh state so the loop's first reads succeed.
  const int poll = b->pollNow(id, FeetechBus::kStartupTries);
  if (poll == feetech_error::kNoAnswer) {
    fail("no answer to the first state read");
    return poll;
  }
  return 0;
}

int feetechMotor::freshState(FeetechServoState* state) const {
  auto b = bus();
  return b ? b->freshState(static_cast<uint8_t>(id_), state) : feetech_error::kNoAnswer;
}

// Free when the servo is in `mode` already; a real switch waits for the other commands.
int feetechMotor::switchMode(FeetechBus& b, uint8_t mode) {
  if (mode_ == mode) return 0;
  std::lock_guard<std::mutex> lock(command_mutex_);
  if (mode_ == mode) return 0;
  const auto id = static_cast<uint8_t>(id_);
  b.clearGoal(id);
  const int result = b.writeRegisters(id, feetech::reg::kMode, &mode, 1, FeetechBus::kStartupTries);
  if (result == 0) mode_ = mode;
  return result;
}

int feetechMotor::sendPosition(double position, double velocity) {
  if (!isFiniteValue(position) || !isFiniteValue(velocity)) return feetech_error::kBadArgument;
  auto b = bus();
  if (!b) return feetech_error::kNoAnswer;
  if (const int result = switchMode(*b, feetech::kModePosition); result != 0) return result;
  const int speed = feetech::speedToSteps(velocity, false);
  b->setPositionGoal(static_cast<uint8_t>(id_), feetech::positionToSteps(position, inverse_),
                     static_cast<uint16_t>(speed < 0 ? -speed : speed));
  return 0;
}

// Speed 0 leaves the servo its own maximum speed towards the goal.
int feetechMotor::setMotorPosition(double position) { return sendPosition(position, 0.0); }

int feetechMotor::setMotorPosition(double position, double velocity) {
  return sendPosition(position, velocity);
}

// The servo takes no torque command: position and velocity only.
int feetechMotor::setMotorPositionVelocityTorque(double position, double velocity, double torque) {
  if (!isFiniteValue(torque)) return feetech_error::kBadArgument;
  return sendPosition(position, velocity);
}

int feetechMotor::setMotorVelocity(double velocity) {
  if (!isFiniteValue(velocity)) return feetech_error::kBadArgument;
  auto b = bus();
  if (!b) return feetech_error::kNoAnswer;
  if (const int result = switchMode(*b, feetech::kModeWheel); result != 0) return result;
  b->setWheelGoal(static_cast<uint8_t>(id_), feetech::speedToSteps(velocity, inverse_));
  return 0;
}

template <typename T, typename Convert>
int feetechMotor::readFresh(T* out, Convert convert) const {
  if (!out) return feetech_error::kBadArgument;
  FeetechServoState s;
  const int result = freshState(&s);
  if (result == 0) *out = convert(s);
  return result;
}

int feetechMotor::getMotorPosition(double* position) {
  return readFresh(position, [this](const FeetechServoState& s) {
    return feetech::stepsToPosition(s.position_steps, inverse_);
  });
}

int feetechMotor::getVelocity(double* velocity) {
  return readFresh(velocity, [this](const FeetechServoState& s) {
    return feetech::stepsToSpeed(s.speed_steps, inverse_);
  });
}

int feetechMotor::getTorque(double* torque) {
  return readFresh(torque, [this](const FeetechServoState& s) {
    return feetech::loadToTorque(s.load, inverse_);
  });
}

int feetechMotor::getEnableStatus(bool* enabled) {
  return readFresh(enabled, [](const FeetechServoState& s) { return s.torque_enable == 1; });
}

// An old goal left in the servo would move it as soon as torque comes on: in position mode it
// would jump to that position, in wheel mode it would turn at that speed.
int feetechMotor::holdStill(FeetechBus& b) {
  const auto id = static_cast<uint8_t>(id_);
  constexpr int kTries = FeetechBus::kStartupTries;
  if (mode_ == feetech::kModeWheel) {
    uint8_t stop[2];
    feetech::putWord(stop, 0);
    return b.writeRegisters(id, feetech::reg::kGoalSpeed, stop, sizeof(stop), kTries);
  }
  if (mode_ != feetech::kModePosition) return 0;
  const int polled = b.pollNow(id, kTries);
  if (polled != 0) return polled;
  FeetechServoState s;
  b.state(id, &s);
  return b.writeGoalPosition(id, static_cast<uint16_t>(s.position_steps < 0 ? 0 : s.position_steps),
                             0, kTries);
}

// Power and homing are sent once by their commands, so they wait longer than a cycle's calls.
int feetechMotor::setEnableStatus(bool enable) {
  auto b = bus();
  if (!b) return feetech_error::kNoAnswer;
  const auto id = static_cast<uint8_t>(id_);
  constexpr int kTries = FeetechBus::kStartupTries;
  std::lock_guard<std::mutex> lock(command_mutex_);
  b->clearGoal(id);
  if (enable) {
    const int held = holdStill(*b);
    if (held != 0) return held;
  }
  const uint8_t value = enable ? 1 : 0;
  const int result = b->writeRegisters(id, feetech::reg::kTorqueEnable, &value, 1, kTries);
  b->pollNow(id, kTries);  // callers poll the enable state next
  return result;
}

int feetechMotor::setHome(int /*home_param*/) {
  auto b = bus();
  if (!b) return feetech_error::kNoAnswer;
  const auto id = static_cast<uint8_t>(id_);
  std::lock_guard<std::mutex> lock(command_mutex_);
  b->clearGoal(id);
  constexpr int kTries = FeetechBus::kStartupTries;
  const uint8_t calibrate = feetech::kCalibrateMid;
  int result = b->writeRegisters(id, feetech::reg::kTorqueEnable, &calibrate, 1, kTries);
  if (result != 0) return result;
  // The servo now stands at mid: make that its goal too, so it does not move off it.
  result = b->writeGoalPosition(id, static_cast<uint16_t>(feetech::kMidSteps), 0, kTries);
  b->pollNow(id, kTries);
  return result;
}
