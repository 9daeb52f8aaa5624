#include "servo_gripper.h"

#include <cstdio>
#include <cstdlib>

#include "ctrl_io_errors.h"
#include "feetech_bus.h"

namespace {

// Gripper commands come once per request: they may wait for a slow answer.
constexpr int kTries = FeetechBus::kStartupTries;

}  // namespace

ServoGripper::ServoGripper(YAML::Node init_para) {
  // Read through a const view: a non-const subscript would add keys to the caller's document.
  const YAML::Node& node = init_para;
  try {
    dev_name_ = node["dev_name"].as<std::string>(dev_name_);
  } catch (const YAML::Exception&) {
  }
  id_ = readSetting(node, "id", id_, 0, feetech::kMaxServoId);
  baudrate_ =
      static_cast<unsigned>(readSetting(node, "baudrate", static_cast<int>(baudrate_), 1, 4000000));
  open_position_ = readSetting(node, "open_position", open_position_, 0, feetech::kMaxSteps);
  close_position_ = readSetting(node, "close_position", close_position_, 0, feetech::kMaxSteps);
  speed_ = readSetting(node, "speed", speed_, 1, feetech::kMaxSpeedSteps);
  position_tolerance_ = readSetting(node, "position_tolerance", position_tolerance_, 0, 200);
  hold_load_ = readSetting(node, "hold_load", hold_load_, 1, 1000);
  connect();  // a missing device is named at start-up; commands try again
}

ServoGripper::~ServoGripper() {
  if (bus_) bus_->detach(static_cast<uint8_t>(id_));
}

int ServoGripper::readSetting(const YAML::Node& node, const char* key, int fallback, int low,
                              int high) {
  int value = fallback;
  try {
    value = node[key].as<int>(fallback);
  } catch (const YAML::Exception&) {
  }
  if (value < low || value > high) {
    const int clamped = value < low ? low : high;
    std::fprintf(stderr, "ServoGripper %s %d is outside %d..%d, using %d\n", key, value, low, high,
                 clamped);
    value = clamped;
  }
  return value;
}

void ServoGripper::fail(const std::string& why) const {
  std::fprintf(stderr, "ServoGripper id %d on \"%s\" at %u baud: %s\n", id_, dev_name_.c_str(),
               baudrate_, why.c_str());
}

// A goal left in the servo would move the gripper as soon as torque comes on.
int ServoGripper::holdPresentPosition(FeetechBus& bus) {
  const auto id = static_cast<uint8_t>(id_);
  uint8_t present[2];
  const int read = bus.readRegisters(id, feetech::reg::kPresentPosition, 2, present, kTries);
  if (read != 0) return read;
  const int steps = feetech::fromSignMagnitude(feetech::getWord(present), 15);
  return bus.writeGoalPosition(id, static_cast<uint16_t>(steps < 0 ? 0 : steps), 0, kTries);
}

int ServoGripper::connect() {
  if (bus_) return 0;
  std::string error;
  auto bus = FeetechBus::acquire(dev_name_, baudrate_, &error);
  if (!bus) {
    fail(error);
    return feetech_error::kNoBus;
  }
  const auto id = static_cast<uint8_t>(id_);
  const uint8_t position_mode = feetech::kModePosition;
  // Hold first: the goal block's speed 0 also stops a servo left turning in wheel mode.
  int result = holdPresentPosition(*bus);
  if (result == 0) result = bus->writeRegisters(id, feetech::reg::kMode, &position_mode, 1, kTries);
  if (result == 0) {
    const uint8_t on = 1;
    result = bus->writeRegisters(id, feetech::reg::kTorqueEnable, &on, 1, kTries);
  }
  if (result != 0) {
    fail(result == feetech_error::kNoAnswer ? "no answer from the servo"
                                            : "servo reports error code " + std::to_string(result));
    return result;
  }
  bus_ = bus;
  bus_->attach(id);
  bus_->pollNow(id, kTries);  // a fresh state for the first status request
  return 0;
}

int ServoGripper::setIoCmd(int io_cmd) {
  if (io_cmd != 0 && io_cmd != 1) {
    fail("command " + std::to_string(io_cmd) + " refused (1 closes, 0 opens)");
    return -1;
  }
  const int result = connect();
  if (result != 0) return result;
  const auto id = static_cast<uint8_t>(id_);
  const int target = io_cmd == 1 ? close_position_ : open_position_;
  const int written = bus_->writeGoalPosition(id, static_cast<uint16_t>(target),
                                              static_cast<uint16_t>(speed_), kTries);
  if (written != 0) {
    fail("goal " + std::to_string(target) + " not taken, code " + std::to_string(written));
    return written;
  }
  FeetechServoState state;
  bus_->state(id, &state);
  target_ = target;
  answers_at_command_ = state.answers;
  return 0;
}

int ServoGripper::getIoStatus(int* status) {
  if (!status) return ctrl_io_error::kBadArgument;
  if (!bus_ || target_ < 0) {
    *status = 0;
    return bus_ ? 0 : feetech_error::kNoBus;
  }
  FeetechServoState s;
  const int fresh = bus_->freshState(static_cast<uint8_t>(id_), &s);
  if (fresh != 0) return fresh;
  // Only an answer polled wholly after the command tells whether the servo has moved since.
  const bool after_command = s.answers > answers_at_command_ + 1;
  const bool stopped = !s.moving && s.speed_steps == 0;
  const bool at_target = std::abs(s.position_steps - target_) <= position_tolerance_;
  const bool holding = std::abs(s.load) >= hold_load_;
  *status = (after_command && stopped && (at_target || holding)) ? 1 : 0;
  return 0;
}
