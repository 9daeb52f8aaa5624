#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace rclcpp {
namespace detail {

// Wakes executors when work may have become available (data arrived, a group was released,
// shutdown). A generation counter makes a wake-up between "look for work" and "wait" count.
// Built on a futex word rather than a mutex and condition variable: a notify with nobody
// waiting is two atomic operations, and a wake-up costs one system call, not three.
class WorkSignal {
 public:
  using Clock = std::chrono::steady_clock;

  // Who waits: an executor looking for callbacks, or a thread that only sleeps.
  enum class Waiter { Executor, Sleeper };

  uint32_t generation() const;
  // Wakes every waiter. Never blocks: safe from middleware listeners and publishing threads.
  void notify();
  // The same, called last in a middleware listener. When a woken executor can only run on the
  // CPU this listener runs on, the listener gives the CPU up at once: otherwise the executor
  // waits for the rest of the middleware's receive work before its callback starts.
  void notify_from_listener();
  // Returns when the generation differs from `seen` or at `deadline` (Clock::time_point::max()
  // waits without limit).
  void wait(uint32_t seen, Clock::time_point deadline, Waiter waiter = Waiter::Executor);

 private:
  // Number of threads woken.
  int wake_all();

  std::atomic<uint32_t> generation_{0};
  std::atomic<int> waiters_{0};
  // The one CPU the last waiting executor may run on, or -1 when it may run on several.
  std::atomic<int> executor_sole_cpu_{-1};
};

// What a middleware reader calls when data arrives: wakes the executors, and lets the listener
// hand its CPU over when the reader allows it.
std::function<void(bool may_yield)> wake_on_arrival(std::shared_ptr<WorkSignal> signal);

// The one CPU the calling thread is allowed to run on, or -1 when it is allowed several.
// Cached per thread and read again at most once a second.
int sole_allowed_cpu();

}  // namespace detail
}  // namespace rclcpp
