#include "rclcpp/timer.hpp"

namespace rclcpp {

TimerBase::TimerBase(std::chrono::nanoseconds period, std::function<void()> callback,
                     Context::SharedPtr context)
    : period_(period),
      callback_(std::move(callback)),
      work_signal_((context ? context : contexts::get_global_default_context())->work_signal()),
      next_call_(Clock::now() + period) {}

bool TimerBase::is_ready() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !canceled_ && Clock::now() >= next_call_;
}

void TimerBase::execute() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = Clock::now();
    if (canceled_ || now < next_call_) {
      return;
    }
    // Missed periods are skipped rather than run in a burst.
    while (next_call_ <= now) {
      next_call_ += period_;
    }
  }
  callback_();
}

Executable::Clock::time_point TimerBase::next_deadline() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return canceled_ ? Clock::time_point::max() : next_call_;
}

void TimerBase::reset() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    canceled_ = false;
    next_call_ = Clock::now() + period_;
  }
  work_signal_->notify();
}

std::chrono::nanoseconds TimerBase::time_until_trigger() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(next_call_ - Clock::now());
}

}  // namespace rclcpp
