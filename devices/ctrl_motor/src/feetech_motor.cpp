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
  {
    std::lock_guard<std::mutex> lock(bus_mutex_);
    if (!bus_) {
      bus_ = b;
      bus_->attach(id);
    }
  }
  if (mode_result == 0) b->noteMode(id, mode);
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

int feetechMotor::sendPosition(double position, double velocity) {
  if (!isFiniteValue(position) || !isFiniteValue(velocity)) return feetech_error::kBadArgument;
  auto b = bus();
  if (!b) return feetech_error::kNoAnswer;
  const int speed = feetech::speedToSteps(velocity, false);
  return b->setPositionGoal(static_cast<uint8_t>(id_), feetech::positionToSteps(position, inverse_),
                            static_cast<uint16_t>(speed < 0 ? -speed : speed));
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
  return b->setWheelGoal(static_cast<uint8_t>(id_), feetech::speedToSteps(velocity, inverse_));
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

// While an enable or disable is on its way the servo reports its torque as it still is; one the
// servo did not take fails with its code, so the command waiting for it ends at once.
int feetechMotor::getEnableStatus(bool* enabled) {
  if (!enabled) return feetech_error::kBadArgument;
  FeetechServoState s;
  const int result = freshState(&s);
  if (result != 0) return result;
  if (s.held_result != 0) return s.held_result;
  *enabled = s.torque_enable == 1;
  return 0;
}

// The bus thread makes the present position the goal before torque comes on (an old goal would
// move the servo), so a servo never jumps on power-up; the loop looks for the result.
int feetechMotor::setEnableStatus(bool enable) {
  auto b = bus();
  if (!b) return feetech_error::kNoAnswer;
  b->askTorque(static_cast<uint8_t>(id_), enable);
  return 0;
}

int feetechMotor::setHome(int /*home_param*/) {
  auto b = bus();
  if (!b) return feetech_error::kNoAnswer;
  const auto id = static_cast<uint8_t>(id_);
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

int feetechMotor::requestHome(int /*home_param*/) {
  auto b = bus();
  if (!b) return feetech_error::kNoAnswer;
  b->askHome(static_cast<uint8_t>(id_));
  return 0;
}

int feetechMotor::homeStatus() {
  auto b = bus();
  if (!b) return feetech_error::kNoAnswer;
  const int status = b->homeStatus(static_cast<uint8_t>(id_));
  return status == FeetechBus::kHomeWaiting ? kHomePending : status;
}
