#include <gtest/gtest.h>

#include <quillrun_protocol/srv/one_objective_joint.hpp>
#include <rclcpp/rclcpp.hpp>

#include <thread>

#include "child_process.hpp"
#include "spinning_thread.h"

namespace {

using quillrun_protocol::srv::OneObjectiveJoint;

// Each request of the client process comes from a reply reader the server has not discovered
// yet when the request arrives: the server must wait for that reader before it answers, as
// ROS 2 clients never ask again.
TEST(ReplyRace, EveryRequestFromAFreshReplyReaderIsAnswered) {
  const char* argv[] = {"reply_race_test"};
  rclcpp::init(1, argv, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
  {
    auto node = std::make_shared<rclcpp::Node>("reply_race_server");
    auto service = node->create_service<OneObjectiveJoint>(
        "reply_race", [](const std::shared_ptr<OneObjectiveJoint::Request>,
                         std::shared_ptr<OneObjectiveJoint::Response> response) { response->result = 1; });
    rclcpp::executors::SingleThreadedExecutor executor;
    executor.add_node(node);
    SpinningThread spinner(executor);
    ros2_test::ChildProcess client({REPLY_RACE_CLIENT_PATH, "100"});
    ASSERT_TRUE(client.started());
    EXPECT_EQ(client.wait_for_exit(std::chrono::seconds(100)), 0);
    spinner.stop();
  }
  rclcpp::shutdown();
}

}  // namespace
