/*
 * Runs a callback periodically. is_ready says whether the timer is due and not canceled, execute
 * rearms it under the mutex and then runs the callback, and next_deadline tells an executor how
 * long it may sleep. reset rearms one period from now and notifies the context's work signal, so a
 * waiting executor wakes and sees the new deadline.
 */
#include "rclcpp/timer.hpp"

namespace rclcpp {

namespace {

// Far periods end at the clock's last instant rather than overflowing into the past.
Executable::Clock::time_point later_by(Executable::Clock::time_point time,
                                       std::chrono::nanoseconds period) {
  const auto last = Executable::Clock::time_point::max();
  return time > last - period ? last : time + period;
}

}  // namespace

// Without a context, the global default context's work signal is used; the first call falls due
// one period after construction.
TimerBase::TimerBase(std::chrono::nanoseconds period, std::function<void()> callback,
                     Context::SharedPtr context)
    : period_(detail::timer_period(period)),
      callback_(std::move(callback)),
      work_signal_((context ? context : contexts::get_global_default_context())->work_signal()),
      next_call_(later_by(Clock::now(), period_)) {}

bool TimerBase::is_ready() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !canceled_ && Clock::now() >= next_call_;
}

void TimerBase::execute() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = Clock::now();
    // Checked again because another thread may have run the timer since is_ready said it was due.
    if (canceled_ || now < next_call_) {
      return;
    }
    next_call_ = next_call_after(now);
  }
  // Runs outside the lock, so the callback can call reset without deadlocking on the non-recursive
  // mutex.
  callback_();
}

Executable::Clock::time_point TimerBase::next_call_after(Clock::time_point now) const {
  if (period_ == std::chrono::nanoseconds::zero()) {
    return now;  // due again on the next spin
  }
  // Missed periods are skipped rather than run in a burst.
  const auto missed = (now - next_call_) / period_;
  // Example: next_call_ at 100 ms, period 10 ms and now at 125 ms give missed 2, so the next call
  // is at 130 ms.
  return later_by(next_call_, period_ * (missed + 1));
}

Executable::Clock::time_point TimerBase::next_deadline() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return canceled_ ? Clock::time_point::max() : next_call_;
}

void TimerBase::reset() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    canceled_ = false;
    next_call_ = later_by(Clock::now(), period_);
  }
  work_signal_->notify();
}

std::chrono::nanoseconds TimerBase::time_until_trigger() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Negative once the call is overdue; a canceled timer still reports its last next call.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(next_call_ - Clock::now());
}

}  // namespace rclcpp
