/*
 * Runs the controller binary against two simulated feetech serial buses, one carrying six arm
 * servos and one a gripper servo, using a YAML file derived from the six-axis sample.
 * writeRealRobotFile rewrites that sample so every motor and the tool device point at the
 * simulated buses. Client, built after the global RosEnvironment has called rclcpp::init,
 * publishes joint moves, calls the tool service and reads published joint states through
 * ActualJointStates. The first test checks that a move reaches the servos as the expected step
 * counts and that closing the gripper drives its servo to kClose. The second checks that a missing
 * device fails the load with exit status 1 and a message naming it.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <quillrun_protocol/srv/ctrl_tool.hpp>
#include <rclcpp/rclcpp.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <std_msgs/msg/float64_multi_array.hpp>
#include <string>
#include <thread>
#include <vector>

#include "actual_joint_states.h"
#include "controller_process.h"
#include "feetech_protocol.h"
#include "sim_feetech_bus.h"
#include "spinning_thread.h"

namespace {

using namespace std::chrono_literals;
using quillrun_protocol::srv::CtrlTool;

const std::string kBinary = CONTROLLER_BINARY;
const std::string kSampleFile = std::string(ARM_SOURCE_DIR) + "/config/tervane_6axis.yaml";
// Gripper positions in servo steps, written into the file as open_position and close_position; the
// simulated tool servo starts at kOpen, so a close has to move it by 1600 steps.
constexpr int kOpen = 1200;
constexpr int kClose = 2800;

bool inverseAxis(int axis) { return axis % 2 == 0; }  // axes 2, 4, 6 mounted the other way

// The six-axis sample file turned into a real-robot file: six feetech servos on `arm_bus`,
// a servo gripper on `tool_bus`.
std::string writeRealRobotFile(const std::string& arm_bus, const std::string& tool_bus) {
  std::ifstream in(kSampleFile);
  std::stringstream text;
  text << in.rdbuf();
  std::string yaml = std::regex_replace(text.str(), std::regex("is_real_robot_flag: false"),
                                        "is_real_robot_flag: true");
  std::string out;
  // Matches each single-line motor_init_para mapping; [^}]* stops at the first closing brace, so
  // the mapping must not contain nested braces.
  std::regex motor_line("motor_init_para: \\{[^}]*\\}");
  auto begin = std::sregex_iterator(yaml.begin(), yaml.end(), motor_line);
  size_t last = 0;
  int axis = 0;
  // Copies the text between matches unchanged and replaces the nth match with a feetech servo of
  // id n, so ids follow the order of the axes in the file: 1 to 6 for the six-axis sample.
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    ++axis;
    out += yaml.substr(last, static_cast<size_t>(it->position()) - last);
    out += "motor_init_para: {vendor: feetech, id: " + std::to_string(axis) +
           ", dev_name: " + arm_bus +
           ", baudrate: 1000000, inverse: " + (inverseAxis(axis) ? "true" : "false") + "}";
    // Moves past the match so that the next copy starts after it; the tail after the last match is
    // appended once the loop ends.
    last = static_cast<size_t>(it->position() + it->length());
  }
  out += yaml.substr(last);
  // Every ctrl_io_init_para mapping becomes the servo gripper with id 1 on tool_bus.
  out =
      std::regex_replace(out, std::regex("ctrl_io_init_para: \\{[^}]*\\}"),
                         "ctrl_io_init_para: {type: gripper, dev_name: " + tool_bus +
                             ", id: 1, baudrate: 1000000, open_position: " + std::to_string(kOpen) +
                             ", close_position: " + std::to_string(kClose) + ", speed: 3000}");
  // The process id in the name keeps concurrent runs from sharing a file; each test removes its
  // file at the end.
  const std::string path = "/tmp/real_feetech_" + std::to_string(getpid()) + ".yaml";
  std::ofstream(path) << out;
  return path;
}

// rclcpp::init runs once before all tests and rclcpp::shutdown once after them, so a Client can
// create its node anywhere in a test.
class RosEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* argv[] = {"real_feetech_tests"};
    rclcpp::init(1, argv);
  }
  void TearDown() override { rclcpp::shutdown(); }
};

::testing::Environment* const ros_environment =
    ::testing::AddGlobalTestEnvironment(new RosEnvironment);

class Client {
 public:
  Client() {
    node_ = std::make_shared<rclcpp::Node>("real_feetech_client");
    movj_ = node_->create_publisher<std_msgs::msg::Float64MultiArray>("movj_topic", 10);
    tool_ = node_->create_client<CtrlTool>("ctrl_tool_service");
    actual_ = std::make_unique<ActualJointStates>(*node_);
    executor_.add_node(node_);
    spinner_.emplace(executor_);
  }
  ~Client() {
    spinner_.reset();
  }

  // Waits up to 20 s for the controller's subscriber on movj_topic and then up to another 20 s for
  // the tool service.
  bool connected() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (movj_->get_subscription_count() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    return movj_->get_subscription_count() > 0 && tool_->wait_for_service(20s);
  }

  void move(std::vector<double> data) {
    std_msgs::msg::Float64MultiArray msg;
    msg.data = std::move(data);
    movj_->publish(msg);
  }

  std::shared_ptr<CtrlTool::Response> tool(int8_t id, int8_t cmd) {
    auto request = std::make_shared<CtrlTool::Request>();
    request->data = {id, cmd};
    request->data_size = 2;
    auto future = tool_->async_send_request(request);
    // Gives nullptr when no reply comes within 20 s, so callers check the pointer before reading
    // the response.
    if (future.wait_for(20s) != std::future_status::ready) return nullptr;
    return future.get();
  }

  ActualJointStates& actual() { return *actual_; }

 private:
  rclcpp::Node::SharedPtr node_;
  rclcpp::Publisher<std_msgs::msg::Float64MultiArray>::SharedPtr movj_;
  rclcpp::Client<CtrlTool>::SharedPtr tool_;
  std::unique_ptr<ActualJointStates> actual_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::optional<SpinningThread> spinner_;
};

TEST(RealFeetechRobot, JointMoveAndGripperOverRos) {
  SimFeetechBus arm;
  // Servo ids 1 to 6 match the ids writeRealRobotFile assigns to the axes.
  for (uint8_t id = 1; id <= 6; ++id) arm.addServo(id);
  SimFeetechBus tool;
  tool.addServo(1, kOpen);
  const std::string file = writeRealRobotFile(arm.devicePath(), tool.devicePath());

  ControllerProcess controller(kBinary, {"--robot-para-file", file});
  ASSERT_TRUE(controller.started());
  ASSERT_TRUE(controller.waitForOutput("---robot_cmd_processor node init. ---", 30s))
      << controller.output();
  ASSERT_TRUE(controller.waitForOutput("The motors have been setEnable success.", 10s))
      << controller.output();

  {
    Client client;
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(
        client.actual().waitForState([](const auto& s) { return allNear(s, 0.0, 0.01); }, 20s));
    // A host too busy to serve the simulated bus in time is a motor outage, which drops the
    // move; the same move is sent again until the arm is there.
    bool there = false;
    // Up to six tries of 5 s each; the loop ends as soon as every joint is within 0.01 of 0.3.
    for (int attempt = 0; attempt < 6 && !there; ++attempt) {
      client.move({0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 1.0});
      there =
          client.actual().waitForState([](const auto& s) { return allNear(s, 0.3, 0.01); }, 5s);
    }
    ASSERT_TRUE(there) << controller.output();
    for (uint8_t id = 1; id <= 6; ++id) {
      // Each servo must sit within 8 steps of 0.3 converted with its axis's inverse flag, so an
      // inverted axis has to receive the mirrored step count.
      EXPECT_NEAR(arm.presentSteps(id), feetech::positionToSteps(0.3, inverseAxis(id)), 8)
          << static_cast<int>(id);
    }

    // As with the move: a busy host can leave the simulated bus unserved long enough for a real
    // outage, which fails the running tool command; the command is then sent again.
    auto closed = client.tool(1, 1);
    // Retries only while replies come back with a non-zero result; a missing reply ends the loop
    // and the assertion below reports it.
    for (int attempt = 1; attempt < 6 && closed && closed->result != 0; ++attempt) {
      // States are published again once the motors answer.
      client.actual().waitForState([](const auto& s) { return allNear(s, 0.3, 0.01); }, 5s);
      closed = client.tool(1, 1);
    }
    ASSERT_TRUE(closed) << controller.output();
    EXPECT_EQ(closed->result, 0) << controller.output();
    EXPECT_EQ(closed->message, "ctrl_io cmd success.");
    // The gripper servo itself must have moved to within 20 steps of the close position.
    EXPECT_NEAR(tool.presentSteps(1), kClose, 20);
  }
  controller.signal(SIGINT);
  EXPECT_EQ(controller.waitForExit(10s), 0) << controller.output();
  std::remove(file.c_str());
}

TEST(RealFeetechRobot, MissingDeviceFailsTheLoadNamingIt) {
  const std::string file = writeRealRobotFile("/dev/no-such-feetech-bus", "/dev/no-such-gripper");
  ControllerProcess controller(kBinary, {"--robot-para-file", file});
  ASSERT_TRUE(controller.started());
  // Exit status 1 shows the controller stopped at loading the file rather than starting its node.
  EXPECT_EQ(controller.waitForExit(20s), 1) << controller.output();
  EXPECT_NE(controller.output().find("feetechMotor id 1 on \"/dev/no-such-feetech-bus\" at "
                                     "1000000 baud: serial port /dev/no-such-feetech-bus: No "
                                     "such file or directory"),
            std::string::npos)
      << controller.output();
  std::remove(file.c_str());
}

}  // namespace
