// Replies that cannot go out at once (a reply reader not matched yet, a client that left) must
// not hold an executor thread or the callback group of the service. Each test measures against
// a reply given up after the hold time: the other callbacks of the group must run before it.
#include <gtest/gtest.h>

#include <quillrun_protocol/action/follow_joint_trajectory.hpp>
#include <quillrun_protocol/srv/one_objective_joint.hpp>
#include <rclcpp/rclcpp.hpp>
#include <rclcpp_action/rclcpp_action.hpp>
#include <ros2_transport/message_codec.hpp>
#include <ros2_transport/topic_reader.hpp>
#include <ros2_transport/topic_writer.hpp>
#include <rosidl_typesupport_introspection_cpp/message_type_support_decl.hpp>
#include <std_msgs/msg/int32.hpp>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "ros2_test_env.hpp"
#include "stderr_capture.hpp"
#include "spinning_thread.h"

namespace {

using namespace std::chrono_literals;
using quillrun_protocol::srv::OneObjectiveJoint;
using Int32 = std_msgs::msg::Int32;

std::string given_up(const std::string& service) {
  return "failed to send response to " + service + " (timeout): client will not receive response";
}

template <typename MessageT>
std::shared_ptr<const ros2_transport::MessageCodec> codec() {
  return std::make_shared<ros2_transport::MessageCodec>(
      rosidl_typesupport_introspection_cpp::get_message_type_support_handle<MessageT>());
}

class ReplyWait : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* argv[] = {"reply_wait_test"};
    rclcpp::init(1, argv, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
    node_ = std::make_shared<rclcpp::Node>("reply_wait_server");
  }
  void TearDown() override {
    stop_spinning();
    executor_.reset();
    node_.reset();
    rclcpp::shutdown();
  }
  // Before the test's own objects go: callbacks use them.
  void stop_spinning() {
    spinner_.reset();
  }
  void spin(std::shared_ptr<rclcpp::Executor> executor) {
    executor_ = std::move(executor);
    executor_->add_node(node_);
    spinner_.emplace(*executor_);
  }
  // A subscription in `group` that notes what had been logged when it ran, and a publisher to
  // poke it with.
  void add_poke(rclcpp::CallbackGroup::SharedPtr group) {
    rclcpp::SubscriptionOptions options;
    options.callback_group = group;
    poke_ = node_->create_subscription<Int32>(
        "poke", 10,
        [this](const Int32&) {
          std::lock_guard<std::mutex> lock(poke_mutex_);
          log_at_poke_ = log_.text();
          poke_ran_ = true;
        },
        options);
    poker_ = node_->create_publisher<Int32>("poke", 10);
    ASSERT_TRUE(ros2_test::wait_until([&] { return poker_->get_subscription_count() == 1; }));
  }
  size_t given_up_before_poke(const std::string& service) {
    std::lock_guard<std::mutex> lock(poke_mutex_);
    return ros2_test::occurrences(log_at_poke_, given_up(service));
  }

  ros2_test::StderrCapture log_;
  std::shared_ptr<rclcpp::Node> node_;
  std::shared_ptr<rclcpp::Executor> executor_;
  std::optional<SpinningThread> spinner_;
  rclcpp::Subscription<Int32>::SharedPtr poke_;
  rclcpp::Publisher<Int32>::SharedPtr poker_;
  std::mutex poke_mutex_;
  std::string log_at_poke_;
  std::atomic<bool> poke_ran_{false};
};

// Requests naming reply readers that never appear, served by a single thread: another callback
// runs before any reply is given up for its time, and each is given up with the warning. A
// client holds at most ten replies: beyond that its oldest go at once.
TEST_F(ReplyWait, RepliesToReadersThatNeverAppearHoldNoThread) {
  struct Case {
    const char* service;
    int requests;
    size_t given_up_at_once;
  };
  const Case cases[] = {{"ghost", 3, 0}, {"crowd", 15, 5}};
  std::atomic<int> served{0};
  std::vector<rclcpp::Service<OneObjectiveJoint>::SharedPtr> services;
  for (const auto& c : cases) {
    services.push_back(node_->create_service<OneObjectiveJoint>(
        c.service, [&](const std::shared_ptr<OneObjectiveJoint::Request>,
                       std::shared_ptr<OneObjectiveJoint::Response> response) {
          response->result = 1;
          ++served;
        }));
  }
  add_poke(nullptr);
  spin(std::make_shared<rclcpp::executors::SingleThreadedExecutor>());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    const std::string service = std::string("/") + c.service;
    served = 0;
    poke_ran_ = false;
    ros2_test::ChildProcess client({REPLY_WAIT_CLIENT_PATH, "ghost", c.service, std::to_string(c.requests)});
    ASSERT_TRUE(client.started());
    // The client's first request names no reader.
    ASSERT_TRUE(ros2_test::wait_until([&] { return served == 1 + c.requests; }, 20s));
    poker_->publish(Int32());
    ASSERT_TRUE(ros2_test::wait_until([&] { return poke_ran_.load(); }));
    EXPECT_EQ(given_up_before_poke(service), c.given_up_at_once);
    EXPECT_TRUE(ros2_test::wait_until(
        [&] { return log_.count(given_up(service)) == static_cast<size_t>(c.requests); }));
    EXPECT_EQ(client.stop(SIGTERM), 0);
  }
  stop_spinning();
}

// A client that leaves while its request is being served: its reply is given up as soon as the
// departure is known, before a reply held at about the same time for a reader that never
// appears (served by another group), and the service's group is free at once.
TEST_F(ReplyWait, AClientThatLeavesMidCallIsGivenUpAtOnce) {
  auto calls = node_->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
  auto reference = node_->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
  ros2_test::ChildProcess leaver({REPLY_WAIT_CLIENT_PATH, "vanish", "leaver"});
  ros2_test::ChildProcess ghost({REPLY_WAIT_CLIENT_PATH, "ghost", "ghost", "0"});
  ASSERT_TRUE(leaver.started());
  ASSERT_TRUE(ghost.started());
  std::atomic<int> ghost_served{0};  // its first request names no reader
  auto ghost_service = node_->create_service<OneObjectiveJoint>(
      "ghost",
      [&](const std::shared_ptr<OneObjectiveJoint::Request>, std::shared_ptr<OneObjectiveJoint::Response>) {
        ++ghost_served;
      },
      rmw_qos_profile_services_default, reference);
  std::atomic<int> leaver_exit{-2};
  auto leaver_service = node_->create_service<OneObjectiveJoint>(
      "leaver",
      [&](const std::shared_ptr<OneObjectiveJoint::Request>, std::shared_ptr<OneObjectiveJoint::Response>) {
        leaver_exit = leaver.stop(SIGTERM);  // it withdraws its endpoints as it goes
        ros2_test::wait_until([&] { return ghost_served == 1; }, 20s);  // it is ready for the signal
        ghost.signal(SIGUSR1);
        ros2_test::wait_until([&] { return ghost_served == 2; });
        poker_->publish(Int32());
      },
      rmw_qos_profile_services_default, calls);
  add_poke(calls);
  spin(std::make_shared<rclcpp::executors::MultiThreadedExecutor>(rclcpp::ExecutorOptions(), 3));

  ASSERT_TRUE(ros2_test::wait_until([&] { return log_.count(given_up("/ghost")) >= 1; }, 30s))
      << "leaver exit " << leaver_exit << ", ghost served " << ghost_served << ", log:\n" << log_.text();
  EXPECT_EQ(leaver_exit.load(), 0);
  EXPECT_TRUE(poke_ran_.load());
  EXPECT_EQ(given_up_before_poke("/ghost"), 0u);
  const std::string text = log_.text();
  const size_t leaver_given_up = text.find(given_up("/leaver"));
  ASSERT_NE(leaver_given_up, std::string::npos);
  EXPECT_LT(leaver_given_up, text.find(given_up("/ghost")));
  EXPECT_EQ(ghost.stop(SIGTERM), 0);
  stop_spinning();
}

// A goal ended from a user thread while its result is asked for by a reader that never appears
// and by one that is there: the server sends after releasing its lock, so executor threads
// looking at it do not wait and an unrelated node's timer goes on firing; the client sees the
// final status before the result.
TEST_F(ReplyWait, AGoalEndingWithAResultReplyPendingStopsNoExecutorThread) {
  using Action = quillrun_protocol::action::FollowJointTrajectory;
  using GoalHandle = rclcpp_action::ServerGoalHandle<Action>;
  std::promise<std::shared_ptr<GoalHandle>> accepted;
  auto server = rclcpp_action::create_server<Action>(
      node_, "follow",
      [](const rclcpp_action::GoalUUID&, std::shared_ptr<const Action::Goal>) {
        return rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
      },
      [](std::shared_ptr<GoalHandle>) { return rclcpp_action::CancelResponse::ACCEPT; },
      [&](std::shared_ptr<GoalHandle> handle) { accepted.set_value(handle); });
  auto ticker = std::make_shared<rclcpp::Node>("ticker");
  std::atomic<bool> ending{false};
  std::atomic<int> ticks_while_held{0};
  auto timer = ticker->create_wall_timer(10ms, [&] {
    if (ending && log_.count(given_up("/follow/_action/get_result")) == 0) ++ticks_while_held;
  });
  auto client_node = std::make_shared<rclcpp::Node>("follow_client");
  auto client = rclcpp_action::create_client<Action>(client_node, "follow");
  auto executor = std::make_shared<rclcpp::executors::MultiThreadedExecutor>(rclcpp::ExecutorOptions(), 4);
  executor->add_node(ticker);
  executor->add_node(client_node);
  spin(executor);
  ASSERT_TRUE(client->wait_for_action_server(10s));
  auto [goal_id, goal_accepted] = client->async_send_goal(Action::Goal());
  auto handle_future = accepted.get_future();
  ASSERT_EQ(handle_future.wait_for(10s), std::future_status::ready);
  auto handle = handle_future.get();

  // What a client sees, in order, once the goal starts ending.
  std::mutex seen_mutex;
  std::vector<std::string> seen;
  auto note = [&](const char* what) {
    if (!ending) return;
    std::lock_guard<std::mutex> lock(seen_mutex);
    seen.push_back(what);
  };
  auto participant = rclcpp::contexts::get_global_default_context()->participant();
  using GetResult = Action::Impl::GetResultService;
  // The status reader's wake-up runs inside the server's publish (same-process delivery): there
  // an executor's look at the server's deadlines must not wait for the send to end.
  std::thread scan;
  std::promise<void> scanned;
  std::atomic<bool> scan_waited{false};
  auto probe = [&] {
    if (!ending || scan.joinable()) return;
    scan = std::thread([&] {
      server->next_deadline();
      scanned.set_value();
    });
    scan_waited = scanned.get_future().wait_for(5s) != std::future_status::ready;
  };
  ros2_transport::TopicReader statuses(participant, "rt/follow/_action/status",
                                       codec<action_msgs::msg::GoalStatusArray>(), ros2_transport::TopicQos(),
                                       [&] {
                                         note("status");
                                         probe();
                                       });
  ros2_transport::TopicReader results(participant, "rr/follow/_action/get_resultReply",
                                      codec<GetResult::Response>(), ros2_transport::TopicQos(),
                                      [&] { note("result"); });
  ros2_transport::TopicWriter asks(participant, "rq/follow/_action/get_resultRequest",
                                   codec<GetResult::Request>(), ros2_transport::TopicQos());
  ASSERT_TRUE(asks.wait_for_readers(1, 10000ms));
  ASSERT_TRUE(results.wait_for_writers(1, 10000ms));
  GetResult::Request ask;
  ask.goal_id.uuid = goal_id;
  ros2_transport::SampleIdentity ghost;
  ghost.writer = results.guid();
  ghost.writer[14] ^= 0x5a;  // a reader of this participant that no one created
  ros2_transport::SampleIdentity real;
  real.writer = results.guid();
  ASSERT_TRUE(asks.write(&ask, ghost, nullptr));
  ASSERT_TRUE(asks.write(&ask, real, nullptr));
  ASSERT_TRUE(asks.wait_for_acknowledgments(10000ms));
  ASSERT_TRUE(ros2_test::wait_until([&] { return !server->is_ready(); }));

  ending = true;
  handle->succeed(std::make_shared<Action::Result>());
  EXPECT_EQ(log_.count(given_up("/follow/_action/get_result")), 0u);
  ASSERT_TRUE(scan.joinable());
  scan.join();
  EXPECT_FALSE(scan_waited.load());
  ASSERT_TRUE(ros2_test::wait_until([&] { return log_.count(given_up("/follow/_action/get_result")) == 1; }));
  EXPECT_GE(ticks_while_held.load(), 3);
  stop_spinning();
  std::lock_guard<std::mutex> lock(seen_mutex);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "status");
  EXPECT_NE(std::find(seen.begin(), seen.end(), "result"), seen.end());
  (void)goal_accepted;
}

}  // namespace
