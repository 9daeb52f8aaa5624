#include <gtest/gtest.h>

#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/joint_state.hpp>
#include <std_msgs/msg/float64_multi_array.hpp>

#include <mutex>
#include <optional>

#include "child_process.hpp"
#include "ros2_test_env.hpp"
#include "spinning_thread.h"

namespace {

using namespace std::chrono_literals;

// Publishes `request` every 100 ms until `received` holds a value (a new process's endpoints
// may match ours in any order, so the first sample can be missed).
template <typename PublisherT, typename MessageT, typename ReceivedT>
bool publish_until_answered(PublisherT& publisher, const MessageT& request, std::mutex& mutex,
                            std::optional<ReceivedT>& received) {
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < deadline) {
    publisher->publish(request);
    if (ros2_test::wait_until([&] {
          std::lock_guard<std::mutex> lock(mutex);
          return received.has_value();
        }, 100ms)) {
      return true;
    }
  }
  return false;
}

TEST(TwoProcesses, MessagesMakeTheRoundTripThroughAnotherProcess) {
  ros2_test::ChildProcess peer({ECHO_PEER_PATH});
  ASSERT_TRUE(peer.started());
  const char* argv[] = {"two_process_test"};
  rclcpp::init(1, argv, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
  {
    auto node = std::make_shared<rclcpp::Node>("two_process_test");
    std::mutex mutex;
    std::optional<std_msgs::msg::Float64MultiArray> array_back;
    std::optional<sensor_msgs::msg::JointState> joints_back;
    auto array_sub = node->create_subscription<std_msgs::msg::Float64MultiArray>(
        "pong_array", 10, [&](const std_msgs::msg::Float64MultiArray& m) {
          std::lock_guard<std::mutex> lock(mutex);
          array_back = m;
        });
    auto joints_sub = node->create_subscription<sensor_msgs::msg::JointState>(
        "pong_joints", 10, [&](const sensor_msgs::msg::JointState& m) {
          std::lock_guard<std::mutex> lock(mutex);
          joints_back = m;
        });
    auto array_pub = node->create_publisher<std_msgs::msg::Float64MultiArray>("ping_array", 10);
    auto joints_pub = node->create_publisher<sensor_msgs::msg::JointState>("ping_joints", 10);
    rclcpp::executors::SingleThreadedExecutor executor;
    executor.add_node(node);
    SpinningThread spinner(executor);

    std_msgs::msg::Float64MultiArray array;
    array.data = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 1.0};
    sensor_msgs::msg::JointState joints;
    joints.header.frame_id = "arm_base_link";
    joints.header.stamp = node->now();
    joints.name = {"joint1", "joint2", "joint3", "joint4", "joint5", "joint6"};
    joints.position = {1, 2, 3, 4, 5, 6};
    joints.velocity = {0, 0, 0, 0, 0, 0};
    joints.effort = {-1, -2, -3, -4, -5, -6};
    EXPECT_TRUE(publish_until_answered(array_pub, array, mutex, array_back));
    EXPECT_TRUE(publish_until_answered(joints_pub, joints, mutex, joints_back));
    {
      std::lock_guard<std::mutex> lock(mutex);
      EXPECT_EQ(array_back, array);
      EXPECT_EQ(joints_back, joints);
    }
    spinner.stop();
  }
  rclcpp::shutdown();
  // The peer's own signal handling ends its spin and it exits cleanly.
  EXPECT_EQ(peer.stop(SIGTERM), 0);
}

}  // namespace

// Statics are destroyed in the reverse order of their making: the middleware's own factory,
// made after the ROS 2 context, would go first and leave the context's participant dangling.
TEST(TwoProcesses, ProgramLeavingWithoutShutdownExitsCleanly) {
  ros2_test::ChildProcess peer({ECHO_PEER_PATH, "--exit-without-shutdown"});
  ASSERT_TRUE(peer.started());
  EXPECT_EQ(peer.wait_for_exit(std::chrono::seconds(20)), 0);
}
