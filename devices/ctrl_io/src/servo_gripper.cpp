#include "servo_gripper.h"

#include <cstdio>

#include "ctrl_io_errors.h"

ServoGripper::ServoGripper(YAML::Node init_para) {
  // Read through a const view: a non-const subscript would add keys to the caller's document.
  const YAML::Node& node = init_para;
  dev_name_ = node["dev_name"].as<std::string>(dev_name_);
  id_ = node["id"].as<int>(id_);
  baudrate_ = node["baudrate"].as<unsigned>(baudrate_);
}

int ServoGripper::setIoCmd(int io_cmd) {
  std::fprintf(stderr,
               "ServoGripper id %d on \"%s\": no driver for this gripper is built in; "
               "command %d not sent\n",
               id_, dev_name_.c_str(), io_cmd);
  return ctrl_io_error::kNoDriver;
}

int ServoGripper::getIoStatus(int* /*status*/) { return ctrl_io_error::kNoDriver; }
