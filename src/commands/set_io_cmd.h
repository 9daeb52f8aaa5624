#pragma once

#include <climits>
#include <memory>

#include "abstract_cmd_interface.h"

// One command for one tool device of the robot's device map.
class SetIoCmd : public AbstractCmdInterface {
 public:
  explicit SetIoCmd(std::shared_ptr<Robot> robot);

  // Records which device gets which command value.
  void setIoStatusFlag(int ctrl_io_id, int io_cmd);
  // The robot's result: -1 for an id the device map lacks, otherwise the device's own.
  int setIo(int ctrl_io_id, int io_cmd);
  int getIoStatus(int ctrl_io_id, int* status);
  // The command is reported failed: nothing of it may reach the device later.
  void cancelIo();
  // True exactly when the device of ctrl_io_id_ reports its last command finished (status 1).
  bool isIoDone();

  int io_cmd_ = INT_MIN;
  int ctrl_io_id_ = INT_MIN;
};
