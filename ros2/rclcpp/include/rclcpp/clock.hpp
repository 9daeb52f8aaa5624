#pragma once

#include <memory>

#include "rclcpp/macros.hpp"
#include "rclcpp/time.hpp"

namespace rclcpp {

// A clock of one kind. ROS time is the system time here: simulated time is not supported.
class Clock {
 public:
  RCLCPP_SMART_PTR_DEFINITIONS(Clock)

  explicit Clock(rcl_clock_type_t clock_type = RCL_SYSTEM_TIME) : clock_type_(clock_type) {}

  Time now() const;
  rcl_clock_type_t get_clock_type() const { return clock_type_; }
  bool ros_time_is_active() const { return false; }

 private:
  rcl_clock_type_t clock_type_;
};

}  // namespace rclcpp
