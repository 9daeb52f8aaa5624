/*
 * Tests publish/subscribe delivery, naming, callback groups, shutdown, timers, logging and signals
 * against a real rclcpp context. The PubSub fixture initialises ROS with signal handling off and
 * shuts it down after each test, so every test starts from a fresh context. Most tests build a
 * node, hand it to an executor run by SpinningThread, and wait until the publisher sees its
 * subscribers before publishing. They then poll with wait_until for the callbacks' effects and
 * stop the spinner before the final checks.
 */
#include <gtest/gtest.h>

#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/joint_state.hpp>
#include <std_msgs/msg/float64_multi_array.hpp>
#include <std_msgs/msg/int32.hpp>
#include <std_msgs/msg/string.hpp>

#include <atomic>
#include <csignal>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "ros2_test_env.hpp"
#include "spinning_thread.h"

namespace {

using namespace std::chrono_literals;
using ros2_test::wait_until;
using std_msgs::msg::Int32;
using std_msgs::msg::String;

class PubSub : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* argv[] = {"pubsub_test"};
    // Signal handlers stay off here; only the Signals test at the end initialises with defaults so
    // that handlers are installed.
    rclcpp::init(1, argv, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
  }
  void TearDown() override { rclcpp::shutdown(); }
};

template <typename PublisherT>
bool wait_for_subscribers(const PublisherT& publisher, size_t count) {
  return wait_until([&] { return publisher->get_subscription_count() >= count; });
}

Int32 int_message(int value) {
  Int32 message;
  message.data = value;
  return message;
}

// Collects texts from member-function callbacks. The mutex guards seen_ because the executor
// thread appends while the test thread reads, and on_ref is const, so both members are mutable.
class Listener {
 public:
  void on_ref(const String& message) const { record(message.data); }
  void on_shared(const String::SharedPtr message) { record(message->data); }
  // Returns a copy taken under the lock, so the caller never reads the vector while it grows.
  std::vector<std::string> seen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  void record(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back(text);
  }
  mutable std::mutex mutex_;
  mutable std::vector<std::string> seen_;
};

TEST_F(PubSub, EveryCallbackFormReceivesTheMessage) {
  auto node = std::make_shared<rclcpp::Node>("forms");
  std::atomic<int> calls{0};
  Listener listener;
  auto count_if_hello = [&calls](const std::string& text) {
    if (text == "hello") ++calls;
  };
  // Four lambdas take the message by const reference, shared_ptr to const, shared_ptr and
  // unique_ptr, and two bound members take it by reference and by shared_ptr. One publish must
  // therefore yield calls == 4 and two entries in listener.
  std::vector<rclcpp::SubscriptionBase::SharedPtr> subscriptions{
      node->create_subscription<String>("forms", 10, [&](const String& m) { count_if_hello(m.data); }),
      node->create_subscription<String>(
          "forms", 10, [&](std::shared_ptr<const String> m) { count_if_hello(m->data); }),
      node->create_subscription<String>("forms", 10,
                                        [&](String::SharedPtr m) { count_if_hello(m->data); }),
      node->create_subscription<String>(
          "forms", 10, [&](std::unique_ptr<String> m) { count_if_hello(m->data); }),
      node->create_subscription<String>("forms", 10,
                                        std::bind(&Listener::on_ref, &listener, std::placeholders::_1)),
      node->create_subscription<String>(
          "forms", 10, std::bind(&Listener::on_shared, &listener, std::placeholders::_1)),
  };
  auto publisher = node->create_publisher<String>("forms", 10);
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  SpinningThread spinner(executor);
  ASSERT_TRUE(wait_for_subscribers(publisher, subscriptions.size()));
  String message;
  message.data = "hello";
  publisher->publish(message);
  EXPECT_TRUE(wait_until([&] { return calls == 4 && listener.seen().size() == 2; }));
  spinner.stop();
}

// A subscription decodes the next sample into the previous sample's message only when no
// callback kept that message: one a callback holds on to keeps its content.
TEST_F(PubSub, AMessageTheCallbackKeptIsNotOverwrittenByTheNextSample) {
  auto node = std::make_shared<rclcpp::Node>("keeper");
  std::mutex mutex;
  String::SharedPtr kept;
  std::vector<std::string> seen;
  // Only the first delivered pointer is stored; the test expects it still to read "first" after
  // two more samples have been handled.
  auto subscription = node->create_subscription<String>("keeper", 10, [&](String::SharedPtr m) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(m->data);
    if (!kept) kept = m;
  });
  auto publisher = node->create_publisher<String>("keeper", 10);
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  SpinningThread spinner(executor);
  ASSERT_TRUE(wait_for_subscribers(publisher, 1));
  // All three are published back to back, before the callback has necessarily run.
  for (const char* text : {"first", "second", "third"}) {
    String message;
    message.data = text;
    publisher->publish(message);
  }
  EXPECT_TRUE(wait_until([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return seen.size() == 3;
  }));
  spinner.stop();
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second", "third"}));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->data, "first");
}

TEST_F(PubSub, NamespacesAndRemappingDecideTheTopic) {
  rclcpp::NodeOptions remapped;
  // __ns and __node rename the node itself, and chatter:=talk rewrites the topic after expansion,
  // so the publisher ends on /robot/talk.
  remapped.arguments({"--ros-args", "-r", "__ns:=/robot", "-r", "__node:=renamed", "-r",
                      "chatter:=talk"});
  auto talker = std::make_shared<rclcpp::Node>("talker", remapped);
  EXPECT_STREQ(talker->get_name(), "renamed");
  EXPECT_STREQ(talker->get_namespace(), "/robot");
  EXPECT_EQ(talker->get_fully_qualified_name(), "/robot/renamed");
  // The logger name joins namespace and node name with a dot and drops the leading slash.
  EXPECT_STREQ(talker->get_logger().get_name(), "robot.renamed");
  auto publisher = talker->create_publisher<Int32>("chatter", 10);
  EXPECT_STREQ(publisher->get_topic_name(), "/robot/talk");

  // The namespace "robot" is given without a slash and normalised to /robot, so this node's
  // relative "talk" meets the remapped publisher.
  auto listener = std::make_shared<rclcpp::Node>("listener", "robot");
  std::atomic<int> received{-1};
  auto subscription = listener->create_subscription<Int32>(
      "talk", 10, [&](const Int32& m) { received = m.data; });
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(listener);
  SpinningThread spinner(executor);
  ASSERT_TRUE(wait_for_subscribers(publisher, 1));
  publisher->publish(int_message(42));
  EXPECT_TRUE(wait_until([&] { return received == 42; }));
  spinner.stop();

  // Invalid node and topic names throw when the entity is created.
  EXPECT_THROW(std::make_shared<rclcpp::Node>("bad-name"), rclcpp::exceptions::InvalidNodeNameError);
  EXPECT_THROW(talker->create_publisher<Int32>("bad topic", 10),
               rclcpp::exceptions::InvalidTopicNameError);
}

// With a keep-last depth of 2, what arrives while the callback's group is busy is cut down to
// the newest two samples, because samples are taken only when the callback runs.
TEST_F(PubSub, KeepLastDropsTheExcessWhileTheGroupIsBusy) {
  auto node = std::make_shared<rclcpp::Node>("depth");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mutex;
  std::vector<int> handled;
  // The slow subscription keeps only two samples. The counter below uses depth 100 in another
  // group, so it can take all six samples while the slow callback blocks on sample 0.
  auto slow = node->create_subscription<Int32>("depth", rclcpp::QoS(rclcpp::KeepLast(2)),
                                               [&](const Int32& m) {
                                                 {
                                                   std::lock_guard<std::mutex> lock(mutex);
                                                   handled.push_back(m.data);
                                                 }
                                                 // Holds one of the two executor threads on the first
                                                 // sample until release, leaving the other free for
                                                 // the counter.
                                                 if (m.data == 0) released.wait();
                                               });
  std::atomic<int> arrived{0};
  rclcpp::SubscriptionOptions other_group;
  other_group.callback_group = node->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
  auto counter = node->create_subscription<Int32>(
      "depth", 100, [&](const Int32&) { ++arrived; }, other_group);
  auto publisher = node->create_publisher<Int32>("depth", 100);
  rclcpp::executors::MultiThreadedExecutor executor(rclcpp::ExecutorOptions(), 2);
  executor.add_node(node);
  SpinningThread spinner(executor);
  ASSERT_TRUE(wait_for_subscribers(publisher, 2));

  publisher->publish(int_message(0));
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return !handled.empty();
  }));
  for (int i = 1; i <= 5; ++i) {
    publisher->publish(int_message(i));
  }
  // All six at the counter is taken as samples 1-5 having reached the slow queue as well. Depth 2
  // leaves only 4 and 5 there, so handled should end as 0, 4, 5.
  ASSERT_TRUE(wait_until([&] { return arrived == 6; }));
  release.set_value();
  EXPECT_TRUE(wait_until([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return !handled.empty() && handled.back() == 5;
  }));
  spinner.stop();
  EXPECT_EQ(handled, (std::vector<int>{0, 4, 5}));
}

// Two subscriptions share a mutually exclusive group; a third lives in another group. The
// shared group never runs two callbacks at once, and the other group runs while it is busy.
TEST_F(PubSub, MutuallyExclusiveGroupsNeverOverlapWhileOthersRun) {
  auto node = std::make_shared<rclcpp::Node>("groups");
  std::atomic<int> in_group{0};
  std::atomic<int> most_in_group{0};
  std::atomic<int> exclusive_done{0};
  std::atomic<bool> other_ran_while_busy{false};
  std::atomic<bool> other_ran{false};
  // a and b are created without options, so both land in the node's default group, which in rclcpp
  // is mutually exclusive.
  auto exclusive = [&](const Int32&) {
    const int now = ++in_group;
    int seen = most_in_group.load();
    // Raises most_in_group to now if larger. On failure compare_exchange_weak reloads seen, and
    // the loop stops once seen is at least now.
    while (now > seen && !most_in_group.compare_exchange_weak(seen, now)) {
    }
    // Hold the group until the other group has had its turn (bounded).
    wait_until([&] { return other_ran.load(); }, 2s);
    // Widens the window in which an overlapping callback of the shared group would raise in_group
    // above 1.
    std::this_thread::sleep_for(2ms);
    --in_group;
    ++exclusive_done;
  };
  auto a = node->create_subscription<Int32>("group_a", 10, exclusive);
  auto b = node->create_subscription<Int32>("group_b", 10, exclusive);
  rclcpp::SubscriptionOptions own;
  own.callback_group = node->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
  auto c = node->create_subscription<Int32>(
      "group_c", 10,
      [&](const Int32&) {
        // Records whether an exclusive callback was mid-run when this group got its turn.
        other_ran_while_busy = in_group.load() > 0;
        other_ran = true;
      },
      own);
  auto pub_a = node->create_publisher<Int32>("group_a", 10);
  auto pub_b = node->create_publisher<Int32>("group_b", 10);
  auto pub_c = node->create_publisher<Int32>("group_c", 10);
  rclcpp::executors::MultiThreadedExecutor executor(rclcpp::ExecutorOptions(), 4);
  executor.add_node(node);
  SpinningThread spinner(executor);
  ASSERT_TRUE(wait_for_subscribers(pub_a, 1) && wait_for_subscribers(pub_b, 1) &&
              wait_for_subscribers(pub_c, 1));
  for (int i = 0; i < 5; ++i) {
    pub_a->publish(int_message(i));
    pub_b->publish(int_message(i));
  }
  // Publishing to group_c only after an exclusive callback has started makes other_ran_while_busy
  // test real concurrency.
  ASSERT_TRUE(wait_until([&] { return in_group > 0; }));
  pub_c->publish(int_message(0));
  // Ten exclusive callbacks are expected: five samples each on group_a and group_b.
  EXPECT_TRUE(wait_until([&] { return exclusive_done == 10; }));
  spinner.stop();
  EXPECT_EQ(most_in_group, 1);
  EXPECT_TRUE(other_ran_while_busy);
}

TEST_F(PubSub, PublishingAfterShutdownIsHarmless) {
  auto node = std::make_shared<rclcpp::Node>("late");
  auto publisher = node->create_publisher<sensor_msgs::msg::JointState>("late", 10);
  // After shutdown, publishing and a second shutdown must not throw, but creating a node must
  // raise RCLError.
  rclcpp::shutdown();
  EXPECT_FALSE(rclcpp::ok());
  EXPECT_NO_THROW(publisher->publish(sensor_msgs::msg::JointState()));
  EXPECT_NO_THROW(rclcpp::shutdown());
  EXPECT_THROW(std::make_shared<rclcpp::Node>("too_late"), rclcpp::exceptions::RCLError);
}

TEST_F(PubSub, ShutdownEndsEverySpinningThread) {
  auto node = std::make_shared<rclcpp::Node>("stopper");
  rclcpp::executors::MultiThreadedExecutor executor;
  // The default thread count is at least two. A node belongs to one executor at a time, so adding
  // it to a second executor throws.
  EXPECT_GE(executor.get_number_of_threads(), 2u);
  executor.add_node(node);
  EXPECT_THROW(rclcpp::executors::SingleThreadedExecutor().add_node(node), std::runtime_error);
  // spin runs on its own thread; shutdown from this thread must make it return within 10 s.
  auto spun = std::async(std::launch::async, [&] { executor.spin(); });
  rclcpp::shutdown();
  EXPECT_EQ(spun.wait_for(10s), std::future_status::ready);
}

TEST_F(PubSub, TimersFireOnTheExecutor) {
  auto node = std::make_shared<rclcpp::Node>("timers");
  std::atomic<int> ticks{0};
  auto timer = node->create_wall_timer(5ms, [&] { ++ticks; });
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  SpinningThread spinner(executor);
  EXPECT_TRUE(wait_until([&] { return ticks >= 3; }));
  spinner.stop();
}

TEST_F(PubSub, LogLinesHaveTheRosConsoleFormat) {
  // Everything written to stderr between these calls is captured. The DEBUG line must be absent
  // because the default level is INFO, and FullMatch requires exactly one line: level, a timestamp
  // with nine fractional digits, logger name, then message.
  testing::internal::CaptureStderr();
  RCLCPP_INFO(rclcpp::get_logger("server"), "Got request %d", 7);
  RCLCPP_DEBUG(rclcpp::get_logger("server"), "hidden below the default level");
  const std::string text = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(testing::internal::RE::FullMatch(
      text, testing::internal::RE("\\[INFO\\] \\[[0-9]+\\.[0-9]{9}\\] \\[server\\]: Got request 7\n")))
      << text;
}

}  // namespace

// A signal handled by the layer shuts ROS 2 down and ends spin; runs in its own process state.
TEST(Signals, SigintEndsSpin) {
  const char* argv[] = {"signals_test"};
  // Plain init installs signal handlers, unlike the fixture above; the check confirms that before
  // spinning.
  rclcpp::init(1, argv);
  ASSERT_TRUE(rclcpp::signal_handlers_installed());
  auto node = std::make_shared<rclcpp::Node>("signalled");
  rclcpp::executors::MultiThreadedExecutor executor;
  executor.add_node(node);
  auto spun = std::async(std::launch::async, [&] { executor.spin(); });
  // The handler is expected to shut the context down, so spin returns within 10 s and ok() is
  // false.
  std::raise(SIGINT);
  EXPECT_EQ(spun.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(rclcpp::ok());
  // Shutting down again after the signal must still succeed and leave the handlers uninstalled.
  rclcpp::shutdown();
  EXPECT_FALSE(rclcpp::signal_handlers_installed());
}
