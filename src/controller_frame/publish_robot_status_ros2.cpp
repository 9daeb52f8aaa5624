/*
 * Implements the status node's publishing. For each message kind, a createPublisher overload makes
 * a ROS 2 publisher with a history depth of 10 and stores it in a per-type map keyed by topic. The
 * matching publishMsg overload converts the value to that message type and passes it to publishOn,
 * which looks the topic up and publishes through publishOrLog. A topic is found only by the
 * publishMsg overload of the type it was created with. Joint records go through buildJointState
 * and matrices through matrixToPose.
 */
#include "publish_robot_status_ros2.h"

#include <chrono>

#include "publish_or_log.h"

namespace {

constexpr std::size_t kHistoryDepth = 10;
constexpr const char* kFrameId = "arm_base_link";

// Stamps with the wall clock, not a ROS clock: nanoseconds since the epoch are split into whole
// seconds and the remainder, so 1500000000 ns gives sec 1 and nanosec 500000000.
builtin_interfaces::msg::Time systemStamp() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  builtin_interfaces::msg::Time stamp;
  stamp.sec = static_cast<int32_t>(ns / 1000000000LL);
  stamp.nanosec = static_cast<uint32_t>(ns % 1000000000LL);
  return stamp;
}

}  // namespace

PublishRobotStatusROS2::PublishRobotStatusROS2(int axis_num)
    : rclcpp::Node("public_robot_status_node"), axis_num_(axis_num) {}

// Releases every publisher in the destructor body, before the Node base is destroyed.
PublishRobotStatusROS2::~PublishRobotStatusROS2() {
  bool_publishers_.clear();
  int32_publishers_.clear();
  joint_state_publishers_.clear();
  float64_array_publishers_.clear();
  pose_publishers_.clear();
  int32_array_publishers_.clear();
}

void PublishRobotStatusROS2::createPublisher(const std::string& topic, const std::vector<double>&) {
  // The sample argument only selects the overload. Assignment through operator[] inserts or
  // replaces, so creating a topic twice keeps only the newer publisher.
  float64_array_publishers_[topic] =
      create_publisher<std_msgs::msg::Float64MultiArray>(topic, rclcpp::QoS(kHistoryDepth));
}

void PublishRobotStatusROS2::createPublisher(const std::string& topic, const JointData&) {
  joint_state_publishers_[topic] =
      create_publisher<sensor_msgs::msg::JointState>(topic, rclcpp::QoS(kHistoryDepth));
}

void PublishRobotStatusROS2::createPublisher(const std::string& topic, bool) {
  bool_publishers_[topic] = create_publisher<std_msgs::msg::Bool>(topic, rclcpp::QoS(kHistoryDepth));
}

void PublishRobotStatusROS2::createPublisher(const std::string& topic, int) {
  int32_publishers_[topic] =
      create_publisher<std_msgs::msg::Int32>(topic, rclcpp::QoS(kHistoryDepth));
}

void PublishRobotStatusROS2::createPublisher(const std::string& topic, const Eigen::MatrixXd&) {
  pose_publishers_[topic] =
      create_publisher<geometry_msgs::msg::Pose>(topic, rclcpp::QoS(kHistoryDepth));
}

void PublishRobotStatusROS2::createPublisher(const std::string& topic, const std::vector<int>&) {
  int32_array_publishers_[topic] =
      create_publisher<std_msgs::msg::Int32MultiArray>(topic, rclcpp::QoS(kHistoryDepth));
}

template <typename PublisherMap, typename Message>
void PublishRobotStatusROS2::publishOn(const PublisherMap& publishers, const std::string& topic,
                                       const Message& msg) {
  const auto it = publishers.find(topic);
  if (it == publishers.end() || !it->second) return;  // no publisher of this type: nothing
  // msg can be captured by reference because publishOrLog runs the lambda at once, inside this
  // call.
  publishOrLog(topic, [&] { it->second->publish(msg); });
}

void PublishRobotStatusROS2::publishMsg(const std::string& topic, const std::vector<double>& value) {
  std_msgs::msg::Float64MultiArray msg;
  msg.data = value;
  publishOn(float64_array_publishers_, topic, msg);
}

bool PublishRobotStatusROS2::buildJointState(const JointData& value,
                                             sensor_msgs::msg::JointState* msg) const {
  const std::size_t n = value.pos.size();
  // The stamp and frame are set even when the record is then refused.
  msg->header.stamp = systemStamp();
  msg->header.frame_id = kFrameId;
  // A record with axis_num_ positions gets names joint1 to jointN, with velocity and effort cut to
  // N; 6 positions give joint1 to joint6. If axis_num_ is 2, every 2-position record takes this
  // branch and needs velocities and torques.
  if (axis_num_ >= 0 && n == static_cast<std::size_t>(axis_num_)) {
    // Every vector read must be as long as the positions.
    if (value.vel.size() < n || value.torque.size() < n) return false;
    msg->name.reserve(n);
    for (std::size_t i = 0; i < n; ++i) msg->name.push_back("joint" + std::to_string(i + 1));
    msg->position.assign(value.pos.begin(), value.pos.end());
    msg->velocity.assign(value.vel.begin(), value.vel.begin() + static_cast<long>(n));
    msg->effort.assign(value.torque.begin(), value.torque.begin() + static_cast<long>(n));
    return true;
  }
  // Any other 2-position record is the gripper: two fixed finger names and positions only, with
  // velocity and effort left empty.
  if (n == 2) {
    msg->name = {"tool_leftfingerjoint", "tool_rightfingerjoint"};
    msg->position.assign(value.pos.begin(), value.pos.end());
    return true;
  }
  // Any other position count is refused, and publishMsg then publishes nothing.
  return false;
}

void PublishRobotStatusROS2::publishMsg(const std::string& topic, const JointData& value) {
  sensor_msgs::msg::JointState msg;
  if (!buildJointState(value, &msg)) return;
  publishOn(joint_state_publishers_, topic, msg);
}

void PublishRobotStatusROS2::publishMsg(const std::string& topic, bool value) {
  std_msgs::msg::Bool msg;
  msg.data = value;
  publishOn(bool_publishers_, topic, msg);
}

void PublishRobotStatusROS2::publishMsg(const std::string& topic, int value) {
  std_msgs::msg::Int32 msg;
  msg.data = value;
  publishOn(int32_publishers_, topic, msg);
}

void PublishRobotStatusROS2::publishMsg(const std::string& topic, const Eigen::MatrixXd& value) {
  publishOn(pose_publishers_, topic, matrixToPose(value));
}

void PublishRobotStatusROS2::publishMsg(const std::string& topic, const std::vector<int>& value) {
  std_msgs::msg::Int32MultiArray msg;
  msg.data.assign(value.begin(), value.end());
  publishOn(int32_array_publishers_, topic, msg);
}

geometry_msgs::msg::Pose PublishRobotStatusROS2::matrixToPose(const Eigen::MatrixXd& matrix) {
  geometry_msgs::msg::Pose pose;
  if (matrix.rows() < 3 || matrix.cols() < 4) return pose;
  pose.position.x = matrix(0, 3);
  pose.position.y = matrix(1, 3);
  pose.position.z = matrix(2, 3);
  // The size check above keeps this fixed-size 3x3 block inside the dynamic matrix.
  const Eigen::Matrix3d rotation = matrix.block<3, 3>(0, 0);
  const Eigen::Quaterniond q(rotation);
  pose.orientation.x = q.x();
  pose.orientation.y = q.y();
  pose.orientation.z = q.z();
  pose.orientation.w = q.w();
  return pose;
}
