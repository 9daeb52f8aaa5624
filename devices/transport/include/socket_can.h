#pragma once

#include <linux/can.h>

#include <memory>
#include <string>
#include <utility>

#include "can_bus.h"

// A Linux SocketCAN interface (can0, ...), raw classic frames.
class SocketCan : public CanBus {
 public:
  // Opens interface `name`. Null on failure, with a line in `error` naming the interface and why.
  static std::unique_ptr<SocketCan> open(const std::string& name, std::string* error);

  ~SocketCan() override;
  SocketCan(const SocketCan&) = delete;
  SocketCan& operator=(const SocketCan&) = delete;

  int send(const CanFrame* frames, size_t count) override;
  int receive(CanFrame* frames, size_t capacity, int timeout_us) override;
  const std::string& name() const override { return name_; }

  // Conversion to and from the kernel's frame; extended, remote and error frames are refused.
  static can_frame toKernel(const CanFrame& frame);
  static bool fromKernel(const can_frame& kernel, CanFrame* frame);

 private:
  SocketCan(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  int fd_;
  std::string name_;
};
