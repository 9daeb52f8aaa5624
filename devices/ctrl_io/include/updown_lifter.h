#pragma once

#include <yaml-cpp/yaml.h>

#include <string>

#include "ctrl_io_interface.h"

// Stand-in for the up-down lifter. Reads its settings (dev_name, id; absent or unreadable
// values take their defaults) but this build has no driver: the first command fails with a
// message naming the device.
class UpdownLifter : public CtrlIoInterface {
 public:
  explicit UpdownLifter(const YAML::Node& init_para);

  int setIoCmd(int io_cmd) override;
  int getIoStatus(int* status) override;

  const std::string& devName() const { return dev_name_; }
  int id() const { return id_; }

 private:
  std::string dev_name_;
  int id_ = 0;
};
