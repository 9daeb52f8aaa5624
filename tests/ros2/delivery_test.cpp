// What a publisher and a subscription promise each other beyond the bytes: who owns a taken
// message, what a refused publish does, which endpoints system defaults match, and what one
// writer's large message costs another writer.
#include <gtest/gtest.h>

#include <rclcpp/rclcpp.hpp>
#include <ros2_transport/domain_settings.hpp>
#include <ros2_transport/message_codec.hpp>
#include <ros2_transport/participant.hpp>
#include <ros2_transport/topic_writer.hpp>
#include <rosidl_typesupport_introspection_cpp/message_type_support_decl.hpp>
#include <std_msgs/msg/int32.hpp>
#include <std_msgs/msg/string.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "ros2_test_env.hpp"
#include "spinning_thread.h"

namespace {

using namespace std::chrono_literals;
using ros2_test::wait_until;
using std_msgs::msg::Int32;
using std_msgs::msg::String;

String text_message(const std::string& text) {
  String message;
  message.data = text;
  return message;
}

class Delivery : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* argv[] = {"delivery_test"};
    rclcpp::init(1, argv, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
    node_ = std::make_shared<rclcpp::Node>("delivery");
  }
  void TearDown() override {
    spinner_.reset();
    executor_.remove_node(node_);
    node_.reset();
    rclcpp::shutdown();
  }

  void spin() {
    executor_.add_node(node_);
    spinner_.emplace(executor_);
  }

  std::shared_ptr<rclcpp::Node> node_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::optional<SpinningThread> spinner_;
};

// A callback that keeps only a weak_ptr has given the message up: the next sample must not be
// decoded into it, and the weak_ptr has expired.
TEST_F(Delivery, AWeakPointerToATakenMessageExpiresWhenTheCallbackReturns) {
  std::mutex mutex;
  std::weak_ptr<String> first;
  int calls = 0;
  auto subscription = node_->create_subscription<String>("weak", 10, [&](String::SharedPtr m) {
    std::lock_guard<std::mutex> lock(mutex);
    if (calls++ == 0) first = m;
  });
  auto publisher = node_->create_publisher<String>("weak", 10);
  spin();
  ASSERT_TRUE(wait_until([&] { return publisher->get_subscription_count() == 1; }));
  publisher->publish(text_message("first"));
  publisher->publish(text_message("second"));
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return calls == 2;
  }));
  std::lock_guard<std::mutex> lock(mutex);
  const String::SharedPtr kept = first.lock();
  EXPECT_EQ(kept, nullptr) << "the weak_ptr now reads '" << kept->data << "'";
}

// Callbacks hand their messages to a worker thread, which reads each and lets it go while the
// subscription takes the next samples. A message must keep what the callback saw until the
// worker releases it, and be decoded into again only after that release (ThreadSanitizer
// checks the ordering).
TEST_F(Delivery, AMessageReleasedOnAnotherThreadIsReusedOnlyAfterThatRelease) {
  constexpr int kMessages = 300;
  const auto keep_all = rclcpp::QoS(rclcpp::KeepAll()).reliable();
  std::mutex mutex;
  std::condition_variable handed;
  std::deque<std::pair<String::SharedPtr, std::string>> queue;
  auto subscription = node_->create_subscription<String>("handover", keep_all, [&](String::SharedPtr m) {
    std::lock_guard<std::mutex> lock(mutex);
    std::string seen = m->data;
    queue.emplace_back(std::move(m), std::move(seen));
    handed.notify_one();
  });
  std::atomic<int> read{0};
  std::atomic<int> changed{0};
  std::thread worker([&] {
    while (read < kMessages) {
      std::pair<String::SharedPtr, std::string> item;
      {
        std::unique_lock<std::mutex> lock(mutex);
        if (!handed.wait_for(lock, 10s, [&] { return !queue.empty(); })) return;
        item = std::move(queue.front());
        queue.pop_front();
      }
      if (item.first->data != item.second) ++changed;
      ++read;
    }
  });
  auto publisher = node_->create_publisher<String>("handover", keep_all);
  spin();
  ASSERT_TRUE(wait_until([&] { return publisher->get_subscription_count() == 1; }));
  for (int i = 0; i < kMessages; ++i) {
    publisher->publish(text_message("message " + std::to_string(i)));
  }
  worker.join();
  EXPECT_EQ(read, kMessages);
  EXPECT_EQ(changed, 0);
}

// A reliable keep-all publisher whose reader never takes fills both histories; then the
// middleware refuses the sample, and publish says so instead of dropping it. The samples are
// sent until that refusal, however long they take; their count is bounded by the two
// histories (the middleware keeps 5000 samples in each by default).
TEST_F(Delivery, APublishTheMiddlewareRefusesThrows) {
  const auto keep_all = rclcpp::QoS(rclcpp::KeepAll()).reliable();
  auto stalled = node_->create_subscription<Int32>("refused", keep_all, [](const Int32&) {});
  auto publisher = node_->create_publisher<Int32>("refused", keep_all);
  ASSERT_TRUE(wait_until([&] { return publisher->get_subscription_count() == 1; }));
  Int32 message;
  bool refused = false;
  constexpr int kMostSamples = 4 * (5000 + 5000);
  for (int sent = 0; !refused && sent < kMostSamples; ++sent) {
    ++message.data;
    try {
      publisher->publish(message);
    } catch (const rclcpp::exceptions::RCLError& error) {
      refused = true;
      EXPECT_NE(std::string(error.what()).find("/refused"), std::string::npos) << error.what();
    }
  }
  EXPECT_TRUE(refused);
}

// A subscription made with system defaults gets the middleware's default reader (best effort,
// volatile), so it matches and hears publishers of every reliability, as ROS 2's do.
TEST_F(Delivery, SystemDefaultSubscriptionsHearEveryPublisher) {
  struct Case {
    const char* name;
    rclcpp::QoS qos;
  };
  const std::vector<Case> cases = {{"best_effort", rclcpp::QoS(10).best_effort()},
                                   {"reliable", rclcpp::QoS(10)},
                                   {"system_default", rclcpp::SystemDefaultsQoS()}};
  std::mutex mutex;
  std::vector<std::string> heard;
  std::vector<rclcpp::SubscriptionBase::SharedPtr> subscriptions;
  std::vector<rclcpp::Publisher<String>::SharedPtr> publishers;
  for (const Case& c : cases) {
    const std::string topic = std::string("defaults_") + c.name;
    subscriptions.push_back(node_->create_subscription<String>(
        topic, rclcpp::SystemDefaultsQoS(), [&, topic](const String&) {
          std::lock_guard<std::mutex> lock(mutex);
          heard.push_back(topic);
        }));
    publishers.push_back(node_->create_publisher<String>(topic, c.qos));
  }
  spin();
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string topic = std::string("defaults_") + cases[i].name;
    EXPECT_TRUE(wait_until([&] { return publishers[i]->get_subscription_count() == 1; }, 5s))
        << topic << " did not match";
    // Best effort may drop a sample; publish until one is heard.
    EXPECT_TRUE(wait_until([&] {
      publishers[i]->publish(text_message("hello"));
      std::lock_guard<std::mutex> lock(mutex);
      return std::find(heard.begin(), heard.end(), topic) != heard.end();
    }, 5s)) << topic << " was not heard";
  }
}

template <typename MessageT>
std::shared_ptr<const ros2_transport::MessageCodec> codec() {
  return std::make_shared<ros2_transport::MessageCodec>(
      rosidl_typesupport_introspection_cpp::get_message_type_support_handle<MessageT>());
}

// Every encode zero-fills the buffer first; a writer sizes it by its own largest message, so a
// large message on one topic leaves the small messages of another as cheap as before.
TEST(WriterEncodeBuffer, ALargeMessageOnOneWriterLeavesAnotherWritersBufferSmall) {
  auto participant =
      ros2_transport::Participant::create(ros2_transport::DomainSettings::from_environment());
  ros2_transport::TopicWriter large(participant, "rt/encode_large", codec<String>(), {});
  ros2_transport::TopicWriter small(participant, "rt/encode_small", codec<Int32>(), {});
  const String big = text_message(std::string(4 << 20, 'x'));
  ASSERT_TRUE(large.write(&big));
  Int32 number;
  number.data = 7;
  ASSERT_TRUE(small.write(&number));
  EXPECT_GT(large.encode_start_size(), size_t{4 << 20});
  EXPECT_LE(small.encode_start_size(), ros2_transport::CdrEncoder::kDefaultStartSize);
}

}  // namespace
