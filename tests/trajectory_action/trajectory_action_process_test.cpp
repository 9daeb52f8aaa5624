// The controller binary in its own process follows a trajectory sent by a client in this one:
// the published actual joints pass through the trajectory's points in order and end at the last.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <random>
#include <sensor_msgs/msg/joint_state.hpp>
#include <string>
#include <thread>
#include <vector>

#include "controller_process.h"
#include "trajectory_client.h"

namespace {

using namespace std::chrono_literals;

const std::string kBinary = CONTROLLER_BINARY;
const std::string kParaFile = std::string(ARM_SOURCE_DIR) + "/config/tervane_6axis.yaml";

// When every pooled test domain is taken the run falls back to this program's own domain, which
// another build's copy may share at the same time: its controller would serve our goal and
// publish its joints to us. A namespace of this run's own keeps the two apart.
std::string runNamespace() {
  return "/trajectory_process_" + std::to_string(getpid()) + "_" +
         std::to_string(std::random_device()() % 1000000);
}

// Joint 1 goes out, back part of the way and out again, so passing the points in order means
// something; the other joints follow scaled copies.
const std::vector<double> kJoint1 = {0.0, 0.2, 0.1, 0.4};
const std::vector<double> kTimes = {0.0, 1.5, 3.0, 4.5};

std::vector<std::vector<double>> trajectoryRows() {
  std::vector<std::vector<double>> rows;
  for (double q : kJoint1) {
    std::vector<double> point;
    for (int j = 0; j < 6; ++j) point.push_back(q * (1.0 - 0.1 * j));
    rows.push_back(point);
  }
  return rows;
}

using Samples = std::vector<std::vector<double>>;

// Every "current_actual_joint" sample of the arm, in arrival order.
class JointRecorder {
 public:
  explicit JointRecorder(const rclcpp::Node::SharedPtr& node) {
    sub_ = node->create_subscription<sensor_msgs::msg::JointState>(
        "current_actual_joint", 100, [this](const sensor_msgs::msg::JointState& msg) {
          if (msg.position.size() != 6) return;
          {
            std::lock_guard<std::mutex> lock(mutex_);
            samples_.push_back(msg.position);
          }
          arrived_.notify_all();
        });
  }

  Samples samples() {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
  }

  // Waits until the samples so far satisfy `done`; false when they did not within timeout.
  template <typename Predicate>
  bool waitUntil(Predicate done, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return done(samples_); });
  }

 private:
  rclcpp::Subscription<sensor_msgs::msg::JointState>::SharedPtr sub_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  Samples samples_;
};

bool near(const std::vector<double>& joints, const std::vector<double>& point, double tolerance) {
  for (std::size_t j = 0; j < point.size(); ++j) {
    if (std::fabs(joints[j] - point[j]) > tolerance) return false;
  }
  return true;
}

TEST(TrajectoryProcess, ArmPassesThePointsInOrderAndEndsAtTheLast) {
  const std::string ns_rule = "__ns:=" + runNamespace();
  ControllerProcess controller(
      kBinary, {"--robot-para-file", kParaFile, "--ros-args", "-r", ns_rule, "--"});
  ASSERT_TRUE(controller.started());
  ASSERT_TRUE(controller.waitForOutput("---robot_cmd_processor node init. ---", 30s))
      << controller.output();

  const char* argv[] = {"trajectory_action_process_test", "--ros-args", "-r", ns_rule.c_str(),
                        "--"};
  rclcpp::init(5, argv);
  {
    TrajectoryClient client("trajectory_process_client");
    JointRecorder recorder(client.node());
    // Declared last, so it ends first: no recorder callback may run once the recorder is gone.
    struct SpinStopper {
      TrajectoryClient& client;
      ~SpinStopper() { client.stopSpinning(); }
    } spin_stopper{client};
    ASSERT_TRUE(client.waitForServer(20s));
    ASSERT_TRUE(recorder.waitUntil([](const Samples& s) { return !s.empty(); }, 20s));

    const auto rows = trajectoryRows();
    const auto id = client.send(TrajectoryClient::goal(rows, kTimes));
    const auto result = client.result(id, 30s);
    ASSERT_TRUE(result.has_value()) << controller.output();
    EXPECT_EQ(result->code, rclcpp_action::ResultCode::SUCCEEDED);
    EXPECT_EQ(result->result->error_code, 102000000)
        << result->result->error_string << controller.output();

    // The result may be taken before joint samples published ahead of it: the arm ends at the
    // last point once the newest sample lies there.
    EXPECT_TRUE(recorder.waitUntil(
        [&rows](const Samples& s) { return !s.empty() && near(s.back(), rows.back(), 0.01); },
        10s))
        << "the arm did not come to the last point";

    // The status is published every 5 ms cycle; each point is passed at rest or slowly enough
    // that some sample lies close to it.
    const auto samples = recorder.samples();
    std::size_t next = 0;
    for (const auto& joints : samples) {
      if (next < rows.size() && near(joints, rows[next], 0.01)) ++next;
    }
    EXPECT_EQ(next, rows.size()) << "passed " << next << " points of " << rows.size();
  }
  rclcpp::shutdown();

  controller.signal(SIGINT);
  EXPECT_EQ(controller.waitForExit(10s), 0) << controller.output();
}

}  // namespace
