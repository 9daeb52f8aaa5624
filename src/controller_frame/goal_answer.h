#pragma once

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include <rclcpp/rclcpp.hpp>
#include <rclcpp_action/rclcpp_action.hpp>

#include "logger.h"

// Ends one action goal exactly once. A path that returns without ending it would leave the
// client a goal the action library ends as canceled, with an empty result that reads as success;
// this answers such a goal as aborted with the failure code instead, and logs it. A second
// ending is logged and dropped, never sent. While ROS 2 is not running, nothing is ended.
template <typename ActionT>
class GoalAnswer {
 public:
  using GoalHandle = rclcpp_action::ServerGoalHandle<ActionT>;
  using Result = typename ActionT::Result;

  GoalAnswer(std::shared_ptr<GoalHandle> handle, std::string action_name, int failure_code)
      : handle_(std::move(handle)),
        action_name_(std::move(action_name)),
        failure_code_(failure_code) {}

  ~GoalAnswer() {
    if (answered_ || !rclcpp::ok()) return;
    LOG_ERROR("A {} goal ended without an answer; it is aborted with {}.", action_name_,
              failure_code_);
    Result result;
    result.error_code = failure_code_;
    // A destructor must not throw; a goal the library can no longer end is only logged.
    try {
      end(false, result);
    } catch (const std::exception& e) {
      LOG_ERROR("The {} goal could not be aborted: {}", action_name_, e.what());
    }
  }

  GoalAnswer(const GoalAnswer&) = delete;
  GoalAnswer& operator=(const GoalAnswer&) = delete;

  // Succeeds or aborts the goal with result; false when it was not ended now (ROS 2 no longer
  // runs, or the goal was ended before).
  bool end(bool succeeded, const Result& result) {
    if (answered_) {
      LOG_ERROR("A {} goal was ended twice; the second answer is dropped.", action_name_);
      return false;
    }
    if (!rclcpp::ok()) return false;
    auto shared_result = std::make_shared<Result>(result);
    if (succeeded) {
      handle_->succeed(shared_result);
    } else {
      handle_->abort(shared_result);
    }
    // Only once the library took it: an ending that threw is left to the destructor's abort.
    answered_ = true;
    return true;
  }

  bool answered() const { return answered_; }

 private:
  std::shared_ptr<GoalHandle> handle_;
  std::string action_name_;
  int failure_code_;
  bool answered_ = false;
};
