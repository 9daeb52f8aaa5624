#pragma once

#include <mutex>
#include <vector>

#include "ctrl_io_interface.h"

// A scriptable tool device for tests: settable status word, chosen error codes, call counters
// and a record of the commands it was sent. Safe to call from several threads at once.
class FakeCtrlIo : public CtrlIoInterface {
 public:
  explicit FakeCtrlIo(int status = 1);

  int setIoCmd(int io_cmd) override;
  int getIoStatus(int* status) override;
  void cancelIoCmd() override;

  void setStatus(int status);
  void setCmdError(int code);     // every later setIoCmd returns code
  void setStatusError(int code);  // every later getIoStatus returns code (status untouched)
  // When true, a successful setIoCmd sets the status to 0 until setStatus says otherwise.
  void setCommandClearsStatus(bool clears);

  std::vector<int> commands() const;  // every io_cmd received, failed ones included
  int statusReads() const;
  int cancels() const;

 private:
  mutable std::mutex mutex_;
  int status_;
  int cmd_error_ = 0;
  int status_error_ = 0;
  bool command_clears_status_ = false;
  std::vector<int> commands_;
  int status_reads_ = 0;
  int cancels_ = 0;
};
