#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

// Lets a test wait on a simulated device instead of sleeping: the device's thread calls
// `advance()` after each round that may change what a test looks at, and `waitUntil` checks its
// condition again after every such round until it holds or the time is up.
class SimProgress {
 public:
  void advance() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++rounds_;
    }
    advanced_.notify_all();
  }

  bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      uint64_t seen;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        seen = rounds_;
      }
      if (pred()) return true;
      bool advanced;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        advanced = advanced_.wait_until(lock, deadline, [&] { return rounds_ != seen; });
      }
      if (!advanced) return pred();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable advanced_;
  uint64_t rounds_ = 0;
};
