#include <gtest/gtest.h>

#include <quillrun_protocol/action/follow_joint_trajectory.hpp>
#include <rclcpp/rclcpp.hpp>
#include <rclcpp_action/rclcpp_action.hpp>
#include <std_msgs/msg/int32.hpp>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "ros2_test_env.hpp"
#include "scan_counter.hpp"
#include "spinning_thread.h"

namespace {

using namespace std::chrono_literals;
using ros2_test::wait_until;
using Action = quillrun_protocol::action::FollowJointTrajectory;
using GoalHandle = rclcpp_action::ServerGoalHandle<Action>;
using std_msgs::msg::Int32;

Int32 int_message(int value) {
  Int32 message;
  message.data = value;
  return message;
}

class ExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* argv[] = {"executor_test"};
    rclcpp::init(1, argv, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
    node_ = std::make_shared<rclcpp::Node>("executor_test");
    scan_counter_ = std::make_shared<ScanCounter>();
    node_->get_node_core()->add_executable(
        scan_counter_, node_->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive));
  }
  void TearDown() override {
    spinner_.reset();
    executor_.reset();
    node_.reset();
    rclcpp::shutdown();
  }

  void spin_in_background(std::shared_ptr<rclcpp::Executor> executor) {
    executor_ = std::move(executor);
    executor_->add_node(node_);
    spinner_.emplace(*executor_);
  }

  rclcpp::Node::SharedPtr node_;
  std::shared_ptr<ScanCounter> scan_counter_;
  std::shared_ptr<rclcpp::Executor> executor_;
  std::optional<SpinningThread> spinner_;
};

// A cancelled timer has nothing due, so the executor sleeps without a deadline once it has
// looked for work; a reset from another thread has to wake it.
TEST_F(ExecutorTest, CancelledTimerResetFromAnotherThreadFires) {
  std::atomic<int> fired{0};
  auto timer = node_->create_wall_timer(50ms, [&] { ++fired; });
  timer->cancel();
  spin_in_background(std::make_shared<rclcpp::executors::SingleThreadedExecutor>());
  ASSERT_TRUE(wait_until([&] { return scan_counter_->scans() > 0; }));
  std::thread([&] { timer->reset(); }).join();
  EXPECT_TRUE(wait_until([&] { return fired > 0; }, 10s));
}

// spin_some runs what is ready when it is called and returns, while samples keep arriving: the
// stream's callback publishes the next sample, which a same-process publish delivers before it
// returns. Another topic's sample, ready at the call too, runs in the same call.
TEST_F(ExecutorTest, SpinSomeRunsOnlyTheWorkReadyWhenCalled) {
  constexpr int kStreamLength = 50;
  std::atomic<int> streamed{0};
  std::atomic<int> others{0};
  auto stream_out = node_->create_publisher<Int32>("stream", 10);
  auto stream_in = node_->create_subscription<Int32>("stream", 10, [&](const Int32& m) {
    ++streamed;
    if (m.data < kStreamLength) stream_out->publish(int_message(m.data + 1));
  });
  auto other_out = node_->create_publisher<Int32>("other", 10);
  auto other_in = node_->create_subscription<Int32>("other", 10, [&](const Int32&) { ++others; });
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node_);
  ASSERT_TRUE(wait_until([&] {
    return stream_out->get_subscription_count() == 1 && stream_in->get_publisher_count() == 1 &&
           other_out->get_subscription_count() == 1 && other_in->get_publisher_count() == 1;
  }));
  other_out->publish(int_message(1));
  stream_out->publish(int_message(1));
  ASSERT_TRUE(wait_until([&] { return stream_in->is_ready() && other_in->is_ready(); }));
  executor.spin_some();
  EXPECT_EQ(streamed, 1);
  EXPECT_EQ(others, 1);
  executor.spin_some();
  EXPECT_EQ(streamed, 2);
  executor.remove_node(node_);
}

// One callback of a mutually exclusive group blocks on a four-thread executor while a ticker
// in another group fires every 20 ms. The idle threads wake for the ticks and otherwise sleep,
// whatever becomes due in the blocked group meanwhile.
enum class DueInBlockedGroup { Nothing, TimerOfTheBlockedGroup, ActionResultExpiry };

struct IdleCase {
  const char* name;
  DueInBlockedGroup due;
};

class IdleWhileBlocked : public ExecutorTest, public ::testing::WithParamInterface<IdleCase> {
 protected:
  static constexpr int kTicksHeld = 10;
  // Each tick wakes the three idle threads a few times; a looping thread scans thousands of times.
  static constexpr int kMostScansHeld = 40 * kTicksHeld;

  void SetUp() override {
    ExecutorTest::SetUp();
    blocked_group_ = node_->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
    ticker_ = node_->create_wall_timer(
        20ms, [this] { ++ticks_; },
        node_->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive));
  }

  // Runs inside the blocked group's callback: holds it for kTicksHeld ticks of the ticker.
  void hold() {
    const int scans_before = scan_counter_->scans();
    const int ticks_before = ticks_.load();
    wait_until([&] { return ticks_ >= ticks_before + kTicksHeld; }, 20s);
    scans_held_ = scan_counter_->scans() - scans_before;
    held_ = true;
  }

  // A timer of the blocked group that holds it on its first call. Cancelled first, it has
  // nothing due while it holds; otherwise its next period passes meanwhile.
  void hold_in_timer(bool cancel_first) {
    blocker_ = node_->create_wall_timer(
        5ms,
        [this, cancel_first] {
          if (entered_.exchange(true)) return;
          if (cancel_first) blocker_->cancel();
          hold();
        },
        blocked_group_);
  }

  // An action server in the blocked group, whose results are kept for 10 ms: the second goal's
  // handle_accepted ends the first goal and holds the group, so the first result expires meanwhile.
  void hold_in_accepted_goal() {
    auto options = rcl_action_server_get_default_options();
    options.result_timeout.nanoseconds = std::chrono::nanoseconds(10ms).count();
    server_ = rclcpp_action::create_server<Action>(
        node_, "hold",
        [](const rclcpp_action::GoalUUID&, std::shared_ptr<const Action::Goal>) {
          return rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
        },
        [](std::shared_ptr<GoalHandle>) { return rclcpp_action::CancelResponse::ACCEPT; },
        [this](std::shared_ptr<GoalHandle> handle) {
          if (!first_goal_) {
            first_goal_ = handle;
            return;
          }
          first_goal_->succeed(std::make_shared<Action::Result>());
          hold();
          handle->succeed(std::make_shared<Action::Result>());
        },
        options, blocked_group_);
    client_ = rclcpp_action::create_client<Action>(node_, "hold");
  }

  void send_goal() {
    auto [id, accepted] = client_->async_send_goal(Action::Goal());
    (void)id;
    ASSERT_EQ(accepted.wait_for(20s), std::future_status::ready);
  }

  rclcpp::CallbackGroup::SharedPtr blocked_group_;
  rclcpp::TimerBase::SharedPtr ticker_;
  rclcpp::TimerBase::SharedPtr blocker_;
  rclcpp_action::Server<Action>::SharedPtr server_;
  rclcpp_action::Client<Action>::SharedPtr client_;
  std::shared_ptr<GoalHandle> first_goal_;  // touched only inside the blocked group
  std::atomic<int> ticks_{0};
  std::atomic<bool> entered_{false};
  std::atomic<bool> held_{false};
  std::atomic<int> scans_held_{0};
};

TEST_P(IdleWhileBlocked, IdleThreadsSleep) {
  const DueInBlockedGroup due = GetParam().due;
  if (due == DueInBlockedGroup::ActionResultExpiry) {
    hold_in_accepted_goal();
  } else {
    hold_in_timer(due == DueInBlockedGroup::Nothing);
  }
  spin_in_background(std::make_shared<rclcpp::executors::MultiThreadedExecutor>(
      rclcpp::ExecutorOptions(), 4));
  if (due == DueInBlockedGroup::ActionResultExpiry) {
    ASSERT_TRUE(client_->wait_for_action_server(20s));
    send_goal();
    send_goal();
  }
  ASSERT_TRUE(wait_until([&] { return held_.load(); }, 30s));
  EXPECT_LT(scans_held_.load(), kMostScansHeld);
}

INSTANTIATE_TEST_SUITE_P(
    Executor, IdleWhileBlocked,
    ::testing::Values(IdleCase{"TimerInAnotherGroup", DueInBlockedGroup::Nothing},
                      IdleCase{"TimerInTheBlockedGroup", DueInBlockedGroup::TimerOfTheBlockedGroup},
                      IdleCase{"ActionResultExpiresWhileAGoalRuns", DueInBlockedGroup::ActionResultExpiry}),
    [](const ::testing::TestParamInfo<IdleCase>& info) { return std::string(info.param.name); });

}  // namespace
