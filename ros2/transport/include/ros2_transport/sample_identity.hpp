#pragma once

#include <array>
#include <cstdint>

namespace ros2_transport {

// 16-byte DDS GUID: 12-byte participant prefix and 4-byte entity id.
using Guid = std::array<uint8_t, 16>;

struct SampleIdentity {
  Guid writer{};
  int64_t sequence = 0;

  bool operator==(const SampleIdentity& other) const {
    return writer == other.writer && sequence == other.sequence;
  }
};

// What the transport reports about a taken sample; services match replies with `related`.
struct SampleMeta {
  SampleIdentity identity;
  SampleIdentity related;
  int64_t source_timestamp_ns = 0;
  // When the middleware handed the sample over, in std::chrono::steady_clock nanoseconds: one
  // clock for every reader, so arrivals on different topics and services can be ordered.
  int64_t reception_ns = 0;
};

}  // namespace ros2_transport
