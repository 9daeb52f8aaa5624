/*
 * Starts the controller binary as a child process on the six-axis sample file and drives it over
 * ROS 2 from a node in this process, the way an operator would: a joint move on "movj_topic", a
 * slower second move cut short through "stop_topic", then SIGINT. Driver owns its node, both
 * publishers, an ActualJointStates reader and a single-threaded executor spun on its own thread.
 * It needs rclcpp::init before it is built and must be gone before rclcpp::shutdown, which the
 * inner scope of the test ensures. Results are judged from the joint states the controller
 * publishes and from the text it prints.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/joint_state.hpp>
#include <std_msgs/msg/float64_multi_array.hpp>
#include <std_msgs/msg/string.hpp>

#include "actual_joint_states.h"
#include "controller_process.h"
#include "spinning_thread.h"

namespace {

using namespace std::chrono_literals;

const std::string kBinary = CONTROLLER_BINARY;
const std::string kParaFile = std::string(ARM_SOURCE_DIR) + "/config/tervane_6axis.yaml";

// A plain ROS 2 node in this process that drives the controller the way an operator tool would.
class Driver {
 public:
  Driver() {
    node_ = std::make_shared<rclcpp::Node>("end_to_end_driver");
    movj_ = node_->create_publisher<std_msgs::msg::Float64MultiArray>("movj_topic", 10);
    stop_ = node_->create_publisher<std_msgs::msg::String>("stop_topic", 1);
    actual_ = std::make_unique<ActualJointStates>(*node_);
    executor_.add_node(node_);
    // The spinning thread starts last, once the node is in the executor, so it never spins a
    // half-built driver.
    spinner_.emplace(executor_);
  }

  ~Driver() {
    // Stops the spinning thread first, so no callback runs while the node, publishers or reader
    // are being destroyed.
    spinner_.reset();
  }

  void move(std::vector<double> data) {
    std_msgs::msg::Float64MultiArray msg;
    msg.data = std::move(data);
    movj_->publish(msg);
  }

  void stop() { stop_->publish(std_msgs::msg::String()); }

  // A message published before the controller's subscriptions are matched can be lost, so the test
  // waits until both topics have a subscriber.
  bool connected() {
    return movj_->get_subscription_count() > 0 && stop_->get_subscription_count() > 0;
  }

  // Waits until the newest actual joint state satisfies pred.
  bool waitForState(const std::function<bool(const sensor_msgs::msg::JointState&)>& pred,
                    std::chrono::milliseconds timeout) {
    return actual_->waitForState(pred, timeout);
  }

  sensor_msgs::msg::JointState last() { return actual_->last(); }

 private:
  rclcpp::Node::SharedPtr node_;
  rclcpp::Publisher<std_msgs::msg::Float64MultiArray>::SharedPtr movj_;
  rclcpp::Publisher<std_msgs::msg::String>::SharedPtr stop_;
  std::unique_ptr<ActualJointStates> actual_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::optional<SpinningThread> spinner_;
};

// Only exactly six velocities, each within 1e-4 of zero, count as at rest; a state with no
// velocities is not at rest.
bool atRest(const sensor_msgs::msg::JointState& s) {
  if (s.velocity.size() != 6) return false;
  for (double v : s.velocity) {
    if (std::fabs(v) > 1e-4) return false;
  }
  return true;
}

TEST(EndToEnd, MoveStopAndShutDownOverRos) {
  ControllerProcess controller(kBinary, {"--robot-para-file", kParaFile});
  ASSERT_TRUE(controller.started());
  ASSERT_TRUE(controller.waitForOutput("---robot_cmd_processor node init. ---", 30s))
      << controller.output();

  const char* argv[] = {"end_to_end_test"};
  rclcpp::init(1, argv);
  {
    Driver driver;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!driver.connected() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(driver.connected());
    // Before any move, every joint must be within 0.05 of zero.
    ASSERT_TRUE(driver.waitForState([](const auto& s) { return allNear(s, 0.0, 0.05); }, 20s));

    driver.move({0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 1.0});
    ASSERT_TRUE(driver.waitForState([](const auto& s) { return allNear(s, 0.3, 0.01); }, 20s))
        << controller.output();

    // A slow second move, stopped half way.
    driver.move({-0.7, -0.7, -0.7, -0.7, -0.7, -0.7, 0.2});
    // Joint 1 going below 0.1 on its way from 0.3 to -0.7 shows the slow move is under way; the
    // stop is sent at that point.
    ASSERT_TRUE(driver.waitForState(
        [](const auto& s) { return s.position.size() == 6 && s.position[0] < 0.1; }, 20s));
    driver.stop();
    // Waits for the controller to report the stop done, then for the arm's velocities to settle.
    ASSERT_TRUE(controller.waitForOutput("Stop finish!!!", 10s)) << controller.output();
    ASSERT_TRUE(driver.waitForState([](const auto& s) { return atRest(s); }, 10s));
    // A position above -0.6 shows the arm halted short of the -0.7 target rather than finishing
    // the move.
    EXPECT_GT(driver.last().position[0], -0.6);  // braked well before the target
  }
  rclcpp::shutdown();

  // The controller must end on SIGINT with exit status 0 within 10 s.
  controller.signal(SIGINT);
  EXPECT_EQ(controller.waitForExit(10s), 0) << controller.output();
}

}  // namespace
