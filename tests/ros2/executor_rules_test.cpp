#include <gtest/gtest.h>

#include <rclcpp/rclcpp.hpp>
#include <std_msgs/msg/int32.hpp>

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ros2_test_env.hpp"
#include "scan_counter.hpp"
#include "spinning_thread.h"

namespace {

using namespace std::chrono_literals;
using ros2_test::wait_until;
using std_msgs::msg::Int32;

class ExecutorRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* argv[] = {"executor_rules_test"};
    rclcpp::init(1, argv, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
    node_ = std::make_shared<rclcpp::Node>("executor_rules_test");
  }
  void TearDown() override {
    stop_spinning();
    executor_.reset();
    node_.reset();
    rclcpp::shutdown();
  }

  void spin_in_background(rclcpp::Node::SharedPtr node) {
    executor_ = std::make_shared<rclcpp::executors::SingleThreadedExecutor>();
    executor_->add_node(node);
    spinner_.emplace(*executor_);
  }
  void stop_spinning() {
    spinner_.reset();
  }

  rclcpp::Node::SharedPtr node_;
  std::shared_ptr<rclcpp::Executor> executor_;
  std::optional<SpinningThread> spinner_;
};

// A zero period is due on every spin, and the executor still serves its other work and ends.
TEST_F(ExecutorRulesTest, ZeroPeriodTimerRunsOnEverySpin) {
  std::atomic<int> zero_ticks{0};
  std::atomic<int> other_ticks{0};
  auto zero = node_->create_wall_timer(0ms, [&] { ++zero_ticks; });
  auto other = node_->create_wall_timer(
      1ms, [&] { ++other_ticks; },
      node_->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive));
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node_);
  for (int spin = 1; spin <= 3; ++spin) {
    executor.spin_some();
    EXPECT_EQ(zero_ticks, spin);
  }
  executor.remove_node(node_);

  spin_in_background(node_);
  EXPECT_TRUE(wait_until([&] { return zero_ticks > 100 && other_ticks > 3; }));
  stop_spinning();  // a hung executor thread never comes back here
}

// A thread that is stopped before it has entered spin() still ends: the cancel made then is
// forgotten when the spin starts, as in ROS 2, so the helper must not rely on a single one.
TEST_F(ExecutorRulesTest, SpinningThreadStopsOneThatHadNotStartedSpinning) {
  rclcpp::executors::SingleThreadedExecutor executor;
  auto signal = rclcpp::contexts::get_global_default_context()->work_signal();
  const uint32_t before = signal->generation();
  std::atomic<bool> held_back{false};
  SpinningThread spinning(executor, [&] {
    // spin() waits until stop() has cancelled: cancel() wakes the context's signal.
    held_back = wait_until([&] { return signal->generation() != before; }, 20s);
  });
  spinning.stop();
  EXPECT_TRUE(held_back);
}

// cancel() from a callback ends spin_some's pass: of three timers due, each cancelling, one
// runs; the next spin_some starts afresh.
TEST_F(ExecutorRulesTest, CancelEndsSpinSome) {
  rclcpp::executors::SingleThreadedExecutor executor;
  std::atomic<int> ran{0};
  std::vector<rclcpp::TimerBase::SharedPtr> timers;
  for (int i = 0; i < 3; ++i) {
    timers.push_back(node_->create_wall_timer(0ms, [&] {
      ++ran;
      executor.cancel();
    }));
  }
  executor.add_node(node_);
  executor.spin_some();
  EXPECT_EQ(ran, 1);
  executor.spin_some();
  EXPECT_EQ(ran, 2);
  executor.remove_node(node_);
}

TEST_F(ExecutorRulesTest, TimerPeriodOutOfRangeIsRefused) {
  struct Case {
    const char* name;
    std::function<void()> create;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"negative, from the node", [&] { node_->create_wall_timer(-1ms, [] {}); },
       "timer period cannot be negative"},
      {"negative, constructed",
       [] { rclcpp::WallTimer<std::function<void()>>(-1ns, [] {}); },
       "timer period cannot be negative"},
      {"beyond nanoseconds", [&] { node_->create_wall_timer(std::chrono::hours::max(), [] {}); },
       "timer period must be less than std::chrono::nanoseconds::max()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.create();
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

// A node of another context, in an executor of the default one: what wakes that context's
// executors wakes this one too.
TEST_F(ExecutorRulesTest, NodeOfAnotherContextWakesTheExecutor) {
  struct Case {
    const char* name;
    // Sets up an entity of the node that calls `done`; returns what makes it run.
    std::function<std::function<void()>(rclcpp::Node&, std::function<void()> done)> arrange;
  };
  std::vector<std::shared_ptr<void>> keep;
  const std::vector<Case> cases = {
      {"message arrives",
       [&](rclcpp::Node& node, std::function<void()> done) -> std::function<void()> {
         auto subscription = node.create_subscription<Int32>(
             "wake", 10, [done](const Int32&) { done(); });
         auto publisher = node.create_publisher<Int32>("wake", 10);
         keep = {subscription, publisher};
         EXPECT_TRUE(wait_until([=] { return publisher->get_subscription_count() == 1; }));
         return [publisher] { publisher->publish(Int32()); };
       }},
      {"cancelled timer reset from another thread",
       [&](rclcpp::Node& node, std::function<void()> done) -> std::function<void()> {
         auto timer = node.create_wall_timer(1ms, [done] { done(); });
         timer->cancel();
         keep = {timer};
         return [timer] { std::thread([&timer] { timer->reset(); }).join(); };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto other_context = std::make_shared<rclcpp::Context>();
    const char* argv[] = {"executor_rules_test"};
    other_context->init(1, argv);
    auto node = std::make_shared<rclcpp::Node>("other_context_node",
                                               rclcpp::NodeOptions().context(other_context));
    // Tells when this context's participant has let the other one's readers go (below).
    auto probe = node_->create_publisher<Int32>("other_context_probe", 10);
    auto probed = node->create_subscription<Int32>("other_context_probe", 10, [](const Int32&) {});
    ASSERT_TRUE(wait_until([&] { return probe->get_subscription_count() == 1; }));
    auto scans = std::make_shared<ScanCounter>();
    node->get_node_core()->add_executable(scans, nullptr);
    std::atomic<bool> ran{false};
    auto trigger = c.arrange(*node, [&ran] { ran = true; });
    spin_in_background(node);
    ASSERT_TRUE(wait_until([&] { return scans->scans() > 0; }));
    trigger();
    EXPECT_TRUE(wait_until([&] { return ran.load(); }));
    stop_spinning();
    executor_.reset();
    keep.clear();
    probed.reset();
    node.reset();
    other_context->shutdown("case done");
    // Debian's Fast DDS keeps a pointer to a reader of the same process until the reader's
    // participant is seen to leave; a writer of this context that drops a sample before then
    // (at the latest when the test shuts ROS 2 down) reads a freed reader and crashes.
    ASSERT_TRUE(wait_until([&] { return probe->get_subscription_count() == 0; }));
  }
}

// cancel() from another thread ends a spin_until_future_complete that has no time limit, as
// INTERRUPTED.
TEST_F(ExecutorRulesTest, CancelEndsSpinUntilFutureComplete) {
  std::promise<void> never;
  auto pending = never.get_future();
  std::atomic<int> ticks{0};
  auto timer = node_->create_wall_timer(1ms, [&] { ++ticks; });
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node_);
  auto outcome = std::async(std::launch::async, [&] { return executor.spin_until_future_complete(pending); });
  EXPECT_TRUE(wait_until([&] { return ticks > 0; }));  // it spins: a cancel now is not forgotten
  executor.cancel();
  const bool ended = outcome.wait_for(10s) == std::future_status::ready;
  if (!ended) {
    rclcpp::shutdown();  // ends the spin, so that the test can end
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(outcome.get(), rclcpp::FutureReturnCode::INTERRUPTED);
  executor.remove_node(node_);
}

// Any spin call while the executor spins is refused, and the refusal leaves it spinning.
TEST_F(ExecutorRulesTest, SpinCallsWhileSpinningThrow) {
  struct Case {
    const char* name;
    std::function<void(rclcpp::Executor&)> call;
    const char* message;
  };
  std::promise<void> never;
  auto pending = never.get_future();
  const std::vector<Case> cases = {
      {"spin", [](rclcpp::Executor& e) { e.spin(); }, "spin() called while already spinning"},
      {"spin_some", [](rclcpp::Executor& e) { e.spin_some(); },
       "spin_some() called while already spinning"},
      {"spin_once", [](rclcpp::Executor& e) { e.spin_once(0ms); },
       "spin_once() called while already spinning"},
      {"spin_until_future_complete",
       [&](rclcpp::Executor& e) { e.spin_until_future_complete(pending, 0ms); },
       "spin_until_future_complete() called while already spinning"},
  };
  std::atomic<int> ticks{0};
  auto timer = node_->create_wall_timer(1ms, [&] { ++ticks; });
  spin_in_background(node_);
  ASSERT_TRUE(wait_until([&] { return ticks > 0; }));
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      try {
        c.call(*executor_);
        ADD_FAILURE() << "no exception";
      } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), c.message);
      }
    }
  }
  const int before = ticks;
  EXPECT_TRUE(wait_until([&] { return ticks > before; }));
  stop_spinning();
  executor_->spin_some();  // spinning has ended: allowed again
}

}  // namespace
