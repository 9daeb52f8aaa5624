#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ratio>
#include <stdexcept>

#include "rclcpp/context.hpp"
#include "rclcpp/executable.hpp"
#include "rclcpp/macros.hpp"

namespace rclcpp {

namespace detail {

// A timer period in nanoseconds. Throws std::invalid_argument when it is negative or too long
// for nanoseconds: either would leave a timer due without end.
template <typename Rep, typename Period>
std::chrono::nanoseconds timer_period(std::chrono::duration<Rep, Period> period) {
  if (period < std::chrono::duration<Rep, Period>::zero()) {
    throw std::invalid_argument("timer period cannot be negative");
  }
  // Compared in floating point, as the cast itself would overflow.
  using DoubleNanoseconds = std::chrono::duration<double, std::nano>;
  if (DoubleNanoseconds(period) >= DoubleNanoseconds(std::chrono::nanoseconds::max())) {
    throw std::invalid_argument("timer period must be less than std::chrono::nanoseconds::max()");
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(period);
}

}  // namespace detail

// A periodic callback on the steady clock, run by the executor in its callback group.
class TimerBase : public Executable {
 public:
  RCLCPP_SMART_PTR_DEFINITIONS(TimerBase)

  // `context`: whose executors a reset wakes (the global default context when null). A zero
  // period is due on every spin; a negative one throws std::invalid_argument.
  TimerBase(std::chrono::nanoseconds period, std::function<void()> callback,
            Context::SharedPtr context = nullptr);

  bool is_ready() override;
  void execute() override;
  Clock::time_point next_deadline() const override;

  void cancel() { canceled_ = true; }
  bool is_canceled() const { return canceled_; }
  // Restarts the period from now, also for a cancelled timer, and wakes the executors: one may
  // be asleep with no deadline or a later one. Safe from any thread.
  void reset();
  std::chrono::nanoseconds time_until_trigger() const;

 private:
  // The first call time after `now`, which the current one has reached.
  Clock::time_point next_call_after(Clock::time_point now) const;

  const std::chrono::nanoseconds period_;
  std::function<void()> callback_;
  std::shared_ptr<detail::WorkSignal> work_signal_;
  mutable std::mutex mutex_;
  Clock::time_point next_call_;
  std::atomic<bool> canceled_{false};
};

template <typename CallbackT>
class WallTimer : public TimerBase {
 public:
  RCLCPP_SMART_PTR_DEFINITIONS(WallTimer<CallbackT>)
  WallTimer(std::chrono::nanoseconds period, CallbackT callback, Context::SharedPtr context = nullptr)
      : TimerBase(period, std::function<void()>(std::move(callback)), std::move(context)) {}
};

}  // namespace rclcpp
