/*
 * Implements a bounded FIFO of encoded samples, guarded by a mutex, with a small pool of spare
 * buffers. Once depth is reached, push drops the oldest entry and recycles its buffer, and spare
 * hands recycled buffers back, so a steady stream reuses its allocations.
 */
#include "sample_queue.hpp"

#include <utility>

namespace ros2_transport {

namespace {
// Enough for a burst to be taken without allocating; more would only hold memory.
constexpr size_t kMaxSpares = 8;
}  // namespace

// A depth of zero is raised to one, so push always keeps the newest sample.
SampleQueue::SampleQueue(size_t depth) : depth_(depth > 0 ? depth : 1) {}

SerializedSample SampleQueue::spare() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (spares_.empty()) {
    return SerializedSample();
  }
  SerializedSample sample = std::move(spares_.back());
  spares_.pop_back();
  return sample;
}

void SampleQueue::recycle(SerializedSample sample) {
  std::lock_guard<std::mutex> lock(mutex_);
  recycle_locked(std::move(sample));
}

void SampleQueue::recycle_locked(SerializedSample sample) {
  // Once kMaxSpares are kept, any further buffer is destroyed when it goes out of scope.
  if (spares_.size() < kMaxSpares) {
    spares_.push_back(std::move(sample));
  }
}

void SampleQueue::push(SerializedSample sample, const SampleMeta& meta) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (entries_.size() >= depth_) {
    recycle_locked(std::move(entries_.front().sample));
    entries_.pop_front();
  }
  entries_.push_back(Entry{std::move(sample), meta});
}

bool SampleQueue::pop(Entry& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (entries_.empty()) {
    return false;
  }
  out = std::move(entries_.front());
  entries_.pop_front();
  return true;
}

bool SampleQueue::empty() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.empty();
}

}  // namespace ros2_transport
