/*
 * Implements the fake device behind a single mutex, so calls from device threads and the test's
 * setters and counters are serialized.
 */
#include "fake_ctrl_io.h"

FakeCtrlIo::FakeCtrlIo(int status) : status_(status) {}

int FakeCtrlIo::setIoCmd(int io_cmd) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The command is recorded before the error check, so failed commands appear in commands() too.
  commands_.push_back(io_cmd);
  // The status is cleared only when the command succeeds and clearing is turned on.
  if (cmd_error_ == 0 && command_clears_status_) status_ = 0;
  return cmd_error_;
}

int FakeCtrlIo::getIoStatus(int* status) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++status_reads_;
  // On an error the read is still counted, and *status is left untouched.
  if (status_error_ == 0) *status = status_;
  return status_error_;
}

void FakeCtrlIo::cancelIoCmd() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++cancels_;
}

void FakeCtrlIo::setStatus(int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  status_ = status;
}

void FakeCtrlIo::setCmdError(int code) {
  std::lock_guard<std::mutex> lock(mutex_);
  cmd_error_ = code;
}

void FakeCtrlIo::setStatusError(int code) {
  std::lock_guard<std::mutex> lock(mutex_);
  status_error_ = code;
}

void FakeCtrlIo::setCommandClearsStatus(bool clears) {
  std::lock_guard<std::mutex> lock(mutex_);
  command_clears_status_ = clears;
}

std::vector<int> FakeCtrlIo::commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

int FakeCtrlIo::statusReads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_reads_;
}

int FakeCtrlIo::cancels() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancels_;
}
