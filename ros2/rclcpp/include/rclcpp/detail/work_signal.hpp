#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace rclcpp {
namespace detail {

// Wakes executors when work may have become available (data arrived, a group was released,
// shutdown). A generation counter makes a wake-up between "look for work" and "wait" count.
// Built on a futex word rather than a mutex and condition variable: a notify with nobody
// waiting is two atomic operations, and a wake-up costs one system call, not three.
class WorkSignal {
 public:
  using Clock = std::chrono::steady_clock;

  uint32_t generation() const;
  // Wakes every waiter, and those of the followers. Never waits for anything but the brief
  // lock of the follower list, and only while there are followers: safe from middleware
  // listeners and publishing threads.
  void notify();
  // Returns when the generation differs from `seen` or at `deadline` (Clock::time_point::max()
  // waits without limit).
  void wait(uint32_t seen, Clock::time_point deadline);

  // Until removed, every notify also wakes `follower`'s waiters (not its own followers): an
  // executor sleeping on its context's signal hears its nodes of other contexts. Each add is
  // undone by one remove.
  void add_follower(const std::shared_ptr<WorkSignal>& follower);
  void remove_follower(const WorkSignal* follower);

 private:
  // Raises the generation and wakes this signal's waiters.
  void raise();
  void raise_followers();

  std::atomic<uint32_t> generation_{0};
  std::atomic<int> waiters_{0};
  std::atomic<bool> followed_{false};
  std::mutex followers_mutex_;
  struct Follower {
    const WorkSignal* key;
    std::weak_ptr<WorkSignal> signal;
  };
  std::vector<Follower> followers_;
};

// What a middleware reader calls when data arrives: wakes the executors and returns; the
// woken executor runs when the scheduler lets it.
std::function<void()> wake_on_arrival(std::shared_ptr<WorkSignal> signal);

}  // namespace detail
}  // namespace rclcpp
