#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "rclcpp/context.hpp"
#include "rclcpp/executable.hpp"
#include "rclcpp/macros.hpp"

namespace rclcpp {

// A periodic callback on the steady clock, run by the executor in its callback group.
class TimerBase : public Executable {
 public:
  RCLCPP_SMART_PTR_DEFINITIONS(TimerBase)

  // `context`: whose executors a reset wakes (the global default context when null).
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
