/*
 * Declares the goal id, the status alias and the reply enums that the action code shares, plus
 * helpers that print and create goal ids and stamp times.
 */
#pragma once

#include <action_msgs/msg/goal_status.hpp>
#include <builtin_interfaces/msg/time.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace rclcpp_action {

using GoalUUID = std::array<uint8_t, 16>;
using GoalStatus = action_msgs::msg::GoalStatus;

enum class GoalResponse : int8_t { REJECT = 1, ACCEPT_AND_EXECUTE = 2, ACCEPT_AND_DEFER = 3 };
enum class CancelResponse : int8_t { REJECT = 1, ACCEPT = 2 };
// Each ResultCode takes the value of the GoalStatus constant of the same name.
enum class ResultCode : int8_t {
  UNKNOWN = GoalStatus::STATUS_UNKNOWN,
  SUCCEEDED = GoalStatus::STATUS_SUCCEEDED,
  CANCELED = GoalStatus::STATUS_CANCELED,
  ABORTED = GoalStatus::STATUS_ABORTED
};

// Two lowercase hex digits per byte, so 32 characters.
std::string to_string(const GoalUUID& goal_id);
// A random (version 4) id for a new goal.
GoalUUID generate_goal_id();

namespace detail {
builtin_interfaces::msg::Time stamp_now();
bool is_zero(const GoalUUID& goal_id);
}  // namespace detail

}  // namespace rclcpp_action
