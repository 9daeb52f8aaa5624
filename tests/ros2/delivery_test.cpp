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
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "ros2_test_env.hpp"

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
    if (spinner_.joinable()) {
      executor_.cancel();
      spinner_.join();
    }
    executor_.remove_node(node_);
    node_.reset();
    rclcpp::shutdown();
  }

  void spin() {
    executor_.add_node(node_);
    spinner_ = std::thread([this] { executor_.spin(); });
  }

  std::shared_ptr<rclcpp::Node> node_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::thread spinner_;
};

// A callback that keeps only a weak_ptr has given the message up: the next sample must not be
// decoded into it, and the weak_ptr has expired.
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
