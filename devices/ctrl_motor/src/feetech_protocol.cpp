/*
 * Builds and parses the servo's serial packets and converts between radians and the servo's step
 * counts. encode lays out every outgoing packet, and the encode* helpers only assemble its
 * parameter bytes. decode scans a receive buffer, tells the caller through consumed how many bytes
 * to drop from the front, and points its result into that buffer. The word, sign-magnitude and
 * goal-block helpers pack register values little-endian, and the conversions centre position on
 * kMidSteps and clamp to the register ranges.
 */
#include "feetech_protocol.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace feetech {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kStepsPerRadian = kStepsPerTurn / kTwoPi;

// The value is clamped in double before rounding, so the int conversion always receives a value
// already inside low..high.
int roundClamped(double value, int low, int high) {
  const double clamped =
      std::min(std::max(value, static_cast<double>(low)), static_cast<double>(high));
  return static_cast<int>(std::lround(clamped));
}

}  // namespace

// Adds the bytes from the id onward, inverts the sum and cuts it to one byte: the bytes 0x01,
// 0x02, 0x03 sum to 6 and give 0xF9.
uint8_t checksum(const uint8_t* from_id, size_t count) {
  unsigned sum = 0;
  for (size_t i = 0; i < count; ++i) sum += from_id[i];
  return static_cast<uint8_t>(~sum & 0xFF);
}

// The layout is two 0xFF header bytes, the id, a length of count + 2 (the code, the parameters and
// the checksum), the code, the parameters, and then the checksum over the count + 3 bytes from the
// id to the last parameter. It returns false without writing when the packet would not fit in
// kMaxPacket.
bool encode(uint8_t id, uint8_t code, const uint8_t* params, size_t count, Packet* out) {
  if (count + kMinPacket > kMaxPacket) return false;
  uint8_t* b = out->bytes.data();
  b[0] = 0xFF;
  b[1] = 0xFF;
  b[2] = id;
  b[3] = static_cast<uint8_t>(count + 2);
  b[4] = code;
  if (count > 0) std::memcpy(b + 5, params, count);
  b[5 + count] = checksum(b + 2, count + 3);
  out->size = count + kMinPacket;
  return true;
}

bool encodePing(uint8_t id, Packet* out) { return encode(id, inst::kPing, nullptr, 0, out); }

bool encodeRead(uint8_t id, uint8_t address, uint8_t length, Packet* out) {
  if (length == 0) return false;
  const uint8_t params[2] = {address, length};
  return encode(id, inst::kRead, params, 2, out);
}

bool encodeWrite(uint8_t id, uint8_t address, const uint8_t* data, size_t count, Packet* out) {
  // The address goes in front of the data, so the size check counts one extra parameter byte.
  if (count == 0 || count + 1 + kMinPacket > kMaxPacket) return false;
  uint8_t params[kMaxPacket];
  params[0] = address;
  std::memcpy(params + 1, data, count);
  return encode(id, inst::kWrite, params, count + 1, out);
}

bool encodeSyncWrite(uint8_t address, uint8_t block_size, const uint8_t* ids, size_t id_count,
                     const uint8_t* data, Packet* out) {
  // After the address and block size, each servo takes its id plus block_size bytes, so two ids
  // with six-byte goal blocks give 2 + 2 * 7 = 16 parameters. data holds the blocks back to back
  // in the same order as ids.
  const size_t count = 2 + id_count * (1u + block_size);
  if (block_size == 0 || id_count == 0 || count + kMinPacket > kMaxPacket) return false;
  uint8_t params[kMaxPacket];
  params[0] = address;
  params[1] = block_size;
  size_t at = 2;
  for (size_t i = 0; i < id_count; ++i) {
    params[at++] = ids[i];
    std::memcpy(params + at, data + i * block_size, block_size);
    at += block_size;
  }
  return encode(kBroadcastId, inst::kSyncWrite, params, count, out);
}

// consumed is set on every path, including kIncomplete. On kOk, out->params points into buffer and
// stays usable only while those bytes are kept.
DecodeResult decode(const uint8_t* buffer, size_t size, Decoded* out, size_t* consumed) {
  size_t start = 0;
  // Skip to the first header; a lone trailing 0xFF may be the start of one.
  while (start + 1 < size && !(buffer[start] == 0xFF && buffer[start + 1] == 0xFF)) ++start;
  // For example, {0x12, 0xFF} holds no header, so one byte is dropped and the 0xFF is kept in case
  // the next read completes a header.
  if (start + 1 >= size) {
    *consumed = (size > 0 && buffer[size - 1] == 0xFF) ? size - 1 : size;
    return DecodeResult::kIncomplete;
  }
  // Servos never use id 0xFF, so a third 0xFF means the header starts one byte later.
  while (start + 2 < size && buffer[start + 2] == 0xFF) ++start;
  *consumed = start;
  // The two header bytes, the id and the length byte must all have arrived before the length can
  // be read.
  if (size - start < 4) return DecodeResult::kIncomplete;
  const uint8_t length = buffer[start + 3];
  if (length < 2) {  // cannot hold a code and a checksum: drop this header
    *consumed = start + 2;
    return DecodeResult::kBadChecksum;
  }
  // total counts the two header bytes, the id, the length byte and the length bytes that follow
  // it, so a length of 2 gives a 6-byte packet with no parameters.
  const size_t total = 4u + length;
  if (size - start < total) return DecodeResult::kIncomplete;
  const uint8_t* p = buffer + start;
  // The checksum covers the id through the last parameter, which is total - 3 bytes.
  if (checksum(p + 2, total - 3) != p[total - 1]) {
    *consumed = start + 2;  // resynchronise on the next header
    return DecodeResult::kBadChecksum;
  }
  out->id = p[2];
  out->code = p[4];
  out->params = p + 5;
  out->param_count = length - 2u;
  *consumed = start + total;
  return DecodeResult::kOk;
}

// Puts a sign bit above a clamped magnitude: with sign_bit 15, -100 becomes 100 | 0x8000 = 0x8064,
// and any magnitude above 0x7FFF is cut to 0x7FFF.
uint16_t toSignMagnitude(int value, int sign_bit) {
  const int limit = (1 << sign_bit) - 1;
  const int magnitude = std::min(value < 0 ? -value : value, limit);
  return static_cast<uint16_t>(value < 0 ? (magnitude | (1 << sign_bit)) : magnitude);
}

// This is the inverse of toSignMagnitude: 0x8064 with sign_bit 15 gives -100.
int fromSignMagnitude(uint16_t raw, int sign_bit) {
  const int magnitude = raw & ((1 << sign_bit) - 1);
  return (raw & (1 << sign_bit)) ? -magnitude : magnitude;
}

// Stores the low byte first, so 0x1234 is written as 0x34, 0x12.
void putWord(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>(value >> 8);
}

uint16_t getWord(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

// The six-byte block is the steps, then a zero word, then the speed.
void putGoalBlock(uint8_t* block, uint16_t steps, uint16_t speed) {
  putWord(block, steps);
  putWord(block + 2, 0);
  putWord(block + 4, speed);
}

// Zero radians maps to kMidSteps, and inverse mirrors the direction about it. The result is
// clamped into 0..kMaxSteps, so a target beyond the range stops at its end.
uint16_t positionToSteps(double radians, bool inverse) {
  const double signed_radians = inverse ? -radians : radians;
  return static_cast<uint16_t>(
      roundClamped(kMidSteps + signed_radians * kStepsPerRadian, 0, kMaxSteps));
}

double stepsToPosition(int steps, bool inverse) {
  const double radians = (steps - kMidSteps) / kStepsPerRadian;
  return inverse ? -radians : radians;
}

// The result is clamped symmetrically to plus or minus kMaxSpeedSteps.
int speedToSteps(double radians_per_second, bool inverse) {
  const double signed_speed = inverse ? -radians_per_second : radians_per_second;
  return roundClamped(signed_speed * kStepsPerRadian, -kMaxSpeedSteps, kMaxSpeedSteps);
}

double stepsToSpeed(int steps_per_second, bool inverse) {
  const double speed = steps_per_second / kStepsPerRadian;
  return inverse ? -speed : speed;
}

// Divides by 1000, so 500 gives 0.5, negated for an inverse motor.
double loadToTorque(int load_permille, bool inverse) {
  const double torque = load_permille / 1000.0;
  return inverse ? -torque : torque;
}

// Any set error bit maps to a code below -100, so bits 0x20 give -132, while no bits give 0.
int errorCode(uint8_t error_bits) { return error_bits == 0 ? 0 : -100 - error_bits; }

// Writes the names of the set bits in table order, separated by commas, and returns text. With a
// capacity of 0 nothing is written.
const char* describeErrorBits(uint8_t error_bits, char* text, size_t capacity) {
  static const struct {
    uint8_t bit;
    const char* name;
  } kNames[] = {{errbit::kVoltage, "voltage"},
                {errbit::kAngleSensor, "angle sensor"},
                {errbit::kOverheat, "over-temperature"},
                {errbit::kOverCurrent, "over-current"},
                {0x10, "bit 4"},
                {errbit::kOverload, "overload"},
                {0x40, "bit 6"},
                {0x80, "bit 7"}};
  if (capacity == 0) return text;
  text[0] = '\0';
  size_t used = 0;
  for (const auto& n : kNames) {
    if (!(error_bits & n.bit)) continue;
    const int w = std::snprintf(text + used, capacity - used, "%s%s", used ? ", " : "", n.name);
    // snprintf has already written as much as fits, so on overflow the text may end in a cut-off
    // name, and the loop stops there.
    if (w < 0 || static_cast<size_t>(w) >= capacity - used) break;
    used += static_cast<size_t>(w);
  }
  return text;
}

}  // namespace feetech
