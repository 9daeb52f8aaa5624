#include "servo_gripper.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "ctrl_io_errors.h"
#include "feetech_bus.h"

namespace {

// Gripper commands come once per request: they may wait for a slow answer.
constexpr int kTries = FeetechBus::kStartupTries;
// How long a servo may stay silent before a running command counts it as gone: a hundred
// control cycles, well inside the loop's 3 s for a tool command.
constexpr std::chrono::milliseconds kSilentCommandAfter{500};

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
  connect(true);  // a missing device is named at start-up; commands try again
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

// Building the gripper may wait for the servo; commands never do. A device missing at start-up
// is opened by the first command, which then hands the held state to the bus thread.
int ServoGripper::connect(bool at_startup) {
  if (bus_) return 0;
  std::string error;
  auto bus = FeetechBus::acquire(dev_name_, baudrate_, &error);
  if (!bus) {
    fail(error);
    return feetech_error::kNoBus;
  }
  const auto id = static_cast<uint8_t>(id_);
  bus_ = bus;
  bus_->attach(id);
  if (!at_startup) {
    bus_->askMode(id, feetech::kModePosition);
    bus_->askTorque(id, true);
    return 0;
  }
  // The present position becomes the goal first: neither the mode change nor torque moves it.
  const int result = bus_->assertNow(id, feetech::kModePosition, 1, kTries);
  if (result != 0) {
    fail(result == feetech_error::kNoAnswer ? "no answer from the servo"
                                            : "servo reports error code " + std::to_string(result));
  }
  return result;
}

int ServoGripper::setIoCmd(int io_cmd) {
  if (io_cmd != 0 && io_cmd != 1) {
    fail("command " + std::to_string(io_cmd) + " refused (1 closes, 0 opens)");
    return -1;
  }
  const int result = connect(false);
  if (result != 0) return result;
  const auto id = static_cast<uint8_t>(id_);
  FeetechServoState state;
  bus_->state(id, &state);
  if (state.held_result != 0) {
    fail("goal refused: the servo did not take its mode and torque, code " +
         std::to_string(state.held_result));
    return state.held_result;
  }
  const int target = io_cmd == 1 ? close_position_ : open_position_;
  const int asked =
      bus_->setPositionGoal(id, static_cast<uint16_t>(target), static_cast<uint16_t>(speed_));
  if (asked != 0) {
    fail("goal refused: the servo does not answer, code " + std::to_string(asked));
    return asked;
  }
  closing_ = io_cmd == 1;
  target_ = target;
  goals_at_command_ = state.goals_sent;
  silences_at_command_ = state.silences;
  silence_logged_ = false;
  return 0;
}

void ServoGripper::cancelIoCmd() {
  if (bus_) bus_->clearGoal(static_cast<uint8_t>(id_));
}

int ServoGripper::getIoStatus(int* status) {
  if (!status) return ctrl_io_error::kBadArgument;
  if (!bus_ || target_ < 0) {
    *status = 0;
    return bus_ ? 0 : feetech_error::kNoBus;
  }
  const auto id = static_cast<uint8_t>(id_);
  FeetechServoState s;
  bus_->state(id, &s);
  if (s.held_result != 0) return s.held_result;
  // A silence dropped the goal and the servo holds where it stands: the command cannot finish.
  if (s.silences > silences_at_command_) {
    if (!silence_logged_) fail("command ended: the servo fell silent on its way");
    silence_logged_ = true;
    return feetech_error::kNoAnswer;
  }
  // Only a poll wholly after the goal left tells whether the servo has moved since.
  const bool goal_sent = s.goals_sent > goals_at_command_;
  const bool polled_since = goal_sent && s.answers > s.answers_at_goal;
  if (!polled_since && s.failed_polls == 0) {
    *status = 0;  // on its way: the bus thread has not got to it yet
    return 0;
  }
  const int fresh = bus_->freshState(id, &s);
  if (fresh == feetech_error::kNoAnswer && s.answers > 0 &&
      std::chrono::steady_clock::now() - s.answered_at < kSilentCommandAfter) {
    *status = 0;  // a short gap (a busy host) does not end a command that may take seconds
    return 0;
  }
  if (fresh != 0) return fresh;
  const bool stopped = !s.moving && s.speed_steps == 0;
  const bool at_target = std::abs(s.position_steps - target_) <= position_tolerance_;
  // Standing still under load is holding an object: that ends a close, never an open (the
  // servo still stands closed on the object until it starts on the open goal).
  const bool holding = closing_ && std::abs(s.load) >= hold_load_;
  *status = (polled_since && stopped && (at_target || holding)) ? 1 : 0;
  return 0;
}
