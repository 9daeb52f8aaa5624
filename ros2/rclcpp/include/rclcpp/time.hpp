#pragma once

#include <builtin_interfaces/msg/time.hpp>

#include <cstdint>

#include "rclcpp/duration.hpp"

// Clock kinds, named as ROS 2's C layer names them.
enum rcl_clock_type_t {
  RCL_CLOCK_UNINITIALIZED = 0,
  RCL_ROS_TIME,
  RCL_SYSTEM_TIME,
  RCL_STEADY_TIME
};

namespace rclcpp {

// A point in time of one clock kind, in nanoseconds since that clock's epoch.
class Time {
 public:
  Time() = default;
  Time(int32_t seconds, uint32_t nanoseconds, rcl_clock_type_t clock_type = RCL_SYSTEM_TIME);
  explicit Time(int64_t nanoseconds, rcl_clock_type_t clock_type = RCL_SYSTEM_TIME)
      : nanoseconds_(nanoseconds), clock_type_(clock_type) {}
  Time(const builtin_interfaces::msg::Time& stamp,  // NOLINT: implicit as in ROS 2
       rcl_clock_type_t clock_type = RCL_ROS_TIME);

  int64_t nanoseconds() const { return nanoseconds_; }
  double seconds() const { return static_cast<double>(nanoseconds_) * 1e-9; }
  rcl_clock_type_t get_clock_type() const { return clock_type_; }
  operator builtin_interfaces::msg::Time() const;  // NOLINT

  Time operator+(const Duration& span) const { return Time(nanoseconds_ + span.nanoseconds(), clock_type_); }
  Time operator-(const Duration& span) const { return Time(nanoseconds_ - span.nanoseconds(), clock_type_); }
  // Throws std::runtime_error when the clock kinds differ.
  Duration operator-(const Time& other) const;
  bool operator==(const Time& other) const;
  bool operator!=(const Time& other) const { return !(*this == other); }
  bool operator<(const Time& other) const;
  bool operator<=(const Time& other) const { return !(other < *this); }
  bool operator>(const Time& other) const { return other < *this; }
  bool operator>=(const Time& other) const { return !(*this < other); }

 private:
  void require_same_clock(const Time& other) const;

  int64_t nanoseconds_ = 0;
  rcl_clock_type_t clock_type_ = RCL_SYSTEM_TIME;
};

}  // namespace rclcpp
