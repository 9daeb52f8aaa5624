/*
 * Keeps a time point as one signed nanosecond count tagged with its clock type; comparisons and
 * subtraction throw unless both sides use the same clock type.
 */
#include "rclcpp/time.hpp"

#include <stdexcept>

namespace rclcpp {

namespace {
constexpr int64_t kNanosPerSecond = 1000000000;
}

// Nanoseconds above one second carry into the count: (1 s, 1500000000 ns) stores 2500000000.
Time::Time(int32_t seconds, uint32_t nanoseconds, rcl_clock_type_t clock_type)
    : nanoseconds_(static_cast<int64_t>(seconds) * kNanosPerSecond + nanoseconds),
      clock_type_(clock_type) {
  if (seconds < 0) {
    throw std::runtime_error("cannot store a negative time point in rclcpp::Time");
  }
}

Time::Time(const builtin_interfaces::msg::Time& stamp, rcl_clock_type_t clock_type)
    : Time(stamp.sec, stamp.nanosec, clock_type) {}

Time::operator builtin_interfaces::msg::Time() const {
  builtin_interfaces::msg::Time stamp;
  // Splits the count back into seconds and remainder: 2500000000 gives sec 2 and nanosec
  // 500000000.
  stamp.sec = static_cast<int32_t>(nanoseconds_ / kNanosPerSecond);
  stamp.nanosec = static_cast<uint32_t>(nanoseconds_ % kNanosPerSecond);
  return stamp;
}

void Time::require_same_clock(const Time& other) const {
  if (clock_type_ != other.clock_type_) {
    throw std::runtime_error("can't compare times with different time sources");
  }
}

Duration Time::operator-(const Time& other) const {
  require_same_clock(other);
  // The duration is negative when other is the later time.
  return Duration::from_nanoseconds(nanoseconds_ - other.nanoseconds_);
}

bool Time::operator==(const Time& other) const {
  require_same_clock(other);
  return nanoseconds_ == other.nanoseconds_;
}

bool Time::operator<(const Time& other) const {
  require_same_clock(other);
  return nanoseconds_ < other.nanoseconds_;
}

}  // namespace rclcpp
