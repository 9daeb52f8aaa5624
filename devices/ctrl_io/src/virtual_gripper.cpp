/*
 * Accepts every command and always reports it done; only a null status pointer is refused.
 */
#include "virtual_gripper.h"

#include "ctrl_io_errors.h"

int VirtualGripper::setIoCmd(int /*io_cmd*/) { return 0; }

int VirtualGripper::getIoStatus(int* status) {
  if (status == nullptr) return ctrl_io_error::kBadArgument;
  *status = 1;
  return 0;
}
