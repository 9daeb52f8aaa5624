#include <gtest/gtest.h>

#include <rclcpp/rclcpp.hpp>
#include <std_msgs/msg/float64_multi_array.hpp>
#include <std_msgs/msg/string.hpp>

#include <memory>
#include <mutex>
#include <optional>

#include "child_process.hpp"
#include "ros2_test_env.hpp"
#include "spinning_thread.h"

namespace {

using namespace std::chrono_literals;

// A different DDS implementation, given only the ROS type names and field lists, exchanges
// std_msgs samples with our node in both directions: names, QoS and bytes agree.
class CyclonePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* argv[] = {"cyclone_peer_test"};
    rclcpp::init(1, argv, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
    node_ = std::make_shared<rclcpp::Node>("cyclone_partner");
    executor_.add_node(node_);
    spinner_.emplace(executor_);
  }
  void TearDown() override {
    spinner_.reset();
    executor_.remove_node(node_);
    node_.reset();
    rclcpp::shutdown();
  }

  // Publishes until an answer comes. Several answers may come, and the executor may still be
  // running the callback when this returns: what it writes is shared with it, not on this frame.
  template <typename MessageT>
  std::optional<MessageT> exchange(const std::string& out_topic, const std::string& in_topic,
                                   const MessageT& request) {
    struct Answer {
      std::mutex mutex;
      std::optional<MessageT> message;
    };
    auto answer = std::make_shared<Answer>();
    auto subscription = node_->create_subscription<MessageT>(in_topic, 10, [answer](const MessageT& m) {
      std::lock_guard<std::mutex> lock(answer->mutex);
      answer->message = m;
    });
    auto publisher = node_->create_publisher<MessageT>(out_topic, 10);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      publisher->publish(request);
      if (ros2_test::wait_until([&] {
            std::lock_guard<std::mutex> lock(answer->mutex);
            return answer->message.has_value();
          }, 200ms)) {
        break;
      }
    }
    std::lock_guard<std::mutex> lock(answer->mutex);
    return answer->message;
  }

  std::shared_ptr<rclcpp::Node> node_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::optional<SpinningThread> spinner_;
};

TEST_F(CyclonePeer, StringsAndArraysTravelBothWays) {
  ros2_test::ChildProcess peer({CYCLONE_PEER_PATH});
  ASSERT_TRUE(peer.started());

  std_msgs::msg::String text;
  text.data = "hello";
  auto text_back = exchange(std::string("to_cyclone_string"), "from_cyclone_string", text);
  ASSERT_TRUE(text_back.has_value());
  EXPECT_EQ(text_back->data, "cyclone: hello");

  std_msgs::msg::Float64MultiArray array;
  array.data = {0.5, -1.25, 3.0, 4.0, 5.5, 6.0};
  array.layout.data_offset = 3;
  auto array_back = exchange(std::string("to_cyclone_array"), "from_cyclone_array", array);
  ASSERT_TRUE(array_back.has_value());
  EXPECT_EQ(array_back->data, (std::vector<double>{1.0, -2.5, 6.0, 8.0, 11.0, 12.0}));
  EXPECT_EQ(array_back->layout.data_offset, 3u);

  EXPECT_EQ(peer.stop(SIGTERM), 0);
}

}  // namespace
