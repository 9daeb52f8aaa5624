#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "ros2_transport/sample_identity.hpp"

namespace ros2_transport {

// When each sample still in a keep-all reader's history was handed over, on the steady clock:
// stamped in the listener as it arrives, looked up when it is taken, however late.
class ArrivalStamps {
 public:
  void record(const SampleIdentity& sample, int64_t steady_ns);
  // The sample's stamp, forgotten once returned; false when none was recorded.
  bool take(const SampleIdentity& sample, int64_t& steady_ns);

 private:
  struct Stamp {
    SampleIdentity sample;
    int64_t steady_ns;
  };
  std::mutex mutex_;
  // Arrival order; samples are usually taken in it, so the search ends at the front.
  std::deque<Stamp> stamps_;
};

}  // namespace ros2_transport
