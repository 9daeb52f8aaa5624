#pragma once

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <map>
#include <string>

// Settings of a lifting column behind a Modbus RTU controller, read from the device's
// ctrl_io_init_para. Positions are in the file's own unit (millimetres in the sample file);
// a register holds round(position * scale) as an unsigned 16-bit count.
struct UpdownLifterConfig {
  static constexpr int kNoRegister = -1;

  std::string dev_name;  // serial device, required
  int baudrate = 9600;   // only rates libmodbus can set on the line
  char parity = 'N';     // 'N', 'E' or 'O'
  int data_bits = 8;
  int stop_bits = 1;
  int slave_id = 1;                      // key "id"
  int target_register = kNoRegister;     // holding register written with the target, required
  int position_register = kNoRegister;   // register read for the present position, required
  bool position_input_register = false;  // read it as an input register (function 4)
  int run_register = kNoRegister;        // optional: written with run_value after each target
  uint16_t run_value = 1;
  int fault_register = kNoRegister;  // optional: a non-zero value means a controller fault
  double scale = 1.0;                // register counts per position unit
  double position_tolerance = 1.0;   // position units
  std::map<int, double> positions;   // setIoCmd value -> position, required
  int response_timeout_ms = 50;
  int poll_period_ms = 20;

  // The register count of a named position; the parser has checked that it fits.
  uint16_t countsOf(double position) const;
  double positionOf(uint16_t counts) const { return counts / scale; }
};

// Reads and checks every key; on the first fault returns false and says which key and why in
// *error. Absent optional keys keep their defaults; a present key of the wrong type is a fault.
bool parseUpdownLifterConfig(const YAML::Node& node, UpdownLifterConfig* config,
                             std::string* error);
