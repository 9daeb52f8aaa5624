/*
 * Reads the steady clock for steady time and the system clock for every other clock kind, ROS time
 * included, and tags the nanosecond count with the clock type.
 */
#include "rclcpp/clock.hpp"

#include <chrono>

namespace rclcpp {

Time Clock::now() const {
  using std::chrono::duration_cast;
  using std::chrono::nanoseconds;
  int64_t now_ns = 0;
  if (clock_type_ == RCL_STEADY_TIME) {
    now_ns = duration_cast<nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  } else {
    now_ns = duration_cast<nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  return Time(now_ns, clock_type_);
}

}  // namespace rclcpp
