/*
 * Collects the controller's joint states from the current_actual_joint topic into the latest
 * message and a count, both guarded by a mutex. The subscription callback fills them on whichever
 * thread spins the node. The test thread waits with waitForState or waitForStates, which re-check
 * their condition every 5 ms until a deadline, and reads a copy with last(). allNear tests one
 * state against a single target for six joints.
 */
#pragma once

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/joint_state.hpp>

// The controller's actual joint states as a test node receives them on current_actual_joint.
// The owner spins the node.
class ActualJointStates {
 public:
  // The callback captures this, so the object must outlive the subscription; it owns the
  // subscription to make sure of that.
  explicit ActualJointStates(rclcpp::Node& node) {
    subscription_ = node.create_subscription<sensor_msgs::msg::JointState>(
        "current_actual_joint", 10, [this](const sensor_msgs::msg::JointState& msg) {
          std::lock_guard<std::mutex> lock(mutex_);
          last_ = msg;
          ++received_;
        });
  }

  // Copying is deleted because the callback is bound to this particular object.
  ActualJointStates(const ActualJointStates&) = delete;
  ActualJointStates& operator=(const ActualJointStates&) = delete;

  // Waits until the newest actual joint state satisfies pred.
  bool waitForState(const std::function<bool(const sensor_msgs::msg::JointState&)>& pred,
                    std::chrono::milliseconds timeout) {
    return poll(
        [&] {
          std::lock_guard<std::mutex> lock(mutex_);
          // received_ > 0 keeps pred away from the default-constructed message until the first
          // state arrives.
          return received_ > 0 && pred(last_);
        },
        timeout);
  }

  // Waits until `count` more states have arrived.
  bool waitForStates(int count, std::chrono::milliseconds timeout) {
    int start = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Counting starts from the call, so states that arrived earlier do not count.
      start = received_;
    }
    return poll(
        [&] {
          std::lock_guard<std::mutex> lock(mutex_);
          return received_ >= start + count;
        },
        timeout);
  }

  sensor_msgs::msg::JointState last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }

 private:
  static bool poll(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is checked only before the deadline, so a zero timeout returns false without
    // checking at all.
    while (std::chrono::steady_clock::now() < deadline) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  rclcpp::Subscription<sensor_msgs::msg::JointState>::SharedPtr subscription_;
  std::mutex mutex_;
  sensor_msgs::msg::JointState last_;
  int received_ = 0;
};

// All six joint positions within tolerance of target.
inline bool allNear(const sensor_msgs::msg::JointState& s, double target, double tolerance) {
  // Any size other than six fails, an empty message included.
  if (s.position.size() != 6) return false;
  for (double q : s.position) {
    if (std::fabs(q - target) > tolerance) return false;
  }
  return true;
}
