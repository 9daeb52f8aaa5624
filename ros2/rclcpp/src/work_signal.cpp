#include "rclcpp/detail/work_signal.hpp"

namespace rclcpp {
namespace detail {

uint64_t WorkSignal::generation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return generation_;
}

void WorkSignal::notify() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++generation_;
  }
  changed_.notify_all();
}

void WorkSignal::wait(uint64_t seen, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (deadline == std::chrono::steady_clock::time_point::max()) {
    changed_.wait(lock, [&] { return generation_ != seen; });
  } else {
    changed_.wait_until(lock, deadline, [&] { return generation_ != seen; });
  }
}

}  // namespace detail
}  // namespace rclcpp
