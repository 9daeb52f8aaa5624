/*
 * Exercises an rclcpp_action server and client in one process: accepting and rejecting goals,
 * deferring them, feedback, results, cancel return codes, goal handles that are dropped or outlive
 * their server, and serialization through a callback group. The fixture puts the server and client
 * nodes on a four-thread MultiThreadedExecutor driven by a SpinningThread. A transient-local
 * status subscription appends, under mutex_, each status a goal shows in every array to seen_, so
 * tests compare whole status histories. Each test first calls start_server. It registers callbacks
 * that count goals and cancels and keep accepted handles in handles_, then waits until the client
 * sees the server.
 */
#include <gtest/gtest.h>

#include <action_msgs/msg/goal_status_array.hpp>
#include <quillrun_protocol/action/follow_joint_trajectory.hpp>
#include <rclcpp/rclcpp.hpp>
#include <rclcpp_action/rclcpp_action.hpp>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ros2_test_env.hpp"
#include "spinning_thread.h"

namespace {

using namespace std::chrono_literals;
using Action = quillrun_protocol::action::FollowJointTrajectory;
using GoalHandle = rclcpp_action::ServerGoalHandle<Action>;
using rclcpp_action::GoalStatus;
using CancelResult = action_msgs::srv::CancelGoal::Response;

class ActionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* argv[] = {"action_test"};
    // SignalHandlerOptions::None keeps rclcpp from installing signal handlers in this process.
    rclcpp::init(1, argv, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
    server_node_ = std::make_shared<rclcpp::Node>("trajectory_server");
    client_node_ = std::make_shared<rclcpp::Node>("trajectory_client");
    client_ = rclcpp_action::create_client<Action>(client_node_, "follow");
    // Transient local durability lets the subscription still receive the last array published
    // before it matched.
    status_sub_ = client_node_->create_subscription<action_msgs::msg::GoalStatusArray>(
        "follow/_action/status", rclcpp::QoS(10).transient_local(),
        [this](const action_msgs::msg::GoalStatusArray& array) {
          std::lock_guard<std::mutex> lock(mutex_);
          // A goal listed in n arrays adds n entries, so its history repeats a status whenever
          // another array lists it unchanged.
          for (const auto& status : array.status_list) seen_[status.goal_info.goal_id.uuid].push_back(status.status);
        });
    executor_.add_node(server_node_);
    executor_.add_node(client_node_);
    spinner_.emplace(executor_);
  }
  // The fixture's handle copies are released under the lock while the executor still spins.
  // Spinning then stops before the nodes leave the executor and the entities are dropped.
  void TearDown() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handles_.clear();
    }
    spinner_.reset();
    executor_.remove_node(server_node_);
    executor_.remove_node(client_node_);
    server_.reset();
    client_.reset();
    status_sub_.reset();
    server_node_.reset();
    client_node_.reset();
    rclcpp::shutdown();
  }

  // A server that accepts every goal and keeps its handle for the test to drive.
  void start_server(rclcpp_action::GoalResponse decision = rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE,
                    rclcpp::CallbackGroup::SharedPtr group = nullptr,
                    std::function<void(std::shared_ptr<GoalHandle>)> on_accepted = nullptr) {
    server_ = rclcpp_action::create_server<Action>(
        server_node_, "follow",
        [this, decision](const rclcpp_action::GoalUUID&, std::shared_ptr<const Action::Goal> goal) {
          ++goals_asked_;
          // A goal with no joint names is rejected whatever `decision` is, so the comment above
          // holds only for non-empty goals; any other goal gets `decision`.
          return goal->trajectory.joint_names.empty() ? rclcpp_action::GoalResponse::REJECT : decision;
        },
        [this](std::shared_ptr<GoalHandle>) {
          ++cancels_asked_;
          return rclcpp_action::CancelResponse::ACCEPT;
        },
        [this, on_accepted](std::shared_ptr<GoalHandle> handle) {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            handles_.push_back(handle);
          }
          // The handle is stored before on_accepted runs, so handle_of can find it even while
          // on_accepted blocks the executor thread.
          if (on_accepted) on_accepted(handle);
        },
        rcl_action_server_get_default_options(), group);
    // A failed ASSERT inside this helper returns only from start_server; the calling test keeps
    // running.
    ASSERT_TRUE(client_->wait_for_action_server(10s));
  }

  static Action::Goal goal_for(const std::string& joint) {
    Action::Goal goal;
    goal.trajectory.joint_names = {joint};
    return goal;
  }
  // Returns the id even when acceptance failed or timed out, after recording the EXPECT failures,
  // so callers still ASSERT on handle_of.
  rclcpp_action::GoalUUID send_accepted(const std::string& joint) {
    auto [id, accepted] = client_->async_send_goal(goal_for(joint));
    EXPECT_EQ(accepted.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(accepted.get());
    return id;
  }
  // Polls handles_ for the default 10 s and returns nullptr if no matching handle appears, so
  // callers must check the result.
  std::shared_ptr<GoalHandle> handle_of(const rclcpp_action::GoalUUID& id) {
    std::shared_ptr<GoalHandle> found;
    ros2_test::wait_until([&] {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& handle : handles_)
        if (handle->get_goal_id() == id) found = handle;
      return found != nullptr;
    });
    return found;
  }
  CancelResult::SharedPtr cancel(const rclcpp_action::GoalUUID& id) {
    auto future = client_->async_cancel_goal(id);
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    return future.get();
  }
  // For example, result_with(0) carries error_code 0 and error_string "code 0", which the first
  // test reads back.
  static Action::Result::SharedPtr result_with(int32_t code) {
    auto result = std::make_shared<Action::Result>();
    result->error_code = code;
    result->error_string = "code " + std::to_string(code);
    return result;
  }
  // Matches only when the whole recorded sequence equals `expected` exactly; an extra or repeated
  // status fails until the 10 s timeout.
  bool status_seen(const rclcpp_action::GoalUUID& id, std::vector<int8_t> expected) {
    return ros2_test::wait_until([&] {
      std::lock_guard<std::mutex> lock(mutex_);
      return seen_[id] == expected;
    });
  }

  std::shared_ptr<rclcpp::Node> server_node_;
  std::shared_ptr<rclcpp::Node> client_node_;
  rclcpp_action::Server<Action>::SharedPtr server_;
  rclcpp_action::Client<Action>::SharedPtr client_;
  rclcpp::Subscription<action_msgs::msg::GoalStatusArray>::SharedPtr status_sub_;
  // Four threads let a callback that blocks, as in the last test, leave others free to serve the
  // client and the status subscription.
  rclcpp::executors::MultiThreadedExecutor executor_{rclcpp::ExecutorOptions(), 4};
  std::optional<SpinningThread> spinner_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<GoalHandle>> handles_;
  std::map<rclcpp_action::GoalUUID, std::vector<int8_t>> seen_;
  std::atomic<int> goals_asked_{0};
  std::atomic<int> cancels_asked_{0};
};

TEST_F(ActionTest, AcceptedGoalSendsFeedbackAndSucceedsAsStatusSubscribersSee) {
  start_server();
  std::mutex feedback_mutex;
  std::vector<std::string> feedback_joints;
  client_->set_feedback_callback([&](const rclcpp_action::GoalUUID&, std::shared_ptr<const Action::Feedback> f) {
    std::lock_guard<std::mutex> lock(feedback_mutex);
    feedback_joints.push_back(f->joint_names.at(0));
  });
  // An empty goal has no joint names, so the goal callback rejects it; it still counts toward
  // goals_asked_.
  auto [rejected_id, rejected] = client_->async_send_goal(Action::Goal());
  ASSERT_EQ(rejected.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(rejected.get());

  const auto id = send_accepted("joint1");
  auto handle = handle_of(id);
  ASSERT_TRUE(handle);
  EXPECT_TRUE(handle->is_executing());
  EXPECT_EQ(handle->get_goal()->trajectory.joint_names.at(0), "joint1");
  auto feedback = std::make_shared<Action::Feedback>();
  feedback->joint_names = {"progress"};
  handle->publish_feedback(feedback);
  EXPECT_TRUE(ros2_test::wait_until([&] {
    std::lock_guard<std::mutex> lock(feedback_mutex);
    return feedback_joints == std::vector<std::string>{"progress"};
  }));
  handle->succeed(result_with(0));
  EXPECT_FALSE(handle->is_active());
  // Once the goal has succeeded it is terminal, and a further transition throws RCLError.
  EXPECT_THROW(handle->abort(result_with(-1)), rclcpp::exceptions::RCLError);

  auto result = client_->async_get_result(id);
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get().code, rclcpp_action::ResultCode::SUCCEEDED);
  EXPECT_EQ(result.get().result->error_string, "code 0");
  EXPECT_TRUE(status_seen(id, {GoalStatus::STATUS_EXECUTING, GoalStatus::STATUS_SUCCEEDED}));
  // Two goals were asked: the rejected empty one and "joint1".
  EXPECT_EQ(goals_asked_.load(), 2);
}

TEST_F(ActionTest, DeferredGoalIsExecutedThenAbortedWithItsResultCode) {
  start_server(rclcpp_action::GoalResponse::ACCEPT_AND_DEFER);
  const auto id = send_accepted("joint1");
  auto handle = handle_of(id);
  ASSERT_TRUE(handle);
  EXPECT_TRUE(handle->is_active());
  EXPECT_FALSE(handle->is_executing());
  // The result request is sent while the goal is still deferred; it must be answered only when the
  // goal ends.
  auto result = client_->async_get_result(id);  // asked before the goal ends
  handle->execute();
  // execute() only moves the goal to executing, so the result future stays pending.
  EXPECT_EQ(result.wait_for(200ms), std::future_status::timeout);
  handle->abort(result_with(Action::Result::PATH_TOLERANCE_VIOLATED));
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get().code, rclcpp_action::ResultCode::ABORTED);
  EXPECT_EQ(result.get().result->error_code, Action::Result::PATH_TOLERANCE_VIOLATED);
  EXPECT_TRUE(status_seen(id, {GoalStatus::STATUS_ACCEPTED, GoalStatus::STATUS_EXECUTING,
                               GoalStatus::STATUS_ABORTED}));
}

TEST_F(ActionTest, CancelAnswersWithTheRealReturnCodes) {
  start_server();
  const auto running = send_accepted("joint1");
  auto handle = handle_of(running);
  ASSERT_TRUE(handle);

  auto accepted = cancel(running);
  EXPECT_EQ(accepted->return_code, CancelResult::ERROR_NONE);
  ASSERT_EQ(accepted->goals_canceling.size(), 1u);
  EXPECT_EQ(accepted->goals_canceling[0].goal_id.uuid, running);
  EXPECT_TRUE(handle->is_canceling());
  handle->canceled(result_with(1));
  auto result = client_->async_get_result(running);
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get().code, rclcpp_action::ResultCode::CANCELED);
  EXPECT_TRUE(status_seen(running, {GoalStatus::STATUS_EXECUTING, GoalStatus::STATUS_CANCELING,
                                    GoalStatus::STATUS_CANCELED}));

  // A goal that has already ended is refused with ERROR_GOAL_TERMINATED before the cancel callback
  // runs.
  EXPECT_EQ(cancel(running)->return_code, CancelResult::ERROR_GOAL_TERMINATED);
  EXPECT_EQ(cancels_asked_.load(), 1);  // not asked again for the ended goal
  // A freshly generated id matches no goal on the server.
  EXPECT_EQ(cancel(rclcpp_action::generate_goal_id())->return_code, CancelResult::ERROR_UNKNOWN_GOAL_ID);

  auto unknown = client_->async_get_result(rclcpp_action::generate_goal_id());
  ASSERT_EQ(unknown.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(unknown.get().code, rclcpp_action::ResultCode::UNKNOWN);
}

TEST_F(ActionTest, HandleDroppedBeforeTheGoalEndsCancelsIt) {
  start_server();
  const auto id = send_accepted("joint1");
  auto result = client_->async_get_result(id);
  auto handle = handle_of(id);
  ASSERT_TRUE(handle);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Clears the fixture's copy so that handle.reset() below drops the last handle reference held
    // by this test.
    handles_.clear();
  }
  handle.reset();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  // The goal is canceled with a default-constructed result, so error_code is 0 and error_string is
  // empty.
  EXPECT_EQ(result.get().code, rclcpp_action::ResultCode::CANCELED);
  EXPECT_EQ(result.get().result->error_code, 0);
  EXPECT_TRUE(result.get().result->error_string.empty());
}

// As in rclcpp, a goal handle that outlives its server sends nothing and throws nothing for it,
// while its calls still follow the goal state machine.
TEST_F(ActionTest, AHandleOutlivingItsServerKeepsItsStateAndSendsNothing) {
  start_server(rclcpp_action::GoalResponse::ACCEPT_AND_DEFER);
  const auto id = send_accepted("joint1");
  auto handle = handle_of(id);
  ASSERT_TRUE(handle);
  // Waits until the accepted status has been published, so it is sent before the server is gone.
  ASSERT_TRUE(status_seen(id, {GoalStatus::STATUS_ACCEPTED}));
  std::weak_ptr<rclcpp_action::Server<Action>> server = server_;
  server_.reset();
  // server_.reset() need not drop the last reference, so polling the weak pointer ensures the
  // server is destroyed before the handle is driven.
  ASSERT_TRUE(ros2_test::wait_until([&] { return server.expired(); }));

  EXPECT_TRUE(handle->is_active());
  EXPECT_NO_THROW(handle->execute());
  EXPECT_TRUE(handle->is_executing());
  EXPECT_NO_THROW(handle->publish_feedback(std::make_shared<Action::Feedback>()));
  EXPECT_NO_THROW(handle->succeed(result_with(0)));
  EXPECT_FALSE(handle->is_active());
  EXPECT_THROW(handle->abort(result_with(1)), rclcpp::exceptions::RCLError);
}

// handle_accepted executing the goal on its executor thread holds the server's mutually
// exclusive group: the next goal is not even looked at until it returns.
TEST_F(ActionTest, SecondGoalWaitsWhileTheFirstHoldsAMutuallyExclusiveGroup) {
  auto group = server_node_->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> first_running{false};
  // The goal named "first" blocks its executor thread for up to 20 s, waiting for `release`; every
  // goal then succeeds.
  start_server(rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE, group,
               [&, released](std::shared_ptr<GoalHandle> handle) {
                 if (handle->get_goal()->trajectory.joint_names.at(0) == "first") {
                   first_running = true;
                   released.wait_for(20s);
                 }
                 handle->succeed(result_with(0));
               });
  auto [first_id, first_accepted] = client_->async_send_goal(goal_for("first"));
  ASSERT_TRUE(ros2_test::wait_until([&] { return first_running.load(); }));
  auto [second_id, second_accepted] = client_->async_send_goal(goal_for("second"));
  // While the first goal's callback holds the group, the second request is not answered within 300
  // ms. goals_asked_ staying at 1 shows the goal callback has not run for it.
  EXPECT_EQ(second_accepted.wait_for(300ms), std::future_status::timeout);
  EXPECT_EQ(goals_asked_.load(), 1);
  // Releasing the first goal frees the group, so the second request is handled and accepted.
  release.set_value();
  ASSERT_EQ(second_accepted.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(second_accepted.get());
  auto second_result = client_->async_get_result(second_id);
  ASSERT_EQ(second_result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(second_result.get().code, rclcpp_action::ResultCode::SUCCEEDED);
  (void)first_id;
}

}  // namespace
