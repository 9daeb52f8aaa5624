#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "ros2_transport/sample_identity.hpp"
#include "serialized_topic_type.hpp"

namespace ros2_transport {

// Encoded samples moved out of a keep-last DDS reader as they arrive, oldest first. When more
// than `depth` wait, the oldest goes, as it would from the reader's own history. Payload
// buffers are reused, so a steady stream allocates nothing.
class SampleQueue {
 public:
  struct Entry {
    SerializedSample sample;
    SampleMeta meta;
  };

  explicit SampleQueue(size_t depth);

  // A buffer to take the next sample into.
  SerializedSample spare();
  void recycle(SerializedSample sample);

  void push(SerializedSample sample, const SampleMeta& meta);
  // The oldest sample; false when none waits.
  bool pop(Entry& out);
  bool empty() const;

 private:
  void recycle_locked(SerializedSample sample);

  const size_t depth_;
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
  std::vector<SerializedSample> spares_;
};

}  // namespace ros2_transport
