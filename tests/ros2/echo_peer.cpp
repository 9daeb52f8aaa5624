// A separate ROS 2 process for the two-process tests: echoes "ping_array" to "pong_array"
// and "ping_joints" to "pong_joints" until it is told to stop by SIGTERM or SIGINT. With
// --exit-without-shutdown it leaves main with its node alive and ROS 2 not shut down, as a
// program does that returns early on an error.
#include <cstring>

#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/joint_state.hpp>
#include <std_msgs/msg/float64_multi_array.hpp>

class EchoPeer : public rclcpp::Node {
 public:
  EchoPeer() : rclcpp::Node("echo_peer") {
    array_out_ = create_publisher<std_msgs::msg::Float64MultiArray>("pong_array", 10);
    joints_out_ = create_publisher<sensor_msgs::msg::JointState>("pong_joints", 10);
    array_in_ = create_subscription<std_msgs::msg::Float64MultiArray>(
        "ping_array", 10,
        std::bind(&EchoPeer::on_array, this, std::placeholders::_1));
    joints_in_ = create_subscription<sensor_msgs::msg::JointState>(
        "ping_joints", 10, [this](sensor_msgs::msg::JointState::SharedPtr m) { joints_out_->publish(*m); });
  }

 private:
  void on_array(const std_msgs::msg::Float64MultiArray& message) const { array_out_->publish(message); }

  rclcpp::Publisher<std_msgs::msg::Float64MultiArray>::SharedPtr array_out_;
  rclcpp::Publisher<sensor_msgs::msg::JointState>::SharedPtr joints_out_;
  rclcpp::Subscription<std_msgs::msg::Float64MultiArray>::SharedPtr array_in_;
  rclcpp::Subscription<sensor_msgs::msg::JointState>::SharedPtr joints_in_;
};

int main(int argc, char** argv) {
  rclcpp::init(argc, argv);
  auto node = std::make_shared<EchoPeer>();
  if (argc > 1 && std::strcmp(argv[1], "--exit-without-shutdown") == 0) {
    static auto kept = node;  // destroyed with the other statics, after main
    return 0;
  }
  RCLCPP_INFO(node->get_logger(), "echo peer ready");
  rclcpp::executors::MultiThreadedExecutor executor;
  executor.add_node(node);
  executor.spin();
  executor.remove_node(node);
  rclcpp::shutdown();
  return 0;
}
