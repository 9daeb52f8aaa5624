/*
 * Turns a lifter's YAML settings map into an UpdownLifterConfig, checking keys one by one. Each
 * small reader throws std::invalid_argument through fault, and readAll calls them in a fixed
 * order. parseUpdownLifterConfig catches that exception, or a YAML exception, and reports only the
 * first fault. It fills a local copy and copies it out only on success, so a failed parse leaves
 * *config as it was.
 */
#include "updown_lifter_config.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

constexpr int kMaxRegister = 0xFFFF;

// Every reader throws std::invalid_argument with the text of the fault; the parser turns it
// into its error line.
[[noreturn]] void fault(const std::string& key, const std::string& what) {
  throw std::invalid_argument("\"" + key + "\" " + what);
}

// Callers check present first, so this refuses a map or list under the key, and convert only ever
// sees scalars.
YAML::Node scalarOf(const YAML::Node& node, const std::string& key) {
  const YAML::Node value = node[key];
  if (!value.IsScalar()) fault(key, "must be a single value");
  return value;
}

template <typename T>
T convert(const YAML::Node& value, const std::string& key, const char* type_name) {
  try {
    return value.as<T>();
  } catch (const YAML::Exception&) {
    // fault never returns, so no value is needed after the catch; the message quotes the text,
    // e.g. "id" must be an integer, not "abc".
    fault(key, std::string("must be ") + type_name + ", not \"" + value.Scalar() + "\"");
  }
}

// A key written with no value (such as "id:" or "~") counts as absent and takes its default, or
// faults as missing when it is required.
bool present(const YAML::Node& node, const std::string& key) {
  const YAML::Node value = node[key];
  return value.IsDefined() && !value.IsNull();
}

// Both bounds are inclusive; the fallback is used only when the key is absent, never to replace a
// bad value.
int readInt(const YAML::Node& node, const std::string& key, int min, int max, bool required,
            int fallback) {
  if (!present(node, key)) {
    if (required) fault(key, "is missing");
    return fallback;
  }
  const int value = convert<int>(scalarOf(node, key), key, "an integer");
  if (value < min || value > max) {
    fault(key, "must lie in [" + std::to_string(min) + ", " + std::to_string(max) + "], not " +
                   std::to_string(value));
  }
  return value;
}

double readNumber(const YAML::Node& node, const std::string& key, double fallback) {
  if (!present(node, key)) return fallback;
  const double value = convert<double>(scalarOf(node, key), key, "a number");
  // Rejects NaN and infinite values, which YAML can spell and as<double> accepts.
  if (!std::isfinite(value)) fault(key, "must be a finite number");
  return value;
}

// The rates libmodbus sets on the line; for any other it quietly uses 9600.
constexpr int kModbusRates[] = {110,     300,     600,     1200,    2400,    4800,
                                9600,    19200,   38400,   57600,   115200,  230400,
                                460800,  500000,  576000,  921600,  1000000, 1152000,
                                1500000, 2500000, 3000000, 3500000, 4000000};

// The range check comes first, then an exact match with the list; e.g. 14400 is in range but
// faults with the full list in its message.
int readBaudrate(const YAML::Node& node, int fallback) {
  const int rate = readInt(node, "baudrate", 1, 4000000, false, fallback);
  for (const int supported : kModbusRates) {
    if (rate == supported) return rate;
  }
  std::string list;
  for (const int supported : kModbusRates)
    list += (list.empty() ? "" : ", ") + std::to_string(supported);
  fault("baudrate", "must be one of " + list + ", not " + std::to_string(rate));
}

char readParity(const YAML::Node& node) {
  if (!present(node, "parity")) return 'N';
  const std::string text = convert<std::string>(scalarOf(node, "parity"), "parity", "a string");
  // One letter in either case: "e" becomes 'E', while "None" or an empty string becomes '?' and
  // faults.
  const char parity = text.size() == 1 ? static_cast<char>(std::toupper(text[0])) : '?';
  if (parity != 'N' && parity != 'E' && parity != 'O') fault("parity", "must be N, E or O");
  return parity;
}

// Must run after scale is read, because each entry is checked as rounded register counts: with
// scale 10, 250.04 gives 2500 counts, while 6553.6 gives 65536 and faults.
std::map<int, double> readPositions(const YAML::Node& node, const UpdownLifterConfig& config) {
  if (!present(node, "positions"))
    fault("positions", "must be a map from command value to position");
  const YAML::Node positions = node["positions"];
  if (!positions.IsMap() || positions.size() == 0) {
    fault("positions", "must be a map from command value to position");
  }
  std::map<int, double> result;
  for (const auto& entry : positions) {
    const int command = convert<int>(entry.first, "positions", "keyed by integer commands");
    if (!entry.second.IsScalar()) fault("positions", "must map each command to one number");
    const double position = convert<double>(entry.second, "positions", "numbers");
    const double counts = std::round(position * config.scale);
    // A NaN position gives NaN counts, which passes both comparisons, so isfinite is needed here.
    // A slightly negative position such as -0.04 at scale 10 rounds to -0 and is accepted.
    if (!std::isfinite(position) || counts < 0.0 || counts > kMaxRegister) {
      fault("positions", "entry " + std::to_string(command) +
                             " lies outside the register range 0 to 65535 counts");
    }
    result[command] = position;
  }
  return result;
}

// Order matters: scale is read before position_tolerance and positions, which both depend on it.
// The fallback 0 for the two required registers is never used.
void readAll(const YAML::Node& node, UpdownLifterConfig& c) {
  if (!node.IsMap()) throw std::invalid_argument("ctrl_io_init_para must be a map");
  if (!present(node, "dev_name")) fault("dev_name", "is missing");
  c.dev_name = convert<std::string>(scalarOf(node, "dev_name"), "dev_name", "a string");
  if (c.dev_name.empty()) fault("dev_name", "is empty");
  c.baudrate = readBaudrate(node, c.baudrate);
  c.parity = readParity(node);
  c.data_bits = readInt(node, "data_bits", 5, 8, false, c.data_bits);
  c.stop_bits = readInt(node, "stop_bits", 1, 2, false, c.stop_bits);
  c.slave_id = readInt(node, "id", 1, 247, false, c.slave_id);
  c.target_register = readInt(node, "target_register", 0, kMaxRegister, true, 0);
  c.position_register = readInt(node, "position_register", 0, kMaxRegister, true, 0);
  if (present(node, "position_input_register")) {
    c.position_input_register = convert<bool>(scalarOf(node, "position_input_register"),
                                              "position_input_register", "true or false");
  }
  c.run_register = readInt(node, "run_register", 0, kMaxRegister, false, c.run_register);
  c.run_value = static_cast<uint16_t>(readInt(node, "run_value", 0, kMaxRegister, false, 1));
  c.fault_register = readInt(node, "fault_register", 0, kMaxRegister, false, c.fault_register);
  c.scale = readNumber(node, "scale", c.scale);
  if (c.scale <= 0.0) fault("scale", "must be above 0");
  // The default tolerance is one register count in position units, e.g. 0.1 when scale is 10.
  c.position_tolerance = readNumber(node, "position_tolerance", 1.0 / c.scale);
  if (c.position_tolerance < 0.0) fault("position_tolerance", "must not be negative");
  c.positions = readPositions(node, c);
  // At most 1000 ms, so the seconds part of the libmodbus timeout is 0 or 1.
  c.response_timeout_ms = readInt(node, "response_timeout_ms", 1, 1000, false, 50);
  c.poll_period_ms = readInt(node, "poll_period_ms", 5, 1000, false, 20);
}

}  // namespace

// lround rounds halves away from zero. The parser has already bounded every named position to
// 0..65535 counts, so the cast cannot wrap for those positions.
uint16_t UpdownLifterConfig::countsOf(double position) const {
  return static_cast<uint16_t>(std::lround(position * scale));
}

// Both config and error may be null; a null config makes this a validity check only.
bool parseUpdownLifterConfig(const YAML::Node& node, UpdownLifterConfig* config,
                             std::string* error) {
  UpdownLifterConfig parsed;
  try {
    readAll(node, parsed);
  } catch (const std::invalid_argument& e) {
    if (error != nullptr) *error = e.what();
    return false;
  } catch (const YAML::Exception& e) {
    if (error != nullptr) *error = std::string("unreadable settings: ") + e.what();
    return false;
  }
  if (config != nullptr) *config = parsed;
  return true;
}
