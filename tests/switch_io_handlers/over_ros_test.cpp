/*
 * Starts the controller binary with the sample arm parameters and drives it over ROS 2 from this
 * test process. One test calls its tool, DH-parameter and speed services and checks each answer.
 * The other feeds simulator joint states and watches the actual joints it publishes. A global
 * gtest environment initialises rclcpp once before all tests and shuts it down after them. Each
 * test owns its own Controller, which is sent SIGINT and waited for when the test ends.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <yaml-cpp/yaml.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <quillrun_arm_perception_srvs/srv/arm_perception_common.hpp>
#include <quillrun_protocol/srv/armdh_paras.hpp>
#include <quillrun_protocol/srv/ctrl_tool.hpp>
#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/joint_state.hpp>
#include <std_msgs/msg/bool.hpp>
#include <string>
#include <thread>
#include <vector>

#include "controller_process.h"
#include "service_client.h"

namespace {

using namespace std::chrono_literals;
using quillrun_arm_perception_srvs::srv::ArmPerceptionCommon;
using quillrun_protocol::srv::ArmdhParas;
using quillrun_protocol::srv::CtrlTool;

// Both macros are compile definitions; the test reads the same parameter file the controller gets,
// to check the DH answer against it.
const std::string kBinary = CONTROLLER_BINARY;
const std::string kParaFile = std::string(ARM_SOURCE_DIR) + "/config/tervane_6axis.yaml";

class RosEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // rclcpp::init gets only the program name, with no ROS arguments.
    const char* argv[] = {"switch_io_over_ros_tests"};
    rclcpp::init(1, argv);
  }
  void TearDown() override { rclcpp::shutdown(); }
};

::testing::Environment* const ros_environment =
    ::testing::AddGlobalTestEnvironment(new RosEnvironment);

// Polls every 5 ms; the deadline is checked only after a failed try, so a condition that already
// holds returns at once.
bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The controller binary on the sample arm (virtual devices), in this program's domain.
class Controller {
 public:
  Controller() : process_(kBinary, {"--robot-para-file", kParaFile}) {}
  ~Controller() {
    // SIGINT asks for an orderly shutdown, which is given up to 20 s.
    process_.signal(SIGINT);
    process_.waitForExit(20s);
  }
  // Readiness is the node's startup line in the output, waited for up to 30 s.
  bool ready() { return process_.waitForOutput("---robot_cmd_processor node init. ---", 30s); }
  ControllerProcess& process() { return process_; }

 private:
  ControllerProcess process_;
};

TEST(SwitchIoOverRos, ServicesOfTheControllerAnswer) {
  Controller controller;
  ASSERT_TRUE(controller.ready()) << controller.process().output();
  ServiceClient client("switch_io_client");

  auto tool = std::make_shared<CtrlTool::Request>();
  // Two data values with data_size 2 are accepted and give result 0.
  tool->data = {1, 1};
  tool->data_size = 2;
  auto tool_answer = client.call<CtrlTool>("ctrl_tool_service", tool);
  ASSERT_TRUE(tool_answer);
  EXPECT_EQ(tool_answer->result, 0);
  EXPECT_EQ(tool_answer->message, "ctrl_io cmd success.");

  // The same data declared as three values gives -2, so the size is checked against the data.
  tool->data_size = 3;
  tool_answer = client.call<CtrlTool>("ctrl_tool_service", tool);
  ASSERT_TRUE(tool_answer);
  EXPECT_EQ(tool_answer->result, -2);
  EXPECT_EQ(tool_answer->message, "ctrl_io cmd data size is wrong.");

  auto dh = client.call<ArmdhParas>("get_DH_para_service", std::make_shared<ArmdhParas::Request>());
  ASSERT_TRUE(dh);
  const YAML::Node file = YAML::LoadFile(kParaFile);
  // One answer entry per mdh_para row, with zd and alpha compared row by row.
  ASSERT_EQ(dh->zds.size(), file["mdh_para"].size());
  for (std::size_t i = 0; i < dh->zds.size(); ++i) {
    EXPECT_EQ(dh->zds[i], file["mdh_para"][i]["zd"].as<double>());
    EXPECT_EQ(dh->alphas[i], file["mdh_para"][i]["alpha"].as<double>());
  }

  auto speed = std::make_shared<ArmPerceptionCommon::Request>();
  // Request and answer carry YAML text; the answer must hold success: true.
  speed->data = "{use_speed: true, speed: 0.3}";
  auto speed_answer = client.call<ArmPerceptionCommon>("/robot/set_speed", speed);
  ASSERT_TRUE(speed_answer);
  EXPECT_EQ(YAML::Load(speed_answer->data)["success"].as<bool>(), true) << speed_answer->data;
}

TEST(SwitchIoOverRos, SimulatorJointStatesMoveTheActualJoints) {
  Controller controller;
  ASSERT_TRUE(controller.ready()) << controller.process().output();
  // Declared before the client, whose executor runs the callback that writes them: they must
  // outlive it.
  std::mutex mutex;
  std::vector<double> actual;
  ServiceClient client("switch_io_client");
  auto node = client.node();

  // Runs on the client's executor thread, so actual is only touched under mutex.
  auto actual_sub = node->create_subscription<sensor_msgs::msg::JointState>(
      "current_actual_joint", 10, [&](const sensor_msgs::msg::JointState& msg) {
        std::lock_guard<std::mutex> lock(mutex);
        actual = msg.position;
      });
  auto enable = node->create_publisher<std_msgs::msg::Bool>("isaacsim_enable_topic", 1);
  auto states = node->create_publisher<sensor_msgs::msg::JointState>("isaac_joint_states", 1);
  // Messages published before the controller's subscriptions have matched could be lost, so the
  // test waits for both.
  ASSERT_TRUE(waitFor(
      [&] { return enable->get_subscription_count() > 0 && states->get_subscription_count() > 0; },
      20s));

  const std::vector<double> simulated = {0.6, 0.5, 0.4, 0.3, 0.2, 0.1};
  sensor_msgs::msg::JointState state;
  // The names are in reverse order; expected reverses the values too, so joint1 must get 0.1,
  // which shows the controller maps by name.
  state.name = {"joint6", "joint5", "joint4", "joint3", "joint2", "joint1"};
  state.position = simulated;
  state.velocity.assign(6, 0.0);
  state.effort.assign(6, 0.0);
  const std::vector<double> expected(simulated.rbegin(), simulated.rend());
  auto actual_is = [&](const std::vector<double>& want) {
    std::lock_guard<std::mutex> lock(mutex);
    if (actual.size() != want.size()) return false;
    for (std::size_t i = 0; i < want.size(); ++i) {
      if (std::abs(actual[i] - want[i]) > 1e-9) return false;
    }
    return true;
  };

  // Simulator mode off: the states are ignored and the motors' zeros stay.
  ASSERT_TRUE(waitFor([&] { return actual_is(std::vector<double>(6, 0.0)); }, 20s));
  // About 100 ms of states; the joints must still read zero afterwards.
  for (int i = 0; i < 20; ++i) {
    states->publish(state);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(actual_is(std::vector<double>(6, 0.0)));

  std_msgs::msg::Bool on;
  on.data = true;
  enable->publish(on);
  EXPECT_TRUE(waitFor(
      [&] {
        // Publishing again on every poll covers states that reach the controller before the mode
        // switch has taken effect.
        states->publish(state);
        return actual_is(expected);
      },
      20s))
      << controller.process().output();
}

}  // namespace
