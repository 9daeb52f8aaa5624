#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// One simulated Feetech STS servo as its documentation describes it: a memory table of
// little-endian registers and a motor that follows them. Written from the servo's published
// facts, not from the driver's code, so the two can disagree.
class SimFeetechServo {
 public:
  // Addresses in the STS memory table.
  static constexpr uint8_t kMode = 33;          // 0 position mode, 1 wheel (speed) mode
  static constexpr uint8_t kTorqueEnable = 40;  // 0 off, 1 on, 128 calibrates the mid position
  static constexpr uint8_t kAcceleration = 41;
  static constexpr uint8_t kGoalPosition = 42;     // 2 bytes, sign in bit 15
  static constexpr uint8_t kGoalTime = 44;         // 2 bytes
  static constexpr uint8_t kGoalSpeed = 46;        // 2 bytes, sign in bit 15 (wheel direction)
  static constexpr uint8_t kPresentPosition = 56;  // 2 bytes, sign in bit 15
  static constexpr uint8_t kPresentSpeed = 58;     // 2 bytes, sign in bit 15
  static constexpr uint8_t kPresentLoad = 60;      // 2 bytes, sign in bit 10, 0.1 % of rated
  static constexpr uint8_t kPresentVoltage = 62;   // 0.1 V
  static constexpr uint8_t kPresentTemperature = 63;
  static constexpr uint8_t kMoving = 66;

  static constexpr uint8_t kModePosition = 0;
  static constexpr uint8_t kModeWheel = 1;
  static constexpr int kMidSteps = 2048;

  explicit SimFeetechServo(int position_steps = kMidSteps);

  // Reads `count` registers from `address`; false (no answer) past the table's end.
  bool read(uint8_t address, size_t count, uint8_t* out) const;
  // Writes as the servo takes it; 128 to torque enable calibrates instead of being stored.
  void write(uint8_t address, const uint8_t* data, size_t count);
  // Moves the motor on by `seconds` and updates the present registers.
  void advance(double seconds);

  uint8_t reg(uint8_t address) const { return memory_[address]; }
  int presentSteps() const { return signedWord(kPresentPosition, 15); }
  int goalSteps() const { return signedWord(kGoalPosition, 15); }
  int goalSpeed() const { return signedWord(kGoalSpeed, 15); }

  // The error bits sent in every status packet.
  uint8_t errorBits() const { return error_bits_; }
  void setErrorBits(uint8_t bits) { error_bits_ = bits; }
  // An object the horn stops against at `steps` (the servo then reports a high load); -1: none.
  // `blocks` 0 stops it coming from either side; +1 only moving towards higher steps (it stands
  // below the object and can move away), -1 only towards lower steps.
  void setObstacle(int steps, int blocks = 0) {
    obstacle_ = steps;
    blocks_ = blocks;
  }

 private:
  int signedWord(uint8_t address, int sign_bit) const;
  void setSignedWord(uint8_t address, int value, int sign_bit);
  // Steps per second towards the goal (position mode) or at the goal speed (wheel mode).
  double commandedSpeed(double seconds) const;
  double stopAtObstacle(double next) const;
  void publish(double speed);

  std::array<uint8_t, 256> memory_{};
  double position_;      // where the horn stands, in steps before the calibration offset
  double offset_ = 0.0;  // added by the mid-position calibration
  uint8_t error_bits_ = 0;
  int obstacle_ = -1;
  int blocks_ = 0;
};
