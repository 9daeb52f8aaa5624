/*
 * Builds the motor object of one axis from its YAML map. The lowercased vendor word picks a damiao
 * or a feetech motor, and the keys that vendor needs are read with per-key defaults. Keys that
 * identify the motor (id, dev_name, mode, master_id) must convert when present, while tuning keys
 * fall back to their defaults on a bad value. A missing vendor logs an error line; an unknown
 * vendor yields an empty pointer without one.
 */
#include "ctrl_motor/common/motor_factory.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "damiao_motor.h"
#include "feetech_motor.h"
#include "logger.h"

namespace {

bool holdsValue(const YAML::Node& node) { return node.IsDefined() && !node.IsNull(); }

// An absent or empty key takes its default; a present value must convert.
template <typename T>
T strictOr(const YAML::Node& node, const T& fallback) {
  return holdsValue(node) ? node.as<T>() : fallback;
}

// A value that does not convert takes the default as well.
template <typename T>
T lenientOr(const YAML::Node& node, const T& fallback) {
  // as<T>(fallback) returns the fallback instead of throwing when the text does not convert, so
  // "inverse: maybe" reads as false.
  return holdsValue(node) ? node.as<T>(fallback) : fallback;
}

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::shared_ptr<MotorInterface> MotorAllocate(YAML::Node motor_init_para) {
  if (!holdsValue(motor_init_para)) return nullptr;
  if (!holdsValue(motor_init_para["vendor"])) {
    LOG_ERROR("Must specify motor vendor name!!!\r\n");
    return nullptr;
  }
  const std::string vendor = lowerCase(motor_init_para["vendor"].as<std::string>());
  LOG_INFO("Allocate Motor: {}", vendor);

  // Strict reads: a malformed id or dev_name throws out of MotorAllocate, whereas a malformed
  // inverse becomes false.
  const int id = strictOr<int>(motor_init_para["id"], 0);
  std::string dev_name = strictOr<std::string>(motor_init_para["dev_name"], "");
  const bool inverse = lenientOr<bool>(motor_init_para["inverse"], false);

  if (vendor == "damiao") {
    const int mode = strictOr<int>(motor_init_para["mode"], 0);
    const int master_id = strictOr<int>(motor_init_para["master_id"], 0);
    // The damiao gains and model are lenient: a kp that does not parse becomes 15 rather than
    // stopping the load.
    const float kp = lenientOr<float>(motor_init_para["kp"], 15.0f);
    const float kd = lenientOr<float>(motor_init_para["kd"], 1.0f);
    const int motor_model = lenientOr<int>(motor_init_para["motor_model"], 4340);
    LOG_INFO("id: {:#X}; master_id: {:#X}; mode: {}; strdev: {}, inverse: {}\r\n", id, master_id,
             mode, dev_name, inverse);
    LOG_INFO("motor_model: {}\r\n", motor_model);
    return std::make_shared<damiaoMotor>(
        motor_model, static_cast<unsigned>(id), static_cast<unsigned>(mode),
        static_cast<unsigned>(master_id), dev_name, inverse, kp, kd);
  }
  if (vendor == "feetech") {
    // Only the feetech branch reads a baud rate; mode, master_id, gains and motor_model are not
    // read for it.
    const int baudrate = lenientOr<int>(motor_init_para["baudrate"], 115200);
    LOG_INFO("id: {:#X}; baud: {}; device name: {}; inverse: {}\r\n", id, baudrate, dev_name,
             inverse);
    return std::make_shared<feetechMotor>(static_cast<unsigned>(id),
                                          static_cast<unsigned>(baudrate), dev_name, inverse);
  }
  // An unknown vendor returns empty with no message of its own; the caller reports the axis.
  return nullptr;
}
