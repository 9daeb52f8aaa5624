#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/joint_state.hpp>
#include <std_msgs/msg/bool.hpp>
#include <std_msgs/msg/float64_multi_array.hpp>

#include "actual_joint_states.h"
#include "controller_process.h"
#include "sim_damiao_adapter.h"
#include "spinning_thread.h"

namespace {

using namespace std::chrono_literals;

const std::string kBinary = CONTROLLER_BINARY;
const std::string kSampleFile = std::string(ARM_SOURCE_DIR) + "/config/tervane_6axis.yaml";

// The six-axis sample arm with real devices: its damiao motors (ids 1..6, master ids 17..22)
// on `dev_name`, without tool devices.
std::string writeRealRobotFile(const std::string& dev_name) {
  std::ifstream in(kSampleFile);
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string text = buffer.str();
  text = text.substr(0, text.find("\n# Tool devices"));
  auto replace = [&text](const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  };
  replace("is_real_robot_flag: false", "is_real_robot_flag: true");
  replace("dev_name: /dev/ttyACM0", "dev_name: " + dev_name);
  const std::string path = testing::TempDir() + "real_devices_" + std::to_string(getpid()) + ".yaml";
  std::ofstream(path) << text << "\n";
  return path;
}

// Polls pred (the controller's output is drained by its own reader meanwhile).
bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

bool allNear(const std::vector<double>& values, double target) {
  if (values.size() != 6) return false;
  for (double v : values) {
    if (std::fabs(v - target) > 0.01) return false;
  }
  return true;
}

// An operator tool: joint moves out, actual joints and the motor-offline flag in.
class Operator {
 public:
  Operator() {
    node_ = std::make_shared<rclcpp::Node>("real_devices_operator");
    joints_ = std::make_unique<ActualJointStates>(*node_);
    movj_ = node_->create_publisher<std_msgs::msg::Float64MultiArray>("movj_topic", 10);
    downline_sub_ = node_->create_subscription<std_msgs::msg::Bool>(
        "motor_downline", 10, [this](const std_msgs::msg::Bool& msg) {
          std::lock_guard<std::mutex> lock(mutex_);
          downline_ = msg.data ? 1 : 0;
        });
    executor_.add_node(node_);
    spinner_.emplace(executor_);
  }
  ~Operator() {
    spinner_.reset();
  }

  bool connected() { return movj_->get_subscription_count() > 0; }
  void move(double target, double scale) {
    std_msgs::msg::Float64MultiArray msg;
    msg.data.assign(6, target);
    msg.data.push_back(scale);
    movj_->publish(msg);
  }
  bool downline(bool value) {
    std::lock_guard<std::mutex> lock(mutex_);
    return downline_ == (value ? 1 : 0);
  }
  bool jointsReach(double target, std::chrono::milliseconds timeout) {
    return joints_->waitForState(
        [target](const sensor_msgs::msg::JointState& s) { return ::allNear(s, target, 0.01); },
        timeout);
  }

 private:
  rclcpp::Node::SharedPtr node_;
  std::unique_ptr<ActualJointStates> joints_;
  rclcpp::Publisher<std_msgs::msg::Float64MultiArray>::SharedPtr movj_;
  rclcpp::Subscription<std_msgs::msg::Bool>::SharedPtr downline_sub_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::optional<SpinningThread> spinner_;
  std::mutex mutex_;
  int downline_ = -1;  // nothing received yet
};

std::vector<double> motorPositions(SimDamiaoAdapter& sim) {
  std::vector<double> positions;
  for (uint32_t id = 1; id <= 6; ++id) positions.push_back(sim.motor(id).position);
  return positions;
}

// Sends a joint move until the motors reach it. A host too loaded to carry the motors' answers
// within the offline limit takes the loop through its motor-offline path, which drops the move;
// after recovery the move is sent again (at most twice).
bool moveMotorsTo(Operator& op, SimDamiaoAdapter& sim, double target) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    op.move(target, 1.0);
    if (waitFor([&] { return allNear(motorPositions(sim), target); }, 10s)) return true;
    waitFor([&] { return op.downline(false); }, 5s);
  }
  return false;
}

TEST(RealDevices, JointMovesDriveTheMotorsAndAPulledCableGoesOfflineAndRecovers) {
  SimDamiaoAdapter sim;
  for (uint32_t id = 1; id <= 6; ++id) sim.addMotor(id, 16 + id, 4340);
  ControllerProcess controller(kBinary,
                               {"--robot-para-file", writeRealRobotFile(sim.devicePath())});
  ASSERT_TRUE(controller.started());
  ASSERT_TRUE(controller.waitForOutput("---robot_cmd_processor node init. ---", 30s))
      << controller.output();
  // Serving on at start-up enables every motor.
  ASSERT_TRUE(waitFor([&] { return sim.motor(1).enabled && sim.motor(6).enabled; }, 10s))
      << controller.output();

  const char* argv[] = {"real_devices_test"};
  rclcpp::init(1, argv);
  {
    Operator op;
    ASSERT_TRUE(waitFor([&] { return op.connected(); }, 20s));
    ASSERT_TRUE(waitFor([&] { return op.downline(false); }, 20s));
    EXPECT_TRUE(moveMotorsTo(op, sim, 0.3)) << controller.output();
    EXPECT_TRUE(op.jointsReach(0.3, 20s));

    sim.setSilent(true);  // the CAN cable is pulled: the adapter hears nothing back
    EXPECT_TRUE(waitFor([&] { return op.downline(true); }, 10s));
    EXPECT_TRUE(controller.waitForOutput("Peroid update status error, motor is downline!!!!", 10s));
    sim.setSilent(false);
    EXPECT_TRUE(waitFor([&] { return op.downline(false); }, 10s));
    EXPECT_TRUE(controller.waitForOutput("Recover robot status to INFO.", 10s))
        << controller.output();

    // Back in service: the next move is taken and reaches the motors.
    EXPECT_TRUE(moveMotorsTo(op, sim, -0.2)) << controller.output();
    EXPECT_TRUE(op.jointsReach(-0.2, 20s));
  }
  rclcpp::shutdown();
  controller.signal(SIGINT);
  EXPECT_EQ(controller.waitForExit(10s), 0) << controller.output();
}

TEST(RealDevices, MissingAdapterFailsTheLoadNamingTheDevice) {
  const std::string missing = "/dev/no-such-damiao-adapter";
  ControllerProcess controller(kBinary, {"--robot-para-file", writeRealRobotFile(missing)});
  ASSERT_TRUE(controller.started());
  EXPECT_EQ(controller.waitForExit(30s), 1) << controller.output();
  const std::string& out = controller.output();
  EXPECT_NE(out.find("damiaoMotor id 0x1 on \"" + missing + "\": serial port " + missing +
                     ": No such file or directory"),
            std::string::npos)
      << out;
  // The first axis fails its three tries; nothing after it is touched.
  EXPECT_EQ(out.find("damiaoMotor id 0x2"), std::string::npos) << out;
}

}  // namespace
