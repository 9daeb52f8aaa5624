#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The half-duplex serial protocol of Feetech STS servos, as pure functions (no I/O).
// Packet: 0xFF 0xFF id length instruction-or-error parameters... checksum, where length counts
// the parameters plus two and the checksum is the inverted low byte of the sum from id on.
// Multi-byte registers are little-endian; signed ones use a sign bit over a magnitude.
namespace feetech {

constexpr uint8_t kBroadcastId = 0xFE;
constexpr uint8_t kMaxServoId = 0xFD;

namespace inst {
constexpr uint8_t kPing = 0x01;
constexpr uint8_t kRead = 0x02;
constexpr uint8_t kWrite = 0x03;
constexpr uint8_t kSyncWrite = 0x83;
}  // namespace inst

namespace reg {
constexpr uint8_t kMode = 33;          // 0 position (servo) mode, 1 wheel (speed) mode
constexpr uint8_t kTorqueEnable = 40;  // 0 off, 1 on, 128 sets the present position to mid
constexpr uint8_t kGoalPosition = 42;  // position, time, speed: six bytes written together
constexpr uint8_t kGoalSpeed = 46;
constexpr uint8_t kPresentPosition = 56;
constexpr uint8_t kPresentSpeed = 58;
constexpr uint8_t kPresentLoad = 60;
constexpr uint8_t kPresentVoltage = 62;
constexpr uint8_t kPresentTemperature = 63;
constexpr uint8_t kMoving = 66;
}  // namespace reg

constexpr uint8_t kCalibrateMid = 128;  // written to kTorqueEnable
// The block written at reg::kGoalPosition: goal position, goal time (0: move at the goal speed)
// and goal speed (0: the servo's own maximum).
constexpr uint8_t kGoalBlockSize = 6;
constexpr uint8_t kModePosition = 0;
constexpr uint8_t kModeWheel = 1;

// Error bits of a status packet.
namespace errbit {
constexpr uint8_t kVoltage = 0x01;
constexpr uint8_t kAngleSensor = 0x02;
constexpr uint8_t kOverheat = 0x04;
constexpr uint8_t kOverCurrent = 0x08;
constexpr uint8_t kOverload = 0x20;
}  // namespace errbit

constexpr int kStepsPerTurn = 4096;
constexpr int kMidSteps = 2048;  // motor position 0
constexpr int kMaxSteps = 4095;
constexpr int kMaxSpeedSteps = 3400;  // steps/s, above the fastest STS model's no-load speed
constexpr int kSignMagnitudeLimit = 0x7FFF;
constexpr size_t kMaxPacket = 255;
constexpr size_t kMinPacket = 6;  // header, id, length, instruction, checksum

struct Packet {
  std::array<uint8_t, kMaxPacket> bytes{};
  size_t size = 0;
};

// A decoded packet; `code` is the instruction (to a servo) or the error byte (from one).
struct Decoded {
  uint8_t id = 0;
  uint8_t code = 0;
  const uint8_t* params = nullptr;  // points into the decoded buffer
  size_t param_count = 0;
};

enum class DecodeResult {
  kOk,           // `out` filled, `consumed` bytes used (leading garbage included)
  kIncomplete,   // no whole packet yet; `consumed` bytes of garbage may be dropped
  kBadChecksum,  // a whole packet whose checksum is wrong; `consumed` bytes may be dropped
};

uint8_t checksum(const uint8_t* from_id, size_t count);

// Builders; false when the packet would not fit or the arguments are out of range.
bool encode(uint8_t id, uint8_t code, const uint8_t* params, size_t count, Packet* out);
bool encodePing(uint8_t id, Packet* out);
bool encodeRead(uint8_t id, uint8_t address, uint8_t length, Packet* out);
bool encodeWrite(uint8_t id, uint8_t address, const uint8_t* data, size_t count, Packet* out);
// One block of `block_size` bytes per id, laid out one after another in `data`.
bool encodeSyncWrite(uint8_t address, uint8_t block_size, const uint8_t* ids, size_t id_count,
                     const uint8_t* data, Packet* out);

// Finds the first whole packet in `buffer`; bytes before a header are skipped.
DecodeResult decode(const uint8_t* buffer, size_t size, Decoded* out, size_t* consumed);

// Signed register values: bit `sign_bit` carries the sign, the bits below it the magnitude.
uint16_t toSignMagnitude(int value, int sign_bit);
int fromSignMagnitude(uint16_t raw, int sign_bit);
void putWord(uint8_t* at, uint16_t value);
uint16_t getWord(const uint8_t* at);
void putGoalBlock(uint8_t* block, uint16_t steps, uint16_t speed);

// Scaling between motor units (radians, rad/s) and servo units. Results are clamped to the
// servo's range; callers must refuse non-finite values before calling.
uint16_t positionToSteps(double radians, bool inverse);
double stepsToPosition(int steps, bool inverse);
int speedToSteps(double radians_per_second, bool inverse);  // signed, |value| <= kMaxSpeedSteps
double stepsToSpeed(int steps_per_second, bool inverse);
double loadToTorque(int load_permille, bool inverse);  // fraction of the rated torque

// A status packet's error bits as one result code of their own (each combination distinct),
// and as words for a log line.
int errorCode(uint8_t error_bits);
const char* describeErrorBits(uint8_t error_bits, char* text, size_t capacity);

}  // namespace feetech
