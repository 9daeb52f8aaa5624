#pragma once

// Interface of the tool-device library (grippers, lifters). Results: 0 on success, any other
// value is the device's error code.
class CtrlIoInterface {
 public:
  virtual ~CtrlIoInterface() = default;

  // Starts the device action for a request's command value.
  virtual int setIoCmd(int io_cmd) = 0;
  // Writes the status word; 1 means the last command has finished.
  virtual int getIoStatus(int* status) = 0;
  // The caller has given up on the last command (reported it failed): what of it has not reached
  // the device yet must never start later. A device with nothing held back does nothing.
  virtual void cancelIoCmd() {}
};
