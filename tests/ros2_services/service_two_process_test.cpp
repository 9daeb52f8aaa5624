/*
 * Starts the service_peer executable as a child process and calls its sum_service three times from
 * this process. It checks each sum and message, then stops the peer with SIGTERM and expects exit
 * status 0.
 */
#include <gtest/gtest.h>

#include <quillrun_protocol/srv/one_objective_joint.hpp>
#include <rclcpp/rclcpp.hpp>

#include "child_process.hpp"

namespace {

using namespace std::chrono_literals;
using quillrun_protocol::srv::OneObjectiveJoint;

TEST(ServiceTwoProcess, RequestsAreAnsweredByAnotherProcess) {
  const char* argv[] = {"service_two_process_test"};
  rclcpp::init(1, argv, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
  ros2_test::ChildProcess peer({SERVICE_PEER_PATH});
  ASSERT_TRUE(peer.started());
  {
    auto node = std::make_shared<rclcpp::Node>("service_caller");
    auto client = node->create_client<OneObjectiveJoint>("sum_service");
    ASSERT_TRUE(client->wait_for_service(20s));
    rclcpp::executors::SingleThreadedExecutor executor;
    executor.add_node(node);
    for (int i = 1; i <= 3; ++i) {
      auto request = std::make_shared<OneObjectiveJoint::Request>();
      // For i = 2 the data is {2, 4, 6}, whose sum 12 is 6 × i.
      request->data = {1.0 * i, 2.0 * i, 3.0 * i};
      auto future = client->async_send_request(request);
      // Nothing spins in the background here, so the executor is spun until this future completes
      // or 10 s pass.
      ASSERT_EQ(executor.spin_until_future_complete(future, 10s), rclcpp::FutureReturnCode::SUCCESS);
      auto response = future.get();
      EXPECT_EQ(response->result, 6 * i);
      EXPECT_EQ(response->message, "sum of 3");
    }
    executor.remove_node(node);
  }
  EXPECT_EQ(peer.stop(SIGTERM), 0);
  rclcpp::shutdown();
}

}  // namespace
