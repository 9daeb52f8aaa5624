// The controller binary against raw CDR on "serve_on_topic": a std_msgs/Bool payload longer than
// the type allows is dropped with a warning and the motors stay on; a well-formed one still acts.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <rclcpp/rclcpp.hpp>
#include <ros2_transport/message_codec.hpp>
#include <ros2_transport/participant.hpp>
#include <ros2_transport/topic_writer.hpp>
#include <rosidl_typesupport_introspection_cpp/message_type_support_decl.hpp>
#include <std_msgs/msg/bool.hpp>

#include "controller_process.h"
#include "spinning_thread.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

const std::string kBinary = CONTROLLER_BINARY;
const std::string kParaFile = std::string(ARM_SOURCE_DIR) + "/config/tervane_6axis.yaml";

// A plain DDS writer of std_msgs/Bool that sends whatever bytes it is given.
class RawBoolWriter {
 public:
  explicit RawBoolWriter(const std::string& topic)
      : participant_(ros2_transport::Participant::create(
            ros2_transport::DomainSettings::from_environment())),
        writer_(participant_, "rt/" + topic,
                std::make_shared<ros2_transport::MessageCodec>(
                    rosidl_typesupport_introspection_cpp::get_message_type_support_handle<
                        std_msgs::msg::Bool>()),
                ros2_transport::TopicQos{}) {}

  bool connected() { return writer_.wait_for_readers(1, 20s); }
  bool send(const Bytes& payload) { return writer_.write_payload(payload); }

 private:
  std::shared_ptr<ros2_transport::Participant> participant_;
  ros2_transport::TopicWriter writer_;
};

// The controller's "enable_flag" as it publishes it, counted.
class EnableFlag {
 public:
  explicit EnableFlag(rclcpp::Node& node) {
    subscription_ = node.create_subscription<std_msgs::msg::Bool>(
        "enable_flag", 10, [this](const std_msgs::msg::Bool& msg) {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            ++received_;
            all_true_since_mark_ = all_true_since_mark_ && msg.data;
            last_ = msg.data;
          }
          changed_.notify_all();
        });
  }

  // Waits for `count` more samples; true when they all said the motors are on.
  bool nextAllOn(int count, std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t target = received_ + static_cast<uint64_t>(count);
    all_true_since_mark_ = true;
    return changed_.wait_for(lock, timeout, [&] { return received_ >= target; }) &&
           all_true_since_mark_;
  }

  bool waitFor(bool value, std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return received_ > 0 && last_ == value; });
  }

 private:
  rclcpp::Subscription<std_msgs::msg::Bool>::SharedPtr subscription_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t received_ = 0;
  bool last_ = false;
  bool all_true_since_mark_ = true;
};

TEST(OversizedPayload, ServeOnTopicDropsAPaddedBoolAndTheMotorsStayOn) {
  ControllerProcess controller(kBinary, {"--robot-para-file", kParaFile});
  ASSERT_TRUE(controller.started());
  ASSERT_TRUE(controller.waitForOutput("---robot_cmd_processor node init. ---", 30s))
      << controller.output();

  const char* argv[] = {"oversized_payload_test"};
  rclcpp::init(1, argv);
  {
    auto node = std::make_shared<rclcpp::Node>("oversized_payload_driver");
    EnableFlag enable(*node);
    rclcpp::executors::SingleThreadedExecutor executor;
    executor.add_node(node);
    SpinningThread spinner(executor);

    RawBoolWriter serve_on("serve_on_topic");
    ASSERT_TRUE(serve_on.connected());
    ASSERT_TRUE(enable.waitFor(true, 20s)) << controller.output();

    // A valid little-endian header, `data` false, then 255 bytes no Bool has.
    Bytes padded{0x00, 0x01, 0x00, 0x00, 0x00};
    padded.resize(260, 0x00);
    ASSERT_TRUE(serve_on.send(padded));
    EXPECT_TRUE(controller.waitForOutput("dropped a malformed message on '/serve_on_topic'", 10s))
        << controller.output();
    EXPECT_TRUE(enable.nextAllOn(5, 10s));
    EXPECT_EQ(controller.output().find("serveOnCallback -- data: false"), std::string::npos);

    // The same value, well formed, is obeyed: the check above could have seen it.
    ASSERT_TRUE(serve_on.send(Bytes{0x00, 0x01, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(enable.waitFor(false, 10s)) << controller.output();

    spinner.stop();
  }
  rclcpp::shutdown();

  controller.signal(SIGINT);
  EXPECT_EQ(controller.waitForExit(10s), 0) << controller.output();
}

}  // namespace
