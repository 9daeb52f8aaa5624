#pragma once

#include "ctrl_io_interface.h"

// A tool device without hardware: takes every command and reports it finished at once.
// Holds no state, so concurrent calls are safe.
class VirtualGripper : public CtrlIoInterface {
 public:
  VirtualGripper() = default;

  int setIoCmd(int io_cmd) override;
  int getIoStatus(int* status) override;
};
