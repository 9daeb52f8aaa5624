/*
 * Simulates one servo's register table and its motor. write() stores bytes or calibrates, and
 * advance() turns the goal registers into a speed, moves the horn, clamps it at an obstacle and
 * republishes present position, speed, moving flag and load. The horn position is kept in
 * position_ without the calibration shift. Goals are compared, and positions published, with
 * offset_ added, and only the calibrate write changes offset_. Signed two-byte registers are
 * sign-magnitude, with the sign in a chosen bit.
 */
#include "sim_feetech_servo.h"

#include <cmath>
#include <cstdlib>

namespace {

constexpr double kFullSpeed = 3000.0;  // steps/s when the goal speed is 0 (the servo's maximum)
constexpr int kHoldLoad = 600;         // 60 % of the rated torque while pressing on an object
constexpr uint8_t kCalibrateMid = 128;

}  // namespace

SimFeetechServo::SimFeetechServo(int position_steps) : position_(position_steps) {
  memory_[kPresentVoltage] = 120;  // 12.0 V
  memory_[kPresentTemperature] = 35;
  setSignedWord(kGoalPosition, position_steps, 15);
  publish(0.0);
}

// The low byte comes first, and the bits below sign_bit are the magnitude; with sign bit 15, bytes
// 0x10 0x80 give raw 0x8010, so -16.
int SimFeetechServo::signedWord(uint8_t address, int sign_bit) const {
  const int raw = memory_[address] | (memory_[address + 1] << 8);
  const int magnitude = raw & ((1 << sign_bit) - 1);
  return (raw >> sign_bit) & 1 ? -magnitude : magnitude;
}

void SimFeetechServo::setSignedWord(uint8_t address, int value, int sign_bit) {
  // Too large a magnitude is clamped, not wrapped: with sign bit 10, -1500 is stored as 1023 with
  // bit 10 set.
  const int magnitude = std::min(std::abs(value), (1 << sign_bit) - 1);
  const int raw = value < 0 ? magnitude | (1 << sign_bit) : magnitude;
  memory_[address] = static_cast<uint8_t>(raw & 0xFF);
  memory_[address + 1] = static_cast<uint8_t>((raw >> 8) & 0xFF);
}

bool SimFeetechServo::read(uint8_t address, size_t count, uint8_t* out) const {
  // A read that crosses the end copies nothing and returns false.
  if (address + count > memory_.size()) return false;
  for (size_t i = 0; i < count; ++i) out[i] = memory_[address + i];
  return true;
}

void SimFeetechServo::write(uint8_t address, const uint8_t* data, size_t count) {
  // Only a one-byte write of the calibrate value calibrates; a longer write starting here is
  // stored as given.
  if (address == kTorqueEnable && count == 1 && data[0] == kCalibrateMid) {
    // The present position becomes the mid position, and the goal with it.
    offset_ = kMidSteps - position_;
    setSignedWord(kGoalPosition, kMidSteps, 15);
    // The new present position shows at once: a horn at 1000 steps gets offset 1048 and reads
    // 2048.
    publish(0.0);
    return;
  }
  // Bytes past the table are dropped; nothing here moves the motor before the next advance().
  for (size_t i = 0; i < count && address + i < memory_.size(); ++i) memory_[address + i] = data[i];
}

double SimFeetechServo::commandedSpeed(double seconds) const {
  // Torque off, an unknown mode, or an error under half a step all give speed 0.
  if (memory_[kTorqueEnable] != 1) return 0.0;
  const int goal_speed = goalSpeed();
  if (memory_[kMode] == kModeWheel) return goal_speed;
  if (memory_[kMode] != kModePosition) return 0.0;
  const double error = goalSteps() - offset_ - position_;
  if (std::abs(error) < 0.5) return 0.0;
  // A goal speed of 0 means full speed; when the error fits into this step, the speed lands
  // exactly on the goal: error 30 at 3000 steps/s over 0.02 s (60 steps) gives 1500 steps/s.
  const double limit = goal_speed == 0 ? kFullSpeed : std::abs(goal_speed);
  if (std::abs(error) <= limit * seconds) return seconds > 0.0 ? error / seconds : 0.0;
  return error > 0.0 ? limit : -limit;
}

double SimFeetechServo::stopAtObstacle(double next) const {
  if (obstacle_ < 0) return next;
  // The obstacle is given in published steps, so it is moved into position_'s frame.
  const double wall = obstacle_ - offset_;
  // A move that starts at or before the wall and would pass it stops on it; blocks_ picks which
  // directions are stopped.
  const bool up = blocks_ >= 0 && position_ <= wall && next > wall;
  const bool down = blocks_ <= 0 && position_ >= wall && next < wall;
  return up || down ? wall : next;
}

void SimFeetechServo::advance(double seconds) {
  const double speed = commandedSpeed(seconds);
  const double next = stopAtObstacle(position_ + speed * seconds);
  // The published speed is the distance actually covered, so a wall lowers it; near-zero becomes 0
  // so kMoving drops.
  const double moved = seconds > 0.0 ? (next - position_) / seconds : 0.0;
  position_ = next;
  publish(std::abs(moved) < 1e-9 ? 0.0 : moved);
  // Pressing: driven into the object, not away from it.
  const bool into = blocks_ == 0 || (blocks_ > 0 ? speed > 0.0 : speed < 0.0);
  // Load shows only while driven toward the object within one step of it, signed by the drive, in
  // the 10-bit sign field.
  const bool pressing =
      obstacle_ >= 0 && speed != 0.0 && into && std::abs(presentSteps() - obstacle_) <= 1;
  setSignedWord(kPresentLoad, pressing ? (speed > 0 ? kHoldLoad : -kHoldLoad) : 0, 10);
}

void SimFeetechServo::publish(double speed) {
  setSignedWord(kPresentPosition, static_cast<int>(std::lround(position_ + offset_)), 15);
  setSignedWord(kPresentSpeed, static_cast<int>(std::lround(speed)), 15);
  memory_[kMoving] = speed != 0.0 ? 1 : 0;
}
