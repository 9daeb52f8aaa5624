// A separate ROS 2 process for the two-process service tests: "sum_service" answers a
// OneObjectiveJoint request with the sum of its data as `result` and "sum of N" as `message`.
// Runs until SIGTERM or SIGINT.
#include <quillrun_protocol/srv/one_objective_joint.hpp>
#include <rclcpp/rclcpp.hpp>

#include <numeric>
#include <string>

using quillrun_protocol::srv::OneObjectiveJoint;

int main(int argc, char** argv) {
  rclcpp::init(argc, argv);
  auto node = std::make_shared<rclcpp::Node>("service_peer");
  auto service = node->create_service<OneObjectiveJoint>(
      "sum_service", [](const std::shared_ptr<OneObjectiveJoint::Request> request,
                        std::shared_ptr<OneObjectiveJoint::Response> response) {
        response->result = static_cast<int32_t>(std::accumulate(request->data.begin(), request->data.end(), 0.0));
        response->message = "sum of " + std::to_string(request->data.size());
      });
  rclcpp::executors::MultiThreadedExecutor executor;
  executor.add_node(node);
  executor.spin();
  executor.remove_node(node);
  rclcpp::shutdown();
  return 0;
}
