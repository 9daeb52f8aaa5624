// Blocking requests over ROS 2 that meet a stop while they wait, against the command node whose
// control loop is stepped by the node's own waits (each also takes a little real time, so that
// a stop sent over ROS 2 arrives while a request still waits).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <quillrun_protocol/msg/robot_info_level_zero.hpp>
#include <quillrun_protocol/srv/ctrl_tool.hpp>
#include <quillrun_protocol/srv/one_objective_joint.hpp>
#include <std_msgs/msg/bool.hpp>
#include <std_msgs/msg/string.hpp>
#include <string>
#include <thread>
#include <vector>

#include "abstract_cmd_interface.h"
#include "command_node_fixture.h"
#include "fake_ctrl_io.h"
#include "service_client.h"
#include "trajectory_client.h"
#include "trajectory_goal.h"

namespace {

using namespace std::chrono_literals;
using quillrun_protocol::msg::RobotInfoLevelZero;
using quillrun_protocol::srv::CtrlTool;
using quillrun_protocol::srv::OneObjectiveJoint;
using rclcpp_action::ResultCode;

::testing::Environment* const ros_environment =
    ::testing::AddGlobalTestEnvironment(new RosEnvironment);

constexpr auto kRealTimePerWait = 2ms;
constexpr auto kTimeout = 20s;

bool waitFor(const std::function<bool()>& pred) {
  const auto deadline = std::chrono::steady_clock::now() + kTimeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class RequestsOverRos : public CommandNodeFixture {
 protected:
  void SetUp() override {
    CommandNodeFixture::SetUp();
    rebuildNodeWithRealTimeWaits(kRealTimePerWait);
    gripper_ = std::make_shared<FakeCtrlIo>(1);
    robot_->getRobotPara().ctrl_io_map_[1].device = gripper_;
    enableMotors();
    client_ = std::make_unique<ServiceClient>("waiting_request_client");
    trajectory_ = std::make_unique<TrajectoryClient>("waiting_trajectory_client");
    stop_ = client_->node()->create_publisher<std_msgs::msg::String>("stop_topic", 1);
    recover_ = client_->node()->create_publisher<std_msgs::msg::Bool>("recover_topic", 1);
    robot_info_ =
        client_->node()->create_publisher<RobotInfoLevelZero>("/robot_info_level_zero", 10);
  }

  // From here on only the node's waits step the loop.
  void startServing() {
    serveNode();
    ASSERT_TRUE(trajectory_->waitForServer(kTimeout));
    ASSERT_TRUE(waitFor([this] {
      return stop_->get_subscription_count() > 0 && recover_->get_subscription_count() > 0 &&
             robot_info_->get_subscription_count() > 0;
    }));
  }

  void TearDown() override {
    stop_.reset();
    recover_.reset();
    robot_info_.reset();
    trajectory_.reset();
    client_.reset();
    CommandNodeFixture::TearDown();
  }

  std::future<std::shared_ptr<OneObjectiveJoint::Response>> callMovjService(double target,
                                                                            double scale) {
    auto request = std::make_shared<OneObjectiveJoint::Request>();
    request->data = joints(target);
    request->data_size = kAxes;
    request->velocity_scale = scale;
    request->acceleration_scale = scale;
    return std::async(std::launch::async, [this, request] {
      return client_->call<OneObjectiveJoint>("movj_service", request);
    });
  }

  std::future<std::shared_ptr<CtrlTool::Response>> callGripperClose() {
    auto request = std::make_shared<CtrlTool::Request>();
    request->data = {1, 1};
    request->data_size = 2;
    return std::async(std::launch::async, [this, request] {
      return client_->call<CtrlTool>("ctrl_tool_service", request);
    });
  }

  void publishStop() { stop_->publish(std_msgs::msg::String()); }
  void publishRecover() { recover_->publish(std_msgs::msg::Bool()); }
  void publishEmergencyStop() {
    RobotInfoLevelZero info;
    info.power = 48;
    info.emergency_stop = true;
    robot_info_->publish(info);
  }

  // The largest position target joint 1's motor was sent so far.
  double highestTargetSent() const {
    double highest = -1e9;
    for (const auto& c : motors_[0]->commands()) {
      if (c.op == FakeMotor::Op::kSetPosition || c.op == FakeMotor::Op::kSetPositionVelocity) {
        highest = std::max(highest, c.position);
      }
    }
    return highest;
  }

  std::shared_ptr<FakeCtrlIo> gripper_;
  std::unique_ptr<ServiceClient> client_;
  std::unique_ptr<TrajectoryClient> trajectory_;
  rclcpp::Publisher<std_msgs::msg::String>::SharedPtr stop_;
  rclcpp::Publisher<std_msgs::msg::Bool>::SharedPtr recover_;
  rclcpp::Publisher<RobotInfoLevelZero>::SharedPtr robot_info_;
};

// ---------------------------------------------------------------- a request waiting for the queue

enum class Request { kMovjService, kTrajectoryGoal, kToolService };

struct WaitingCase {
  const char* name;
  Request request;
  bool emergency_stop;  // else a stop request
};

void PrintTo(const WaitingCase& c, std::ostream* os) { *os << c.name; }

class WaitingRequest : public RequestsOverRos, public ::testing::WithParamInterface<WaitingCase> {};

// A slow move runs; the request waits behind it; the stop ends that move and empties the queue.
// The request then looks again and is refused: its command never starts.
TEST_P(WaitingRequest, StopDuringTheWaitRefusesItAndTheArmNeverGoesThere) {
  const WaitingCase& c = GetParam();
  constexpr double kSlowGoal = 0.5;  // at 1 % of full speed: far longer than the test
  node_->movjCallback(f64(withTail(joints(kSlowGoal), {0.01})));
  step();
  ASSERT_FALSE(interpolator_->isCmdQueueEmpty());
  clearMotorRecords();
  startServing();

  // The moves start from the slow move's goal, where they would be planned to go on.
  std::future<std::shared_ptr<OneObjectiveJoint::Response>> movj_answer;
  std::future<std::shared_ptr<CtrlTool::Response>> tool_answer;
  rclcpp_action::GoalUUID goal_id{};
  switch (c.request) {
    case Request::kMovjService:
      movj_answer = callMovjService(1.1, 0.5);
      break;
    case Request::kTrajectoryGoal:
      goal_id = trajectory_->send(TrajectoryClient::goal(
          {joints(kSlowGoal), joints(0.7), joints(0.9), joints(1.1)}, {0.0, 1.0, 2.0, 3.0}));
      break;
    case Request::kToolService:
      tool_answer = callGripperClose();
      break;
  }
  ASSERT_TRUE(waitFor([this] { return node_waits_.load() > 0; }));  // waiting for the queue
  if (c.emergency_stop) {
    publishEmergencyStop();
  } else {
    publishStop();
  }

  switch (c.request) {
    case Request::kMovjService: {
      ASSERT_EQ(movj_answer.wait_for(kTimeout), std::future_status::ready);
      const auto response = movj_answer.get();
      ASSERT_TRUE(response);
      EXPECT_EQ(response->result, -1);
      EXPECT_EQ(response->message, "movj cmd refuse.");
      break;
    }
    case Request::kTrajectoryGoal: {
      const auto result = trajectory_->result(goal_id, kTimeout);
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(result->code, ResultCode::ABORTED);
      EXPECT_EQ(result->result->error_code, trajectory_result::kStopped);
      EXPECT_EQ(result->result->error_string, "");
      break;
    }
    case Request::kToolService: {
      ASSERT_EQ(tool_answer.wait_for(kTimeout), std::future_status::ready);
      const auto response = tool_answer.get();
      ASSERT_TRUE(response);
      EXPECT_EQ(response->result, -1);
      EXPECT_EQ(response->message, "");
      EXPECT_TRUE(gripper_->commands().empty());
      break;
    }
  }
  EXPECT_TRUE(interpolator_->isCmdQueueEmpty());
  EXPECT_LT(highestTargetSent(), 0.1);
  EXPECT_LT(actualJoints()[0], 0.1);
}

// A tool request is taken at ERROR, so only the emergency stop refuses it after its wait.
INSTANTIATE_TEST_SUITE_P(
    Table, WaitingRequest,
    ::testing::Values(
        WaitingCase{"MovjServiceMeetsEmergencyStop", Request::kMovjService, true},
        WaitingCase{"MovjServiceMeetsStop", Request::kMovjService, false},
        WaitingCase{"TrajectoryGoalMeetsEmergencyStop", Request::kTrajectoryGoal, true},
        WaitingCase{"TrajectoryGoalMeetsStop", Request::kTrajectoryGoal, false},
        WaitingCase{"ToolServiceMeetsEmergencyStop", Request::kToolService, true}),
    [](const ::testing::TestParamInfo<WaitingCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- a recover that gives up

// A stop from full speed brakes for about 2.9 s, longer than a recover waits.
class SlowBraking : public RequestsOverRos {
 protected:
  std::string paraFile() const override {
    return std::string(ARM_SOURCE_DIR) + "/tests/command_node/slow_braking_6axis.yaml";
  }

  // Sends a recover and waits until its handler runs, so a request sent next waits behind it.
  void recoverStarted() {
    publishRecover();
    ASSERT_TRUE(waitFor([] { return StatusLogger::instance()->recover_flag_.load(); }));
  }

  std::shared_ptr<OneObjectiveJoint::Response> movjService(double target, double scale) {
    auto answer = callMovjService(target, scale);
    if (answer.wait_for(kTimeout) != std::future_status::ready) return nullptr;
    return answer.get();
  }
};

TEST_F(SlowBraking, RecoverThatTimesOutLeavesErrorAndALaterOneRestoresMovesAndStops) {
  node_->movjCallback(f64(withTail(joints(2.5), {1.0})));
  ASSERT_TRUE(stepUntil([this] { return actualJoints()[0] >= 0.5; }));  // at full speed
  node_->stopCallback(std_msgs::msg::String());
  step();
  ASSERT_EQ(interpolator_->getStopFlag(), 1);
  startServing();

  // The braking outlasts the recover: the status stays ERROR, the stop flags stay set, and a
  // move is refused rather than admitted.
  recoverStarted();
  auto refused = movjService(1.5, 0.5);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->result, -1);
  EXPECT_EQ(ROBOTSTATUS(), RobotStatus::ERROR);
  EXPECT_EQ(interpolator_->getStopFlag(), 1);
  EXPECT_TRUE(interpolator_->getStopMoveFlag());
  EXPECT_FALSE(interpolator_->isCmdQueueEmpty());  // only the move being braked

  // The next recover outlives the braking and succeeds; moves run again.
  recoverStarted();
  auto moved = movjService(1.5, 0.5);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->result, 0);
  EXPECT_LT(ROBOTSTATUS(), RobotStatus::ERROR);
  EXPECT_NEAR(actualJoints()[0], 1.5, 0.01);

  // And a stop is taken again: it fails the next move short of its goal.
  auto stopped = callMovjService(0.5, 0.1);
  ASSERT_TRUE(waitFor([this] { return interpolator_->getCurCmdState() == CMD_EXE_RUNNING; }));
  publishStop();
  ASSERT_EQ(stopped.wait_for(kTimeout), std::future_status::ready);
  const auto response = stopped.get();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->result, -2);
  EXPECT_EQ(response->message, "movj cmd failed.");
  EXPECT_GT(actualJoints()[0], 0.6);
}

}  // namespace
