#pragma once

#include <cstdint>

#include "can_frame.h"

// The DaMiao motors' CAN protocol as pure functions: no I/O, no state. Commands go to the
// motor's CAN id (MIT frames and the special commands), 0x100 + id (position-velocity) or
// 0x200 + id (velocity); register access and status requests go to 0x7FF; feedback comes back on
// the motor's master id.
namespace damiao {

// Scaling ranges of MIT frames and feedback: the motor's PMAX/VMAX/TMAX (registers 21-23), or
// a model's defaults from the table when the motor does not tell them.
struct ModelLimits {
  double p_max;  // rad
  double v_max;  // rad/s
  double t_max;  // N·m
};

// Models by number: 4310, 431048 (4310 48 V), 4340, 434048 (4340 48 V), 6006, 8006, 8009,
// 10010, 100101 (10010L), 3510 (H3510), 6215 (G6215), 6220 (H6220), 3507, 6248 (6248P).
bool modelLimits(int motor_model, ModelLimits* limits);

constexpr double kKpMax = 500.0;
constexpr double kKdMax = 5.0;

// Control modes as the motor's mode register numbers them.
enum class ControlMode : uint32_t { kMit = 1, kPositionVelocity = 2, kVelocity = 3 };
// The `mode` setting: 0 (default) and 1 MIT, 2 position-velocity, 3 velocity.
bool controlModeFromSetting(unsigned setting, ControlMode* mode);

constexpr uint32_t kPositionVelocityBase = 0x100;
constexpr uint32_t kVelocityBase = 0x200;
constexpr uint32_t kManagementId = 0x7FF;
constexpr uint8_t kModeRegister = 10;
// The motor's own mapping ranges (float registers).
constexpr uint8_t kPmaxRegister = 21;
constexpr uint8_t kVmaxRegister = 22;
constexpr uint8_t kTmaxRegister = 23;

// Linear map of [min, max] onto 0 .. 2^bits - 1, clamped, rounded to nearest. NaN maps to the
// middle (callers refuse non-finite values before this; this only keeps a stray NaN harmless).
uint32_t toFixed(double value, double min, double max, int bits);
double fromFixed(uint32_t raw, double min, double max, int bits);

struct MitCommand {
  double position = 0.0;
  double velocity = 0.0;
  double kp = 0.0;
  double kd = 0.0;
  double torque = 0.0;
};

// Every encoder refuses (returns false, leaves the frame alone) when a value is not finite;
// finite values outside the model's range are clamped to it.
bool encodeMit(uint32_t motor_id, const MitCommand& command, const ModelLimits& limits,
               CanFrame* frame);
// Position target and the speed allowed on the way there (clamped to 0 .. v_max).
bool encodePositionVelocity(uint32_t motor_id, double position, double speed,
                            const ModelLimits& limits, CanFrame* frame);
bool encodeVelocity(uint32_t motor_id, double velocity, const ModelLimits& limits,
                    CanFrame* frame);
bool decodeMit(const CanFrame& frame, const ModelLimits& limits, MitCommand* command);
// The values a position-velocity or velocity frame carries.
void decodePositionVelocity(const CanFrame& frame, double* position, double* speed);
double decodeVelocity(const CanFrame& frame);

enum class Special : uint8_t { kClearError = 0xFB, kEnable = 0xFC, kDisable = 0xFD, kSaveZero = 0xFE };
CanFrame encodeSpecial(uint32_t motor_id, Special command);
// The special command a frame carries, if it is one.
bool decodeSpecial(const CanFrame& frame, Special* command);

// Asks the motor for one feedback frame without changing anything.
CanFrame encodeStatusRequest(uint32_t motor_id);
CanFrame encodeRegisterRead(uint32_t motor_id, uint8_t reg);
CanFrame encodeRegisterWrite(uint32_t motor_id, uint8_t reg, uint32_t value);
// True when the frame has the layout of the motor's answer to a register access: its id in
// bytes 0-1, 0x33 (read) or 0x55 (write) in byte 2, a register number in byte 3. Such a frame
// is never feedback, whether or not anyone waits for it.
bool isRegisterReply(const CanFrame& frame, uint32_t motor_id);
// True when the frame is the motor's answer to a register read or write of `reg`.
bool decodeRegisterReply(const CanFrame& frame, uint32_t motor_id, uint8_t reg, uint32_t* value);
// A float register's value from the reply's four bytes.
float registerFloat(uint32_t value);

// Motor states of the feedback frame's high nibble.
constexpr uint8_t kStateDisabled = 0x0;
constexpr uint8_t kStateEnabled = 0x1;
bool isFaultState(uint8_t state);
// Distinct result code per fault state (0 for disabled and enabled).
int faultCode(uint8_t state);
const char* stateName(uint8_t state);

struct Feedback {
  uint8_t id_nibble = 0;
  uint8_t state = 0;
  double position = 0.0;
  double velocity = 0.0;
  double torque = 0.0;
  int mos_temperature = 0;    // °C
  int rotor_temperature = 0;  // °C
};

bool decodeFeedback(const CanFrame& frame, const ModelLimits& limits, Feedback* feedback);
CanFrame encodeFeedback(uint32_t master_id, uint32_t motor_id, const Feedback& feedback,
                        const ModelLimits& limits);

}  // namespace damiao
