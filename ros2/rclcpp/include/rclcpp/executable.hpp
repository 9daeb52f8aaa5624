#pragma once

#include <chrono>
#include <memory>

namespace rclcpp {

// One thing an executor can run: a subscription, a timer, a service, an action server. The
// middleware only marks work as available (and wakes the executors); the executor asks
// is_ready() and runs execute() on one of its threads, inside the entity's callback group.
class Executable {
 public:
  using SharedPtr = std::shared_ptr<Executable>;
  using Clock = std::chrono::steady_clock;

  virtual ~Executable() = default;

  // Work is waiting now (a sample, a due timer, a request).
  virtual bool is_ready() = 0;
  // Does at most one unit of work; a sample is taken here, not when it arrived.
  virtual void execute() = 0;
  // When this needs to run even without a wake-up (timers); max() when never.
  virtual Clock::time_point next_deadline() const { return Clock::time_point::max(); }
};

}  // namespace rclcpp
