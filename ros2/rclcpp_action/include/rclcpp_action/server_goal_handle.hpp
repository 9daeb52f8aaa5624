#pragma once

#include <exception>
#include <memory>

#include "rclcpp/logger.hpp"
#include "rclcpp/logging.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp_action/detail/goal_state.hpp"
#include "rclcpp_action/types.hpp"

namespace rclcpp_action {

template <typename ActionT>
class Server;

// The server side of one accepted goal. Whoever executes the goal keeps it and ends the goal
// with succeed(), abort() or canceled(); a handle destroyed while the goal is still active ends
// it as canceled with an empty result. State changes that the goal state machine does not
// allow throw rclcpp::exceptions::RCLError. Once the action server is gone, as in rclcpp, the
// calls still follow the state machine but send nothing.
template <typename ActionT>
class ServerGoalHandle {
 public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(ServerGoalHandle<ActionT>)
  using Goal = typename ActionT::Goal;
  using Result = typename ActionT::Result;
  using Feedback = typename ActionT::Feedback;

  ~ServerGoalHandle() {
    // Ending the goal publishes its status, which may throw; a destructor must not.
    try {
      drop();
    } catch (const std::exception& e) {
      RCLCPP_ERROR(rclcpp::get_logger("rclcpp_action"), "dropping a goal failed: %s", e.what());
    }
  }

  const GoalUUID& get_goal_id() const { return uuid_; }
  std::shared_ptr<const Goal> get_goal() const { return goal_; }
  bool is_active() const { return !detail::GoalState::is_terminal(state_->get()); }
  bool is_canceling() const { return state_->get() == GoalStatus::STATUS_CANCELING; }
  bool is_executing() const { return state_->get() == GoalStatus::STATUS_EXECUTING; }

  void publish_feedback(std::shared_ptr<Feedback> feedback);
  void execute();
  void succeed(typename Result::SharedPtr result) { end(GoalStatus::STATUS_SUCCEEDED, std::move(result)); }
  void abort(typename Result::SharedPtr result) { end(GoalStatus::STATUS_ABORTED, std::move(result)); }
  void canceled(typename Result::SharedPtr result) { end(GoalStatus::STATUS_CANCELED, std::move(result)); }

 private:
  friend class Server<ActionT>;

  ServerGoalHandle(std::weak_ptr<Server<ActionT>> server, const GoalUUID& uuid,
                   std::shared_ptr<const Goal> goal, std::shared_ptr<detail::GoalState> state)
      : server_(std::move(server)), uuid_(uuid), goal_(std::move(goal)), state_(std::move(state)) {}

  void end(int8_t status, typename Result::SharedPtr result);
  void drop();

  std::weak_ptr<Server<ActionT>> server_;
  GoalUUID uuid_;
  std::shared_ptr<const Goal> goal_;
  std::shared_ptr<detail::GoalState> state_;
};

}  // namespace rclcpp_action
