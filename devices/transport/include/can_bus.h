#pragma once

#include <cstddef>
#include <string>

#include "can_frame.h"

// A CAN bus reached through some adapter. One thread may send while another receives.
class CanBus {
 public:
  virtual ~CanBus() = default;

  // Sends the frames in order: 0 when all left, -1 when the bus is gone or stalls.
  virtual int send(const CanFrame* frames, size_t count) = 0;
  // Frames received, waiting at most timeout_us for the first: the count, 0 on timeout, -1 when
  // the bus is gone.
  virtual int receive(CanFrame* frames, size_t capacity, int timeout_us) = 0;
  // The device path or interface name, for messages.
  virtual const std::string& name() const = 0;
};
