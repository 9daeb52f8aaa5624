#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <geometry_msgs/msg/twist.hpp>
#include <quillrun_protocol/msg/robot_info_level_zero.hpp>
#include <rosidl_typesupport_introspection_cpp/message_type_support_decl.hpp>
#include <sensor_msgs/msg/joint_state.hpp>
#include <std_msgs/msg/bool.hpp>
#include <std_msgs/msg/float64_multi_array.hpp>
#include <std_msgs/msg/int32.hpp>
#include <std_msgs/msg/int32_multi_array.hpp>
#include <std_msgs/msg/string.hpp>

#include <rclcpp/subscription_base.hpp>

#include "command_node_fixture.h"
#include "service_answer.h"

namespace {

::testing::Environment* const ros_environment =
    ::testing::AddGlobalTestEnvironment(new RosEnvironment);

using Frame = CommandNodeFixture;

TEST_F(Frame, ConstructionQueuesTheMotorEnableCommandThenLogsInit) {
  EXPECT_EQ(interpolator_->getCmdQueueCount(), 1u);
  EXPECT_EQ(interpolator_->getLastQueuedCmdType(), 3);  // motor command
  const int serve_on = log_->indexOf("RobotCmdRosTwoWrapper::serveOnCallback -- data: true      ");
  const int init = log_->indexOf("---robot_cmd_processor node init. ---");
  ASSERT_GE(serve_on, 0);
  EXPECT_GT(init, serve_on);

  enableMotors();
  for (const auto& motor : motors_) EXPECT_TRUE(motor->enabled());
}

std::vector<std::string> subscriptionTopics(const rclcpp::CallbackGroup::SharedPtr& group) {
  std::vector<std::string> topics;
  for (const auto& executable : group->live_executables()) {
    if (auto sub = std::dynamic_pointer_cast<rclcpp::SubscriptionBase>(executable)) {
      topics.emplace_back(sub->get_topic_name());
    }
  }
  return topics;
}

TEST_F(Frame, NodeNameAndSubscriptionsInTheirGroups) {
  EXPECT_STREQ(node_->get_name(), "robot_cmd_processor");
  EXPECT_STREQ(node_->get_namespace(), "/");

  // Stop requests, the level-zero info and simulator joint states have a mutually exclusive
  // group of their own, so they are served while a default-group handler waits.
  const auto own = node_->ownCallbackGroup();
  ASSERT_TRUE(own);
  EXPECT_EQ(own->type(), rclcpp::CallbackGroupType::MutuallyExclusive);
  EXPECT_TRUE(own->automatically_add_to_executor_with_node());
  EXPECT_EQ(subscriptionTopics(own),
            (std::vector<std::string>{"/stop_topic", "/robot_info_level_zero",
                                      "/isaac_joint_states"}));

  const auto standard = node_->get_default_callback_group();
  EXPECT_EQ(standard->type(), rclcpp::CallbackGroupType::MutuallyExclusive);
  EXPECT_EQ(subscriptionTopics(standard),
            (std::vector<std::string>{"/edge_clean_topic", "/recover_topic", "/set_home_topic",
                                      "/serve_on_topic", "/joint_enable_topic",
                                      "/joint_sethome_topic", "/robot_setworkmode_topic",
                                      "/joint_direct_topic", "/movj_topic", "/movj_s_topic",
                                      "/movj_s_pose_topic", "/movj_to_pose_topic", "/movL_topic",
                                      "/movj_vel_topic", "/teleop_space_exchange_topic",
                                      "/teleop_mov_topic", "/ctrl_io_topic",
                                      "/collision_enable_topic", "/drag_teaching_enable_topic",
                                      "/FPHybrid_enable_topic", "/Graspflex_enable_topic",
                                      "/set_collision_sensitivity_topic",
                                      "/isaacsim_enable_topic"}));
}

// Every subscription with the history depth and message type a peer relies on.
TEST_F(Frame, SubscriptionsKeepTheirDepthsAndTypes) {
  using rosidl_typesupport_introspection_cpp::get_message_type_support_handle;
  const auto* f64ma = get_message_type_support_handle<std_msgs::msg::Float64MultiArray>();
  const auto* i32ma = get_message_type_support_handle<std_msgs::msg::Int32MultiArray>();
  const auto* str = get_message_type_support_handle<std_msgs::msg::String>();
  const auto* boolean = get_message_type_support_handle<std_msgs::msg::Bool>();
  const auto* int32 = get_message_type_support_handle<std_msgs::msg::Int32>();
  const auto* twist = get_message_type_support_handle<geometry_msgs::msg::Twist>();
  const auto* info =
      get_message_type_support_handle<quillrun_protocol::msg::RobotInfoLevelZero>();
  const auto* joint_state = get_message_type_support_handle<sensor_msgs::msg::JointState>();
  struct Expected {
    std::size_t depth;
    const rosidl_message_type_support_t* type;
  };
  const std::map<std::string, Expected> expected = {
      {"/edge_clean_topic", {10, f64ma}},
      {"/stop_topic", {1, str}},
      {"/recover_topic", {1, boolean}},
      {"/set_home_topic", {10, str}},
      {"/serve_on_topic", {1, boolean}},
      {"/joint_enable_topic", {1, i32ma}},
      {"/joint_sethome_topic", {1, i32ma}},
      {"/robot_setworkmode_topic", {1, int32}},
      {"/joint_direct_topic", {10, f64ma}},
      {"/movj_topic", {10, f64ma}},
      {"/movj_s_topic", {10, f64ma}},
      {"/movj_s_pose_topic", {10, f64ma}},
      {"/movj_to_pose_topic", {10, f64ma}},
      {"/movL_topic", {10, f64ma}},
      {"/movj_vel_topic", {10, f64ma}},
      {"/teleop_space_exchange_topic", {1, boolean}},
      {"/teleop_mov_topic", {10, twist}},
      {"/ctrl_io_topic", {1, i32ma}},
      {"/collision_enable_topic", {1, boolean}},
      {"/drag_teaching_enable_topic", {1, boolean}},
      {"/FPHybrid_enable_topic", {1, boolean}},
      {"/Graspflex_enable_topic", {1, boolean}},
      {"/set_collision_sensitivity_topic", {10, f64ma}},
      {"/robot_info_level_zero", {10, info}},
      {"/isaacsim_enable_topic", {1, boolean}},
      {"/isaac_joint_states", {1, joint_state}},
  };
  std::size_t seen = 0;
  for (const auto& group : {node_->get_default_callback_group(), node_->ownCallbackGroup()}) {
    for (const auto& executable : group->live_executables()) {
      auto sub = std::dynamic_pointer_cast<rclcpp::SubscriptionBase>(executable);
      if (!sub) continue;
      SCOPED_TRACE(sub->get_topic_name());
      const auto it = expected.find(sub->get_topic_name());
      ASSERT_NE(it, expected.end());
      EXPECT_EQ(sub->get_actual_qos().depth(), it->second.depth);
      EXPECT_EQ(&sub->get_message_type_support_handle(), it->second.type);
      ++seen;
    }
  }
  EXPECT_EQ(seen, expected.size());
}

// One handler with all four checks; each row leaves exactly one reason to refuse first.
struct AdmissionCase {
  const char* name;
  bool emergency_stop;
  bool error_status;
  bool wrong_mode;
  bool queue_busy;
  const char* expected_log;     // LOG line of the refusal, or null
  bool expect_status_record;    // the S3 refusal record
  bool expect_motors_touched;
};
// Test listings show the case by name.
void PrintTo(const AdmissionCase& c, std::ostream* os) { *os << c.name; }

class Admission : public CommandNodeFixture,
                  public ::testing::WithParamInterface<AdmissionCase> {};

TEST_P(Admission, ChecksRunInOrderAndARefusalChangesNothing) {
  const AdmissionCase& c = GetParam();
  enableMotors();
  if (c.queue_busy) node_->movjCallback(f64(withTail(joints(0.1), {0.5})));
  if (c.wrong_mode) robot_->setWorkMode(VELOCITYMODE);
  if (c.error_status) raiseRobotStatus(RobotStatus::ERROR);
  if (c.emergency_stop) emergencyStop(true);
  const std::size_t queued = interpolator_->getCmdQueueCount();
  clearMotorRecords();
  log_->clear();

  node_->jointEnableCallback(i32({1, 0, 0, 0, 0, 1}));

  if (c.expected_log != nullptr) {
    EXPECT_TRUE(log_->contains(c.expected_log)) << c.expected_log;
  }
  EXPECT_EQ(statusMessage() == "ROBOTSTATUS()>=RobotStatus::ERROR!\n", c.expect_status_record);
  EXPECT_EQ(fakeMotorCalls(FakeMotor::Op::kSetEnable) > 0, c.expect_motors_touched);
  EXPECT_EQ(interpolator_->getCmdQueueCount(), queued);
  // A refusal logs its own reason only.
  const std::vector<std::string> reasons = {
      "Emergency stop mode, command rejected.",
      "Robot work mode is not NORMALMODE, cannot respond JointEnable cmd.",
      "Robot cmd queue is not empty, cannot respond JointEnable cmd."};
  for (const auto& reason : reasons) {
    if (c.expected_log == nullptr || reason != c.expected_log) {
      EXPECT_FALSE(log_->contains(reason)) << reason;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Admission,
    ::testing::Values(
        AdmissionCase{"EmergencyStopFirst", true, true, true, true,
                      "Emergency stop mode, command rejected.", false, false},
        AdmissionCase{"StatusBeforeMode", false, true, true, true, nullptr, true, false},
        AdmissionCase{"ModeBeforeQueue", false, false, true, true,
                      "Robot work mode is not NORMALMODE, cannot respond JointEnable cmd.", false,
                      false},
        AdmissionCase{"QueueLast", false, false, false, true,
                      "Robot cmd queue is not empty, cannot respond JointEnable cmd.", false,
                      false},
        AdmissionCase{"AllClear", false, false, false, false, "Joint_Enable_Cmd is successed.",
                      false, true}),
    [](const ::testing::TestParamInfo<AdmissionCase>& info) { return info.param.name; });

TEST_F(Frame, JointMoveRefusalsQueueNothing) {
  enableMotors();
  const auto move = f64(withTail(joints(0.1), {0.5}));

  emergencyStop(true);
  node_->movjCallback(move);
  EXPECT_TRUE(interpolator_->isCmdQueueEmpty());
  emergencyStop(false);

  raiseRobotStatus(RobotStatus::ERROR);
  node_->movjCallback(move);
  EXPECT_EQ(statusMessage(), "ROBOTSTATUS()>=RobotStatus::ERROR, movj erro!\n");
  EXPECT_TRUE(interpolator_->isCmdQueueEmpty());
  lowerRobotStatus();

  robot_->setWorkMode(VELOCITYMODE);
  log_->clear();
  node_->movjCallback(move);
  EXPECT_TRUE(log_->contains("Robot work mode is not NORMALMODE, cannot respond movJ cmd."));
  EXPECT_TRUE(interpolator_->isCmdQueueEmpty());
}

// A service handler that threw, or returned without filling its response, still gets its request
// one answer that reads as a failure, never the defaults (result 0, success).
enum class HandlerEnds { kAnswers, kForgets, kThrows };

struct GuardCase {
  const char* name;
  HandlerEnds ends;
  int result;
  const char* message;
  bool logged;
};
// Test listings show the case by name.
void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

class ServiceGuard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(ServiceGuard, EveryRequestIsAnsweredOnceAsWhatHappened) {
  using Service = quillrun_protocol::srv::OneObjectiveJoint;
  const GuardCase& c = GetParam();
  auto log = LogCapture::attach();
  log->clear();
  constexpr int kUnanswered = -99;
  const auto bound = answeredOnce<Service>(
      "movj_service",
      [&c](const std::shared_ptr<Service::Request>, std::shared_ptr<Service::Response> response) {
        if (c.ends == HandlerEnds::kThrows) {
          response->result = 0;
          throw std::length_error("vector");
        }
        if (c.ends == HandlerEnds::kAnswers) {
          response->result = 0;
          response->message = "movj cmd success.";
        }
      },
      [](Service::Response& response) { response.result = kUnanswered; },
      [](const Service::Response& response) { return response.result == kUnanswered; },
      [](Service::Response& response) {
        response.result = -2;
        response.message = "movj cmd failed.";
      });

  auto response = std::make_shared<Service::Response>();
  bound(std::make_shared<Service::Request>(), response);

  EXPECT_EQ(response->result, c.result);
  EXPECT_EQ(response->message, c.message);
  EXPECT_EQ(log->contains("movj_service request"), c.logged);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServiceGuard,
    ::testing::Values(GuardCase{"Answers", HandlerEnds::kAnswers, 0, "movj cmd success.", false},
                      GuardCase{"Forgets", HandlerEnds::kForgets, -2, "movj cmd failed.", true},
                      GuardCase{"Throws", HandlerEnds::kThrows, -2, "movj cmd failed.", true}),
    [](const ::testing::TestParamInfo<GuardCase>& info) { return info.param.name; });

}  // namespace
