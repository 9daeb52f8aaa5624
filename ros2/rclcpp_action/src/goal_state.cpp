/*
 * Checks and applies goal status changes: next() is the transition table, and apply() moves the
 * shared atomic status, throwing when the table forbids the event.
 */
#include "rclcpp_action/detail/goal_state.hpp"

#include <string>

#include "rclcpp/exceptions.hpp"

namespace rclcpp_action {
namespace detail {

int8_t GoalState::next(int8_t from, int8_t event) {
  switch (from) {
    case GoalStatus::STATUS_ACCEPTED:
      // An accepted goal may only start executing or begin canceling; ACCEPTED with SUCCEEDED, for
      // example, gives UNKNOWN.
      return event == GoalStatus::STATUS_EXECUTING || event == GoalStatus::STATUS_CANCELING
                 ? event
                 : GoalStatus::STATUS_UNKNOWN;
    case GoalStatus::STATUS_EXECUTING:
      // An executing goal cannot reach CANCELED directly; it has to pass through CANCELING first.
      return event == GoalStatus::STATUS_CANCELING || event == GoalStatus::STATUS_SUCCEEDED ||
                     event == GoalStatus::STATUS_ABORTED
                 ? event
                 : GoalStatus::STATUS_UNKNOWN;
    case GoalStatus::STATUS_CANCELING:
      return is_terminal(event) ? event : GoalStatus::STATUS_UNKNOWN;
    default:
      // Any other status allows no event; UNKNOWN serves as the rejection marker.
      return GoalStatus::STATUS_UNKNOWN;
  }
}

void GoalState::apply(int8_t event, const GoalUUID& uuid) {
  int8_t from = status_.load();
  for (;;) {
    const int8_t to = next(from, event);
    if (to == GoalStatus::STATUS_UNKNOWN) {
      throw rclcpp::exceptions::RCLError("goal " + to_string(uuid) + ": event " + std::to_string(event) +
                                         " not allowed in status " + std::to_string(from));
    }
    // On failure compare_exchange_weak reloads from, so the transition is rechecked against the
    // status another thread set; a spurious failure just loops.
    if (status_.compare_exchange_weak(from, to)) {
      return;
    }
  }
}

}  // namespace detail
}  // namespace rclcpp_action
