#pragma once

#include <cstddef>
#include <string>

#include "can_frame.h"

// A CAN bus reached through some adapter. One thread may send while another receives.
class CanBus {
 public:
  virtual ~CanBus() = default;

  // Sends the frames in order. The number of frames taken: those that left, and one that was
  // begun and will be finished before anything else leaves. Fewer than `count` when the bus is
  // gone or stalls; the rest did not leave at all.
  virtual size_t send(const CanFrame* frames, size_t count) = 0;
  // Frames received, waiting at most timeout_us for the first: the count, 0 on timeout, -1 when
  // the bus is gone.
  virtual int receive(CanFrame* frames, size_t capacity, int timeout_us) = 0;
  // Drops what was taken but has not reached the bus yet, where the transport can; a frame
  // begun goes with it only when none of it has left.
  virtual void discardPending() {}
  // Bytes taken but not yet passed on towards the bus, or -1 where the transport cannot tell.
  virtual long pendingOutput() { return -1; }
  // The device path or interface name, for messages.
  virtual const std::string& name() const = 0;
};
