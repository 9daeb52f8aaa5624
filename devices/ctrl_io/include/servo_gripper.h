#pragma once

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <memory>
#include <string>

#include "ctrl_io_interface.h"

class FeetechBus;

// A gripper on one Feetech STS servo in position mode. Keys of its node (absent or unreadable
// values take the default): dev_name, id (0), baudrate (115200), open_position (2048) and
// close_position (2900) in servo steps 0..4095, speed (800 steps/s), position_tolerance
// (20 steps), hold_load (300, tenths of a percent of the rated torque).
// setIoCmd: 1 closes, 0 opens, any other value is refused. getIoStatus writes 1 once the servo
// has stopped at its target or, closing, stopped against an object with at least hold_load,
// else 0.
class ServoGripper : public CtrlIoInterface {
 public:
  explicit ServoGripper(YAML::Node init_para);
  ~ServoGripper() override;

  int setIoCmd(int io_cmd) override;
  int getIoStatus(int* status) override;
  // A goal the bus thread has not sent yet is dropped.
  void cancelIoCmd() override;

  const std::string& devName() const { return dev_name_; }
  int id() const { return id_; }
  unsigned baudrate() const { return baudrate_; }
  int openPosition() const { return open_position_; }
  int closePosition() const { return close_position_; }
  int speed() const { return speed_; }
  int positionTolerance() const { return position_tolerance_; }
  int holdLoad() const { return hold_load_; }

 private:
  int connect(bool at_startup);
  void fail(const std::string& why) const;
  int readSetting(const YAML::Node& node, const char* key, int fallback, int low, int high);

  std::string dev_name_;
  int id_ = 0;
  unsigned baudrate_ = 115200;
  int open_position_ = 2048;
  int close_position_ = 2900;
  int speed_ = 800;
  int position_tolerance_ = 20;
  int hold_load_ = 300;

  std::shared_ptr<FeetechBus> bus_;
  int target_ = -1;  // steps of the last command; -1 before the first
  bool closing_ = false;
  uint64_t goals_at_command_ = 0;
  uint64_t silences_at_command_ = 0;
  bool silence_logged_ = false;
};
