#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "logger.h"

// Bounded FIFO guarded by one mutex. Nobody waits on it: producers poll, the control loop reads
// the head under mutex_. The queue never deletes an element; a refused one stays with the caller.
//
// The control loop works on the members directly, always under mutex_, and keeps count_ equal
// to queue_.size() (decrement with each pop_front, zero when it empties queue_). The small
// helpers below do the same for code that needs no more than one step under the lock.
template <typename T>
class BlockQueue {
 public:
  explicit BlockQueue(std::uint64_t capacity) : capacity_(capacity) {}

  BlockQueue(const BlockQueue&) = delete;
  BlockQueue& operator=(const BlockQueue&) = delete;

  // Appends at the tail; false (and the element not stored) when the queue is full.
  bool enqueue(T element) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.size() >= capacity_) {
      LOG_INFO("Queue is full, skipping enqueue.");
      return false;
    }
    queue_.push_back(element);
    ++count_;
    return true;
  }

  // A copy in queue order. For pointer elements the copy stays valid only while nobody deletes
  // what they point to.
  std::deque<T> snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_;
  }

  std::uint64_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

  bool empty() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.empty();
  }

  // Copies the head into *head; false for an empty queue.
  bool front(T* head) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) return false;
    *head = queue_.front();
    return true;
  }

  // Removes the head; false for an empty queue.
  bool popFront() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) return false;
    queue_.pop_front();
    --count_;
    return true;
  }

  // Removes every element and hands them back, head first, for the caller to dispose of.
  std::deque<T> takeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<T> taken;
    taken.swap(queue_);
    count_ = 0;
    return taken;
  }

  std::deque<T> queue_;
  mutable std::mutex mutex_;
  const std::uint64_t capacity_;
  std::uint64_t count_ = 0;
};
