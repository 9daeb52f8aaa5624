/*
 * Converts durations between seconds/nanoseconds pairs, floating-point seconds, raw nanoseconds
 * and the builtin message, always keeping one signed 64-bit nanosecond count.
 */
#include "rclcpp/duration.hpp"

#include <cmath>

namespace rclcpp {

namespace {
constexpr int64_t kNanosPerSecond = 1000000000;
}

Duration::Duration(int32_t seconds, uint32_t nanoseconds)
    : nanoseconds_(static_cast<int64_t>(seconds) * kNanosPerSecond + nanoseconds) {}

Duration::Duration(const builtin_interfaces::msg::Duration& duration)
    : Duration(duration.sec, duration.nanosec) {}

Duration Duration::from_seconds(double seconds) {
  // Rounded to the nearest nanosecond, with halves away from zero, instead of truncated.
  return from_nanoseconds(static_cast<int64_t>(std::llround(seconds * 1e9)));
}

Duration Duration::from_nanoseconds(int64_t nanoseconds) {
  return Duration(std::chrono::nanoseconds(nanoseconds));
}

Duration::operator builtin_interfaces::msg::Duration() const {
  builtin_interfaces::msg::Duration out;
  int64_t seconds = nanoseconds_ / kNanosPerSecond;
  int64_t rest = nanoseconds_ % kNanosPerSecond;
  // Example: -1.5 s is -1500000000 ns; division gives -1 and remainder -500000000, which becomes
  // sec -2 and nanosec 500000000.
  if (rest < 0) {  // nanosec stays in [0, 1e9)
    rest += kNanosPerSecond;
    --seconds;
  }
  out.sec = static_cast<int32_t>(seconds);
  out.nanosec = static_cast<uint32_t>(rest);
  return out;
}

}  // namespace rclcpp
