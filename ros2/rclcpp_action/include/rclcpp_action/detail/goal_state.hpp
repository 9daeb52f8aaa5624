#pragma once

#include <atomic>
#include <cstdint>

#include "rclcpp_action/types.hpp"

namespace rclcpp_action {
namespace detail {

// The status of one goal, shared by the server's record of it and by its goal handle: the
// handle keeps answering, and keeps to the goal state machine, after its server is gone.
class GoalState {
 public:
  explicit GoalState(int8_t initial) : status_(initial) {}

  int8_t get() const { return status_.load(); }
  void set(int8_t status) { status_.store(status); }
  // The status `event` leads to from `from`, or STATUS_UNKNOWN when the state machine forbids it.
  static int8_t next(int8_t from, int8_t event);
  static bool is_terminal(int8_t status) { return status >= GoalStatus::STATUS_SUCCEEDED; }
  // Moves to the status `event` leads to; throws rclcpp::exceptions::RCLError when the state
  // machine forbids it.
  void apply(int8_t event, const GoalUUID& uuid);

 private:
  std::atomic<int8_t> status_;
};

}  // namespace detail
}  // namespace rclcpp_action
