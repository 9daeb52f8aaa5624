/*
 * Holds a signed span as a single int64_t count of nanoseconds, built from seconds plus
 * nanoseconds, a std::chrono value or the builtin_interfaces message. Conversions go back to
 * double seconds, chrono types and the message. Arithmetic builds a new value through
 * from_nanoseconds on the raw counts, and comparisons compare the counts directly.
 */
#pragma once

#include <builtin_interfaces/msg/duration.hpp>

#include <chrono>
#include <cstdint>

namespace rclcpp {

// A signed span of time in nanoseconds.
class Duration {
 public:
  Duration(int32_t seconds, uint32_t nanoseconds);
  explicit Duration(std::chrono::nanoseconds nanoseconds) : nanoseconds_(nanoseconds.count()) {}
  Duration(const builtin_interfaces::msg::Duration& duration);  // NOLINT: implicit as in ROS 2

  static Duration from_seconds(double seconds);
  static Duration from_nanoseconds(int64_t nanoseconds);

  int64_t nanoseconds() const { return nanoseconds_; }
  // 1500000000 ns gives 1.5; very large counts lose precision in the double.
  double seconds() const { return static_cast<double>(nanoseconds_) * 1e-9; }
  std::chrono::nanoseconds to_chrono_ns() const { return std::chrono::nanoseconds(nanoseconds_); }
  template <typename DurationT>
  DurationT to_chrono() const {
    // duration_cast truncates toward zero: 1999999 ns as std::chrono::milliseconds is 1 ms, and
    // -1999999 ns is -1 ms.
    return std::chrono::duration_cast<DurationT>(to_chrono_ns());
  }
  operator builtin_interfaces::msg::Duration() const;  // NOLINT

  Duration operator+(const Duration& other) const { return from_nanoseconds(nanoseconds_ + other.nanoseconds_); }
  Duration operator-(const Duration& other) const { return from_nanoseconds(nanoseconds_ - other.nanoseconds_); }
  bool operator==(const Duration& other) const { return nanoseconds_ == other.nanoseconds_; }
  bool operator!=(const Duration& other) const { return nanoseconds_ != other.nanoseconds_; }
  bool operator<(const Duration& other) const { return nanoseconds_ < other.nanoseconds_; }
  bool operator<=(const Duration& other) const { return nanoseconds_ <= other.nanoseconds_; }
  bool operator>(const Duration& other) const { return nanoseconds_ > other.nanoseconds_; }
  bool operator>=(const Duration& other) const { return nanoseconds_ >= other.nanoseconds_; }

 private:
  // A default-built Duration is zero.
  int64_t nanoseconds_ = 0;
};

}  // namespace rclcpp
