/*
 * Packs and unpacks the eight-byte CAN frames the motors use. MIT commands and feedback are
 * fixed-point fields scaled by a model's position, velocity and torque limits. Position-velocity
 * and velocity targets are little-endian floats sent on offset ids. Special, status and register
 * frames have fixed marker bytes. toFixed and fromFixed carry every scaled field, so a frame
 * decodes correctly only with the same ModelLimits it was encoded with. The decoders reject frames
 * whose length or marker bytes do not fit, and their callers choose the limits.
 */
#include "damiao_codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace damiao {

namespace {

// Pairs a model number with the p_max, v_max and t_max limits used to scale its frames.
struct ModelEntry {
  int model;
  ModelLimits limits;
};

// Factory defaults of the vendor's models.
constexpr ModelEntry kModels[] = {
    {4310, {12.5, 30.0, 10.0}},   {431048, {12.5, 50.0, 10.0}}, {4340, {12.5, 8.0, 28.0}},
    {434048, {12.5, 10.0, 28.0}}, {6006, {12.5, 45.0, 20.0}},   {8006, {12.5, 45.0, 40.0}},
    {8009, {12.5, 45.0, 54.0}},   {10010, {12.5, 20.0, 200.0}}, {100101, {12.5, 25.0, 200.0}},
    {3510, {12.5, 280.0, 1.0}},   {6215, {12.5, 45.0, 10.0}},   {6220, {12.5, 45.0, 10.0}},
    {3507, {12.566, 50.0, 5.0}},  {6248, {12.566, 20.0, 120.0}},
};

// Byte 2 of a management frame holds the op. A register reply carries either op, and
// isRegisterReply accepts both.
constexpr uint8_t kRegisterReadOp = 0x33;
constexpr uint8_t kRegisterWriteOp = 0x55;
constexpr uint8_t kHighestRegister = 81;  // the motors number their registers 0..81

bool finite(double a) { return std::isfinite(a); }

// Writes the float's bit pattern least significant byte first, whatever the host's byte order.
// getFloat reverses it.
void putFloat(float value, uint8_t* out) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

float getFloat(const uint8_t* in) {
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(in[i]) << (8 * i);
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

// Every frame starts eight bytes long and zeroed, so any field an encoder leaves unset goes out as
// 0.
CanFrame frameFor(uint32_t id) {
  CanFrame frame;
  frame.id = id;
  frame.length = 8;
  frame.data.fill(0);
  return frame;
}

}  // namespace

// Linear search of the table. For an unknown model it returns false and leaves *limits as it was.
bool modelLimits(int motor_model, ModelLimits* limits) {
  for (const auto& entry : kModels) {
    if (entry.model == motor_model) {
      *limits = entry.limits;
      return true;
    }
  }
  return false;
}

// Settings 0 and 1 both select MIT. Anything above 3 is rejected and *mode is left untouched.
bool controlModeFromSetting(unsigned setting, ControlMode* mode) {
  switch (setting) {
    case 0:
    case 1:
      *mode = ControlMode::kMit;
      return true;
    case 2:
      *mode = ControlMode::kPositionVelocity;
      return true;
    case 3:
      *mode = ControlMode::kVelocity;
      return true;
    default:
      return false;
  }
}

uint32_t toFixed(double value, double min, double max, int bits) {
  const double top = static_cast<double>((1u << bits) - 1u);
  if (std::isnan(value)) value = 0.5 * (min + max);
  const double clamped = std::min(std::max(value, min), max);
  return static_cast<uint32_t>(std::lround((clamped - min) / (max - min) * top));
}

// Inverse of toFixed without rounding. For example, 32768 over -12.5..12.5 at 16 bits comes back
// as about 0.00019, not 0, so a round trip can be off by half a step.
double fromFixed(uint32_t raw, double min, double max, int bits) {
  const double top = static_cast<double>((1u << bits) - 1u);
  return static_cast<double>(raw) * (max - min) / top + min;
}

// Non-finite inputs return false and leave *frame untouched, while finite ones out of range are
// clamped. The 64 bits are 16 of position, then 12 each of velocity, kp, kd and torque, most
// significant first, with the 12-bit fields splitting bytes 3 and 6 by nibble.
bool encodeMit(uint32_t motor_id, const MitCommand& c, const ModelLimits& limits,
               CanFrame* frame) {
  if (!finite(c.position) || !finite(c.velocity) || !finite(c.kp) || !finite(c.kd) ||
      !finite(c.torque)) {
    return false;
  }
  const uint32_t p = toFixed(c.position, -limits.p_max, limits.p_max, 16);
  const uint32_t v = toFixed(c.velocity, -limits.v_max, limits.v_max, 12);
  const uint32_t kp = toFixed(c.kp, 0.0, kKpMax, 12);
  const uint32_t kd = toFixed(c.kd, 0.0, kKdMax, 12);
  const uint32_t t = toFixed(c.torque, -limits.t_max, limits.t_max, 12);
  *frame = frameFor(motor_id);
  auto& d = frame->data;
  d[0] = static_cast<uint8_t>(p >> 8);
  d[1] = static_cast<uint8_t>(p);
  d[2] = static_cast<uint8_t>(v >> 4);
  // Velocity's low nibble is in the high half of this byte and kp's top four bits are in the low
  // half.
  d[3] = static_cast<uint8_t>(((v & 0xF) << 4) | (kp >> 8));
  d[4] = static_cast<uint8_t>(kp);
  d[5] = static_cast<uint8_t>(kd >> 4);
  d[6] = static_cast<uint8_t>(((kd & 0xF) << 4) | (t >> 8));
  d[7] = static_cast<uint8_t>(t);
  return true;
}

// Reverses encodeMit's bit layout. Only the length is checked, so any eight bytes decode to values
// within the limits.
bool decodeMit(const CanFrame& frame, const ModelLimits& limits, MitCommand* c) {
  if (frame.length != 8) return false;
  const auto& d = frame.data;
  c->position = fromFixed((d[0] << 8) | d[1], -limits.p_max, limits.p_max, 16);
  c->velocity = fromFixed((d[2] << 4) | (d[3] >> 4), -limits.v_max, limits.v_max, 12);
  c->kp = fromFixed(((d[3] & 0xF) << 8) | d[4], 0.0, kKpMax, 12);
  c->kd = fromFixed((d[5] << 4) | (d[6] >> 4), 0.0, kKdMax, 12);
  c->torque = fromFixed(((d[6] & 0xF) << 8) | d[7], -limits.t_max, limits.t_max, 12);
  return true;
}

// Sent to kPositionVelocityBase plus the motor id. Position is clamped to plus or minus p_max and
// speed to 0..v_max, so a negative speed goes out as 0. Bytes 0-3 hold position and bytes 4-7 hold
// speed.
bool encodePositionVelocity(uint32_t motor_id, double position, double speed,
                            const ModelLimits& limits, CanFrame* frame) {
  if (!finite(position) || !finite(speed)) return false;
  *frame = frameFor(kPositionVelocityBase + motor_id);
  putFloat(static_cast<float>(std::min(std::max(position, -limits.p_max), limits.p_max)),
           &frame->data[0]);
  putFloat(static_cast<float>(std::min(std::max(speed, 0.0), limits.v_max)), &frame->data[4]);
  return true;
}

// Velocity is clamped to plus or minus v_max and put in bytes 0-3, while bytes 4-7 stay zero.
bool encodeVelocity(uint32_t motor_id, double velocity, const ModelLimits& limits,
                    CanFrame* frame) {
  if (!finite(velocity)) return false;
  *frame = frameFor(kVelocityBase + motor_id);
  putFloat(static_cast<float>(std::min(std::max(velocity, -limits.v_max), limits.v_max)),
           &frame->data[0]);
  return true;
}

// Reads back the two floats in the places encodePositionVelocity writes them.
void decodePositionVelocity(const CanFrame& frame, double* position, double* speed) {
  *position = getFloat(&frame.data[0]);
  *speed = getFloat(&frame.data[4]);
}

double decodeVelocity(const CanFrame& frame) { return getFloat(&frame.data[0]); }

// Seven 0xFF bytes followed by the command code in byte 7, the only pattern decodeSpecial accepts.
CanFrame encodeSpecial(uint32_t motor_id, Special command) {
  CanFrame frame = frameFor(motor_id);
  frame.data.fill(0xFF);
  frame.data[7] = static_cast<uint8_t>(command);
  return frame;
}

// Byte 7 must lie in 0xFB..0xFE, so eight 0xFF bytes are not taken for a special command.
bool decodeSpecial(const CanFrame& frame, Special* command) {
  if (frame.length != 8) return false;
  for (int i = 0; i < 7; ++i) {
    if (frame.data[i] != 0xFF) return false;
  }
  const uint8_t code = frame.data[7];
  if (code < 0xFB || code > 0xFE) return false;
  *command = static_cast<Special>(code);
  return true;
}

// Addressed to the management id rather than the motor's own. The motor id goes low byte first in
// bytes 0-1, so only its low 16 bits are sent.
CanFrame encodeStatusRequest(uint32_t motor_id) {
  CanFrame frame = frameFor(kManagementId);
  frame.data[0] = static_cast<uint8_t>(motor_id);
  frame.data[1] = static_cast<uint8_t>(motor_id >> 8);
  frame.data[2] = 0xCC;
  return frame;
}

CanFrame encodeRegisterRead(uint32_t motor_id, uint8_t reg) {
  CanFrame frame = frameFor(kManagementId);
  frame.data[0] = static_cast<uint8_t>(motor_id);
  frame.data[1] = static_cast<uint8_t>(motor_id >> 8);
  frame.data[2] = kRegisterReadOp;
  frame.data[3] = reg;
  return frame;
}

// Same layout as a read, with the write op in byte 2 and the value least significant byte first in
// bytes 4-7.
CanFrame encodeRegisterWrite(uint32_t motor_id, uint8_t reg, uint32_t value) {
  CanFrame frame = encodeRegisterRead(motor_id, reg);
  frame.data[2] = kRegisterWriteOp;
  for (int i = 0; i < 4; ++i) frame.data[4 + i] = static_cast<uint8_t>(value >> (8 * i));
  return frame;
}

// A reply must carry a register op, name a register no higher than kHighestRegister, and hold this
// motor's id (low 16 bits) in bytes 0-1.
bool isRegisterReply(const CanFrame& frame, uint32_t motor_id) {
  const auto& d = frame.data;
  return frame.length == 8 && (d[2] == kRegisterReadOp || d[2] == kRegisterWriteOp) &&
         d[3] <= kHighestRegister && ((d[1] << 8) | d[0]) == static_cast<int>(motor_id & 0xFFFF);
}

// Also rejects a reply for a different register, so an answer to another read is not taken for
// this one. *value is untouched on false.
bool decodeRegisterReply(const CanFrame& frame, uint32_t motor_id, uint8_t reg, uint32_t* value) {
  if (!isRegisterReply(frame, motor_id) || frame.data[3] != reg) return false;
  const auto& d = frame.data;
  *value = d[4] | (d[5] << 8) | (d[6] << 16) | (static_cast<uint32_t>(d[7]) << 24);
  return true;
}

// The motor's range registers hold float bits in the 32-bit value, and this reinterprets them
// unchanged.
float registerFloat(uint32_t value) {
  float result;
  std::memcpy(&result, &value, sizeof(result));
  return result;
}

// Any state other than disabled or enabled counts as a fault, including codes that stateName calls
// unknown.
bool isFaultState(uint8_t state) { return state != kStateDisabled && state != kStateEnabled; }

// A fault maps to -300 minus the low nibble, so over-current 0xA gives -310, while disabled and
// enabled give 0.
int faultCode(uint8_t state) { return isFaultState(state) ? -300 - (state & 0xF) : 0; }

const char* stateName(uint8_t state) {
  switch (state) {
    case 0x0: return "disabled";
    case 0x1: return "enabled";
    case 0x8: return "over-voltage";
    case 0x9: return "under-voltage";
    case 0xA: return "over-current";
    case 0xB: return "driver (MOS) over-temperature";
    case 0xC: return "rotor over-temperature";
    case 0xD: return "lost communication";
    case 0xE: return "overload";
    default: return "unknown fault state";
  }
}

// Byte 0 holds the sender's id nibble in its low half and the state in its high half. Position,
// velocity and torque follow with encodeMit's packing, one byte later. Bytes 6-7 are raw
// temperatures.
bool decodeFeedback(const CanFrame& frame, const ModelLimits& limits, Feedback* f) {
  if (frame.length != 8) return false;
  const auto& d = frame.data;
  f->id_nibble = d[0] & 0xF;
  f->state = d[0] >> 4;
  f->position = fromFixed((d[1] << 8) | d[2], -limits.p_max, limits.p_max, 16);
  f->velocity = fromFixed((d[3] << 4) | (d[4] >> 4), -limits.v_max, limits.v_max, 12);
  f->torque = fromFixed(((d[4] & 0xF) << 8) | d[5], -limits.t_max, limits.t_max, 12);
  f->mos_temperature = d[6];
  f->rotor_temperature = d[7];
  return true;
}

// Builds the frame that decodeFeedback reads, addressed to master_id. Only the low nibbles of
// state and motor_id fit in byte 0, and temperatures are clamped to 0..255.
CanFrame encodeFeedback(uint32_t master_id, uint32_t motor_id, const Feedback& f,
                        const ModelLimits& limits) {
  const uint32_t p = toFixed(f.position, -limits.p_max, limits.p_max, 16);
  const uint32_t v = toFixed(f.velocity, -limits.v_max, limits.v_max, 12);
  const uint32_t t = toFixed(f.torque, -limits.t_max, limits.t_max, 12);
  CanFrame frame = frameFor(master_id);
  auto& d = frame.data;
  d[0] = static_cast<uint8_t>(((f.state & 0xF) << 4) | (motor_id & 0xF));
  d[1] = static_cast<uint8_t>(p >> 8);
  d[2] = static_cast<uint8_t>(p);
  d[3] = static_cast<uint8_t>(v >> 4);
  d[4] = static_cast<uint8_t>(((v & 0xF) << 4) | (t >> 8));
  d[5] = static_cast<uint8_t>(t);
  d[6] = static_cast<uint8_t>(std::min(std::max(f.mos_temperature, 0), 255));
  d[7] = static_cast<uint8_t>(std::min(std::max(f.rotor_temperature, 0), 255));
  return frame;
}

}  // namespace damiao
