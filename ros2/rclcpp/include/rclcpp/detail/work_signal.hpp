#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace rclcpp {
namespace detail {

// Wakes executors when work may have become available (data arrived, a group was released,
// shutdown). A generation counter makes a wake-up between "look for work" and "wait" count.
class WorkSignal {
 public:
  uint64_t generation() const;
  // Called from middleware listeners: only a short lock that no publishing thread holds.
  void notify();
  // Returns when the generation differs from `seen` or at `deadline`.
  void wait(uint64_t seen, std::chrono::steady_clock::time_point deadline);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t generation_ = 0;
};

}  // namespace detail
}  // namespace rclcpp
