// The trajectory action over ROS 2: an action client in this process against the command node,
// whose control loop is stepped by the node's own waits. Each wait also takes a little real time,
// so requests over ROS 2 meet a goal while it still runs.

#include <action_msgs/srv/cancel_goal.hpp>
#include <chrono>
#include <memory>
#include <ostream>
#include <std_msgs/msg/bool.hpp>
#include <std_msgs/msg/string.hpp>
#include <string>
#include <thread>
#include <vector>

#include "arrival_clock.h"
#include "command_node_fixture.h"
#include "request_arrival.h"
#include "trajectory_client.h"
#include "trajectory_goal.h"

namespace {

using namespace std::chrono_literals;
using rclcpp_action::ResultCode;
using Rows = std::vector<std::vector<double>>;
namespace code = trajectory_result;

::testing::Environment* const ros_environment =
    ::testing::AddGlobalTestEnvironment(new RosEnvironment);

constexpr auto kRealTimePerWait = 2ms;
constexpr auto kTimeout = 20s;

std::vector<double> row(double value) { return std::vector<double>(6, value); }

const Rows kFourPoints = {row(0.0), row(0.1), row(0.2), row(0.3)};
const std::vector<double> kFourTimes = {0.0, 1.0, 2.0, 3.0};

class TrajectoryOverRos : public CommandNodeFixture {
 protected:
  void SetUp() override {
    CommandNodeFixture::SetUp();
    rebuildNodeWithRealTimeWaits(kRealTimePerWait);
    enableMotors();
    client_ = std::make_unique<TrajectoryClient>();
    stop_ = client_->node()->create_publisher<std_msgs::msg::String>("stop_topic", 1);
  }

  // Only from here on the executor steps the loop; set the arm's state up before.
  void startServing() {
    serveNode();
    ASSERT_TRUE(client_->waitForServer(kTimeout));
  }

  void TearDown() override {
    stop_.reset();
    client_.reset();
    CommandNodeFixture::TearDown();
  }

  bool stopSubscribed() {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (stop_->get_subscription_count() == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  std::unique_ptr<TrajectoryClient> client_;
  rclcpp::Publisher<std_msgs::msg::String>::SharedPtr stop_;
};

TEST_F(TrajectoryOverRos, FourPointsSucceedWithRisingFeedback) {
  startServing();
  const auto id = client_->send(TrajectoryClient::goal(kFourPoints, kFourTimes));

  const auto result = client_->result(id, kTimeout);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->code, ResultCode::SUCCEEDED);
  EXPECT_EQ(result->result->error_code, code::kSucceeded);
  EXPECT_EQ(result->result->error_string, "Goal Succeeded\n");

  // Feedback travels on its own topic: give the last ones a moment to arrive.
  client_->waitForFeedback(id, 3, 2s);
  const std::vector<int> indices = client_->feedback(id);
  ASSERT_FALSE(indices.empty());
  EXPECT_EQ(indices.back(), 3);
  for (std::size_t i = 1; i < indices.size(); ++i) EXPECT_LE(indices[i - 1], indices[i]);
  for (double joint : actualJoints()) EXPECT_NEAR(joint, 0.3, 0.01);
}

struct RosRefusal {
  const char* name;
  Rows positions;
  std::vector<double> times;
  bool stop_first;
  bool error_status;
  int error_code;
};

// Test names and failure messages show the case name, not its bytes.
void PrintTo(const RosRefusal& c, std::ostream* os) { *os << c.name; }

class TrajectoryRefusalOverRos : public TrajectoryOverRos,
                                 public ::testing::WithParamInterface<RosRefusal> {};

TEST_P(TrajectoryRefusalOverRos, AbortedWithCodeAndEmptyText) {
  const RosRefusal& c = GetParam();
  if (c.stop_first) {
    node_->stopCallback(std_msgs::msg::String());
    step(2);
  }
  if (c.error_status) raiseRobotStatus(RobotStatus::ERROR);
  startServing();

  const auto id = client_->send(TrajectoryClient::goal(c.positions, c.times));

  const auto result = client_->result(id, kTimeout);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->code, ResultCode::ABORTED);
  EXPECT_EQ(result->result->error_code, c.error_code);
  EXPECT_EQ(result->result->error_string, "");
  EXPECT_TRUE(interpolator_->isCmdQueueEmpty());
}

Rows withValue(Rows rows, std::size_t point, std::size_t axis, double value) {
  rows[point][axis] = value;
  return rows;
}

Rows withShortPoint(Rows rows, std::size_t point) {
  rows[point].resize(3);
  return rows;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TrajectoryRefusalOverRos,
    ::testing::Values(
        RosRefusal{"ThreePoints",
                   {row(0.0), row(0.1), row(0.2)},
                   {0.0, 1.0, 2.0},
                   false,
                   false,
                   code::kTooFewPoints},
        RosRefusal{"ThirdJointOfSecondPointOverMax", withValue(kFourPoints, 1, 2, 3.5), kFourTimes,
                   false, false, code::kPointOutOfRange},
        RosRefusal{"ShortPoint", withShortPoint(kFourPoints, 1), kFourTimes, false, false,
                   code::kPointOutOfRange},
        RosRefusal{"FallingTimes",
                   kFourPoints,
                   {0.0, 2.0, 1.0, 3.0},
                   false,
                   false,
                   code::kPointOutOfRange},
        RosRefusal{"ErrorAfterStopRequest", kFourPoints, kFourTimes, true, false, code::kStopped},
        RosRefusal{"ErrorWithoutStop", kFourPoints, kFourTimes, false, true, code::kFailed}),
    [](const ::testing::TestParamInfo<RosRefusal>& info) { return std::string(info.param.name); });

// The stop request is served on the node's own group while the goal holds the default one.
TEST_F(TrajectoryOverRos, StopRequestDuringTheMotionFailsIt) {
  startServing();
  ASSERT_TRUE(stopSubscribed());
  const auto id = client_->send(TrajectoryClient::goal(kFourPoints, {0.0, 4.0, 8.0, 12.0}));
  ASSERT_TRUE(client_->waitForFeedback(id, 0, kTimeout));
  stop_->publish(std_msgs::msg::String());

  const auto result = client_->result(id, kTimeout);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->code, ResultCode::ABORTED);
  EXPECT_EQ(result->result->error_code, code::kStopped);
  EXPECT_EQ(result->result->error_string, "move failed\n");
  EXPECT_LT(actualJoints()[0], 0.3);
}

// A goal waits behind a queued move; a stop that arrived after the goal, and a recover sent after
// the stop, are handled while it waits. The goal is refused as the stop found it, and the client
// is told so: aborted with the stop's code, not left to read an ended goal as canceled.
TEST_F(TrajectoryOverRos, StopAfterTheGoalWhileItWaitsAbortsIt) {
  node_->movjCallback(f64(withTail(joints(0.5), {0.2})));
  ASSERT_FALSE(interpolator_->isCmdQueueEmpty());
  // The first cycle after serving is stepped by the goal's wait for the queue.
  bool played = false;
  after_cycle_ = [this, &played] {
    if (played) return;
    played = true;
    {
      RequestArrival::Scope stop_arrival(arrivalClockNowNs());
      node_->stopCallback(std_msgs::msg::String());
    }
    RequestArrival::Scope recover_arrival(arrivalClockNowNs());
    node_->recoverCallback(std_msgs::msg::Bool());
  };
  startServing();
  log_->clear();

  const auto id = client_->send(TrajectoryClient::goal(kFourPoints, kFourTimes));

  const auto result = client_->result(id, kTimeout);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(played);
  EXPECT_TRUE(log_->contains("A stop came after the cmd was checked, command rejected."));
  EXPECT_EQ(result->code, ResultCode::ABORTED);
  EXPECT_EQ(result->result->error_code, code::kStopped);
  EXPECT_EQ(result->result->error_string, "");
  EXPECT_TRUE(interpolator_->isCmdQueueEmpty());
}

// The cancel request waits behind the goal; by then the goal has ended, so the answer is that it
// has terminated and the result is the one the motion gave.
TEST_F(TrajectoryOverRos, CancelDuringTheMotionLeavesTheResult) {
  startServing();
  const auto id = client_->send(TrajectoryClient::goal(kFourPoints, kFourTimes));
  ASSERT_TRUE(client_->waitForFeedback(id, 0, kTimeout));

  EXPECT_EQ(client_->cancel(id, kTimeout),
            action_msgs::srv::CancelGoal::Response::ERROR_GOAL_TERMINATED);

  const auto result = client_->result(id, kTimeout);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->code, ResultCode::SUCCEEDED);
  EXPECT_EQ(result->result->error_code, code::kSucceeded);
  EXPECT_EQ(result->result->error_string, "Goal Succeeded\n");
}

TEST_F(TrajectoryOverRos, SecondGoalWaitsForTheFirst) {
  startServing();
  log_->clear();
  const auto first = client_->send(TrajectoryClient::goal(kFourPoints, kFourTimes));
  ASSERT_TRUE(client_->waitForFeedback(first, 0, kTimeout));
  const Rows back = {row(0.3), row(0.2), row(0.1), row(0.0)};
  const auto second = client_->send(TrajectoryClient::goal(back, kFourTimes));

  // Accepting the second goal is itself held back until the first has ended.
  ASSERT_TRUE(client_->accepted(second, kTimeout));
  EXPECT_GE(log_->count("Goal Succeeded"), 1);

  const auto first_result = client_->result(first, kTimeout);
  const auto second_result = client_->result(second, kTimeout);
  ASSERT_TRUE(first_result.has_value());
  ASSERT_TRUE(second_result.has_value());
  EXPECT_EQ(first_result->code, ResultCode::SUCCEEDED);
  EXPECT_EQ(second_result->code, ResultCode::SUCCEEDED);
  EXPECT_EQ(first_result->result->error_code, code::kSucceeded);
  EXPECT_EQ(second_result->result->error_code, code::kSucceeded);
  for (double joint : actualJoints()) EXPECT_NEAR(joint, 0.0, 0.01);
}

}  // namespace
