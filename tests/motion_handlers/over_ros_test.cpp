/*
 * End-to-end tests that start the controller binary as a separate process and drive it from a
 * plain ROS 2 node. The node publishes spline, work-mode, teleop-space and twist commands and
 * watches the published joint states. RosEnvironment initialises rclcpp once for the whole test
 * program and shuts it down at the end. Each test builds a fresh controller, waits for its startup
 * line, creates a Driver, waits for all four subscriptions and for a joint state at zero, and runs
 * its steps. Teardown drops the driver before sending SIGINT, then expects the controller to exit
 * with 0.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <geometry_msgs/msg/twist.hpp>
#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/joint_state.hpp>
#include <std_msgs/msg/bool.hpp>
#include <std_msgs/msg/float64_multi_array.hpp>
#include <std_msgs/msg/int32.hpp>

#include "actual_joint_states.h"
#include "controller_process.h"
#include "spinning_thread.h"

namespace {

using namespace std::chrono_literals;

// Both paths come from compile-time definitions, which tie the test to a build of the controller
// and its 6-axis configuration.
const std::string kBinary = CONTROLLER_BINARY;
const std::string kParaFile = std::string(ARM_SOURCE_DIR) + "/config/tervane_6axis.yaml";

class RosEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* argv[] = {"motion_over_ros_tests"};
    // rclcpp::init runs once per test program, with only a program name as its argument list.
    // Every Driver node is created after this point.
    rclcpp::init(1, argv);
  }
  void TearDown() override { rclcpp::shutdown(); }
};

::testing::Environment* const ros_environment =
    ::testing::AddGlobalTestEnvironment(new RosEnvironment);

// A plain ROS 2 node that drives the controller as a joystick or a planner would.
class Driver {
 public:
  // The publishers and the joint-state watcher are created first. The node is added to the
  // executor before the spinning thread starts, so the watcher's callbacks are delivered from the
  // start.
  Driver() {
    node_ = std::make_shared<rclcpp::Node>("motion_driver");
    spline_ = node_->create_publisher<std_msgs::msg::Float64MultiArray>("movj_s_topic", 10);
    work_mode_ = node_->create_publisher<std_msgs::msg::Int32>("robot_setworkmode_topic", 1);
    space_ = node_->create_publisher<std_msgs::msg::Bool>("teleop_space_exchange_topic", 1);
    twist_ = node_->create_publisher<geometry_msgs::msg::Twist>("teleop_mov_topic", 10);
    actual_ = std::make_unique<ActualJointStates>(*node_);
    executor_.add_node(node_);
    spinner_.emplace(executor_);
  }

  ~Driver() {
    // Stops the spinning thread before the other members are destroyed.
    spinner_.reset();
  }

  // Waits until the controller has subscribed on all four topics. Commands published before
  // discovery completes may never reach it.
  bool waitConnected(std::chrono::milliseconds timeout) {
    return waitFor(
        [this] {
          return spline_->get_subscription_count() > 0 && work_mode_->get_subscription_count() > 0 &&
                 space_->get_subscription_count() > 0 && twist_->get_subscription_count() > 0;
        },
        timeout);
  }

  bool waitForState(const std::function<bool(const sensor_msgs::msg::JointState&)>& pred,
                    std::chrono::milliseconds timeout) {
    return actual_->waitForState(pred, timeout);
  }

  // Waits until `count` more states have arrived.
  bool waitForStates(int count, std::chrono::milliseconds timeout) {
    return actual_->waitForStates(count, timeout);
  }

  sensor_msgs::msg::JointState last() { return actual_->last(); }

  void sendSpline(int points, int values_per_point, std::vector<double> data) {
    std_msgs::msg::Float64MultiArray msg;
    for (int size : {points, values_per_point}) {
      std_msgs::msg::MultiArrayDimension dim;
      dim.size = static_cast<std::uint32_t>(size);
      msg.layout.dim.push_back(dim);
    }
    msg.data = std::move(data);
    spline_->publish(msg);
  }

  void setWorkMode(int mode) {
    std_msgs::msg::Int32 msg;
    msg.data = mode;
    work_mode_->publish(msg);
  }

  void setJointSpace(bool joint_space) {
    std_msgs::msg::Bool msg;
    msg.data = joint_space;
    space_->publish(msg);
  }

  void sendTwist(double linear_x) {
    geometry_msgs::msg::Twist msg;
    msg.linear.x = linear_x;
    twist_->publish(msg);
  }

  // Polls every 5 ms. The predicate is checked before the deadline, so it returns false only when
  // the predicate still fails after the timeout.
  static bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

 private:
  rclcpp::Node::SharedPtr node_;
  rclcpp::Publisher<std_msgs::msg::Float64MultiArray>::SharedPtr spline_;
  rclcpp::Publisher<std_msgs::msg::Int32>::SharedPtr work_mode_;
  rclcpp::Publisher<std_msgs::msg::Bool>::SharedPtr space_;
  rclcpp::Publisher<geometry_msgs::msg::Twist>::SharedPtr twist_;
  std::unique_ptr<ActualJointStates> actual_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::optional<SpinningThread> spinner_;
};

class MotionOverRos : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(controller_.started());
    // The startup line marks the point where the controller's command node exists. On failure, the
    // controller's output is printed for diagnosis.
    ASSERT_TRUE(controller_.waitForOutput("---robot_cmd_processor node init. ---", 30s))
        << controller_.output();
    driver_ = std::make_unique<Driver>();
    ASSERT_TRUE(driver_->waitConnected(20s));
    // Every test starts with all joints at zero (within 1e-6), so later checks measure motion from
    // there.
    ASSERT_TRUE(driver_->waitForState([](const auto& s) { return allNear(s, 0.0, 1e-6); }, 20s));
  }

  void TearDown() override {
    driver_.reset();
    // The driver is dropped first, so its node is gone before the controller is asked to stop. A
    // clean shutdown must exit with 0.
    controller_.signal(SIGINT);
    EXPECT_EQ(controller_.waitForExit(10s), 0) << controller_.output();
  }

  // Constructing the fixture starts the controller with the parameter file.
  ControllerProcess controller_{kBinary, {"--robot-para-file", kParaFile}};
  std::unique_ptr<Driver> driver_;
};

TEST_F(MotionOverRos, SplineThroughFourPointsReachesItsLastPoint) {
  std::vector<double> data;
  for (int k = 0; k < 4; ++k) {
    // Point k holds six joint values of 0.1*k at time k seconds, so the last point is 0.3 on every
    // axis at 3 s.
    for (int i = 0; i < 6; ++i) data.push_back(0.1 * k);
    data.push_back(k);
  }
  driver_->sendSpline(4, 7, data);
  ASSERT_TRUE(driver_->waitForState([](const auto& s) { return s.position[0] > 0.15; }, 20s))
      << controller_.output();
  // Passing 0.15 while not yet at 0.3 shows the arm is interpolating rather than jumping to the
  // goal.
  EXPECT_FALSE(allNear(driver_->last(), 0.3, 0.01));  // on its way, not jumped there
  ASSERT_TRUE(driver_->waitForState([](const auto& s) { return allNear(s, 0.3, 0.01); }, 20s))
      << controller_.output();
}

TEST_F(MotionOverRos, JoystickMovesTheArmOnlyInJoystickMode) {
  driver_->setJointSpace(true);
  // The log line confirms the space switch before any twist is sent.
  ASSERT_TRUE(controller_.waitForOutput("Teleop Space : JointSpace", 10s)) << controller_.output();

  driver_->sendTwist(1.0);
  ASSERT_TRUE(controller_.waitForOutput(
      "Robot work mode is not TELEOPERATORJOYSTICKMODE, cannot respond teleop_cmd.", 10s))
      << controller_.output();
  // The next 20 states must all stay at zero, which shows the refused twist moved nothing.
  ASSERT_TRUE(driver_->waitForStates(20, 10s));
  EXPECT_TRUE(allNear(driver_->last(), 0.0, 1e-6));

  driver_->setWorkMode(4);  // TELEOPERATORJOYSTICKMODE
  ASSERT_TRUE(controller_.waitForOutput("Cur WorkMode is TELEOPERATORJOYSTICKMODE.", 10s))
      << controller_.output();
  // A joystick sends samples at its own rate until the arm has gone where the operator wants.
  const bool moved = Driver::waitFor(
      [this] {
        driver_->sendTwist(1.0);
        std::this_thread::sleep_for(20ms);
        const auto s = driver_->last();
        // The size check keeps a state with no positions from being indexed.
        return s.position.size() == 6 && s.position[0] > 0.02;
      },
      10s);
  ASSERT_TRUE(moved) << controller_.output();
  const auto s = driver_->last();
  // A twist with only linear x set in joint space moves axis 0 alone, so the other five axes stay
  // at zero.
  for (int i = 1; i < 6; ++i) EXPECT_NEAR(s.position[i], 0.0, 1e-6);
}

}  // namespace
