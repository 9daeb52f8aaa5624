#pragma once

#include <linux/can.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "can_bus.h"

// A Linux SocketCAN interface (can0, ...), raw classic frames.
class SocketCan : public CanBus {
 public:
  // With nobody acknowledging on the bus the kernel's transmit queue stays full: writes fail at
  // once while the socket polls writable. A send that has not got its frames out by then fails.
  static constexpr auto kSendTimeout = std::chrono::milliseconds(3);
  // The write(2) used for frames; tests put a stand-in here.
  using WriteCall = std::function<ssize_t(int fd, const void* data, size_t size)>;

  // Opens interface `name`. Null on failure, with a line in `error` naming the interface and why.
  static std::unique_ptr<SocketCan> open(const std::string& name, std::string* error);
  // Takes over an open descriptor `fd`, writing frames through `write` (tests).
  static std::unique_ptr<SocketCan> adopt(int fd, std::string name, WriteCall write);

  ~SocketCan() override;
  SocketCan(const SocketCan&) = delete;
  SocketCan& operator=(const SocketCan&) = delete;

  size_t send(const CanFrame* frames, size_t count) override;
  int receive(CanFrame* frames, size_t capacity, int timeout_us) override;
  const std::string& name() const override { return name_; }

  // Conversion to and from the kernel's frame; extended, remote and error frames are refused.
  static can_frame toKernel(const CanFrame& frame);
  static bool fromKernel(const can_frame& kernel, CanFrame* frame);

 private:
  SocketCan(int fd, std::string name, WriteCall write)
      : fd_(fd), name_(std::move(name)), write_(std::move(write)) {}
  bool waitToRetry(int error, std::chrono::steady_clock::time_point deadline) const;

  int fd_;
  std::string name_;
  WriteCall write_;
};
