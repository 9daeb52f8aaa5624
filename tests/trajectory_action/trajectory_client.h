#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <quillrun_protocol/action/follow_joint_trajectory.hpp>
#include <rclcpp/rclcpp.hpp>
#include <rclcpp_action/rclcpp_action.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include "spinning_thread.h"

// A plain ROS 2 node that sends FollowJointTrajectory goals the way a motion planner would, and
// keeps the feedback indices of every goal it sent.
class TrajectoryClient {
 public:
  using Action = quillrun_protocol::action::FollowJointTrajectory;
  using Client = rclcpp_action::Client<Action>;
  using WrappedResult = Client::WrappedResult;
  using Clock = std::chrono::steady_clock;

  explicit TrajectoryClient(const std::string& node_name = "trajectory_client") {
    node_ = std::make_shared<rclcpp::Node>(node_name);
    client_ = rclcpp_action::create_client<Action>(node_, "follow_joint_trajectory");
    client_->set_feedback_callback(
        [this](const rclcpp_action::GoalUUID& id, std::shared_ptr<const Action::Feedback> fb) {
          std::lock_guard<std::mutex> lock(mutex_);
          auto& record = feedback_[id];
          record.indices.push_back(fb->current_point_index);
          if (record.indices.size() == 1) record.first_at = Clock::now();
        });
    executor_.add_node(node_);
    spinner_.emplace(executor_);
  }

  ~TrajectoryClient() { stopSpinning(); }

  // Ends the executor thread; callers whose subscriptions live shorter than the client call it
  // before those die.
  void stopSpinning() {
    spinner_.reset();
  }

  TrajectoryClient(const TrajectoryClient&) = delete;
  TrajectoryClient& operator=(const TrajectoryClient&) = delete;

  bool waitForServer(std::chrono::milliseconds timeout) {
    return client_->wait_for_action_server(timeout);
  }

  rclcpp_action::GoalUUID send(const Action::Goal& goal) {
    auto [id, accepted] = client_->async_send_goal(goal);
    std::lock_guard<std::mutex> lock(mutex_);
    accepted_[id] = accepted;
    return id;
  }

  // Asks for the result once the goal is accepted (a server does not know it before), so the
  // answer comes when the goal ends. False when the goal was not accepted within timeout.
  bool requestResult(const rclcpp_action::GoalUUID& id, std::chrono::milliseconds timeout) {
    if (!accepted(id, timeout)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (results_.count(id) == 0) results_[id] = client_->async_get_result(id);
    return true;
  }

  // Whether the server answered the goal request within timeout with an acceptance.
  bool accepted(const rclcpp_action::GoalUUID& id, std::chrono::milliseconds timeout) {
    std::shared_future<bool> future;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      future = accepted_.at(id);
    }
    return future.wait_for(timeout) == std::future_status::ready && future.get();
  }

  bool answered(const rclcpp_action::GoalUUID& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_.at(id).wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }

  std::optional<WrappedResult> result(const rclcpp_action::GoalUUID& id,
                                      std::chrono::milliseconds timeout) {
    if (!requestResult(id, timeout)) return std::nullopt;
    std::shared_future<WrappedResult> future;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      future = results_.at(id);
    }
    if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return future.get();
  }

  // The cancel answer's return code, or -1 when none came within timeout.
  int cancel(const rclcpp_action::GoalUUID& id, std::chrono::milliseconds timeout) {
    auto future = client_->async_cancel_goal(id);
    if (future.wait_for(timeout) != std::future_status::ready) return -1;
    return future.get()->return_code;
  }

  std::vector<int> feedback(const rclcpp_action::GoalUUID& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = feedback_.find(id);
    return it == feedback_.end() ? std::vector<int>() : it->second.indices;
  }

  std::optional<Clock::time_point> firstFeedbackAt(const rclcpp_action::GoalUUID& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = feedback_.find(id);
    if (it == feedback_.end()) return std::nullopt;
    return it->second.first_at;
  }

  // Waits until the goal has had feedback with at least min_index.
  bool waitForFeedback(const rclcpp_action::GoalUUID& id, int min_index,
                       std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      for (int index : feedback(id)) {
        if (index >= min_index) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  rclcpp::Node::SharedPtr node() const { return node_; }

  // A goal of points (one row of joint angles each) at the given times in seconds.
  static Action::Goal goal(const std::vector<std::vector<double>>& rows,
                           const std::vector<double>& times) {
    Action::Goal goal;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      trajectory_msgs::msg::JointTrajectoryPoint point;
      point.positions = rows[i];
      const double whole = std::floor(times[i]);
      point.time_from_start.sec = static_cast<int32_t>(whole);
      point.time_from_start.nanosec = static_cast<uint32_t>(std::lround((times[i] - whole) * 1e9));
      goal.trajectory.points.push_back(point);
    }
    return goal;
  }

 private:
  struct FeedbackRecord {
    std::vector<int> indices;
    Clock::time_point first_at;
  };

  rclcpp::Node::SharedPtr node_;
  Client::SharedPtr client_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::optional<SpinningThread> spinner_;
  std::mutex mutex_;
  std::map<rclcpp_action::GoalUUID, std::shared_future<bool>> accepted_;
  std::map<rclcpp_action::GoalUUID, std::shared_future<WrappedResult>> results_;
  std::map<rclcpp_action::GoalUUID, FeedbackRecord> feedback_;
};
