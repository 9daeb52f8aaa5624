#pragma once

#include <Eigen/Dense>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <geometry_msgs/msg/pose.hpp>
#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/joint_state.hpp>
#include <std_msgs/msg/bool.hpp>
#include <std_msgs/msg/float64_multi_array.hpp>
#include <std_msgs/msg/int32.hpp>
#include <std_msgs/msg/int32_multi_array.hpp>

#include "joint_data.h"
#include "status_publisher_interface.h"

// The status node "public_robot_status_node": only publishes, never spun. Publishers are made
// by main before the control loop starts; afterwards the maps are only read (find, never
// operator[]), so the loop and executor threads may publish at the same time.
class PublishRobotStatusROS2 : public rclcpp::Node, public StatusPublisherInterface {
 public:
  explicit PublishRobotStatusROS2(int axis_num);
  ~PublishRobotStatusROS2() override;

  void createPublisher(const std::string& topic, const std::vector<double>& sample) override;
  void createPublisher(const std::string& topic, const JointData& sample) override;
  void createPublisher(const std::string& topic, bool sample) override;
  void createPublisher(const std::string& topic, int sample) override;
  void createPublisher(const std::string& topic, const Eigen::MatrixXd& sample) override;
  void createPublisher(const std::string& topic, const std::vector<int>& sample) override;

  void publishMsg(const std::string& topic, const std::vector<double>& value) override;
  void publishMsg(const std::string& topic, const JointData& value) override;
  void publishMsg(const std::string& topic, bool value) override;
  void publishMsg(const std::string& topic, int value) override;
  void publishMsg(const std::string& topic, const Eigen::MatrixXd& value) override;
  void publishMsg(const std::string& topic, const std::vector<int>& value) override;

  // Position from the fourth column, orientation from the upper-left 3x3 block; a matrix
  // smaller than 3x4 gives the default pose.
  static geometry_msgs::msg::Pose matrixToPose(const Eigen::MatrixXd& matrix);

  // The JointState for a record, or false when the record has neither axis_num nor 2 positions.
  bool buildJointState(const JointData& value, sensor_msgs::msg::JointState* msg) const;

 private:
  template <typename PublisherMap, typename Message>
  void publishOn(const PublisherMap& publishers, const std::string& topic, const Message& msg);

  std::map<std::string, rclcpp::Publisher<std_msgs::msg::Bool>::SharedPtr> bool_publishers_;
  std::map<std::string, rclcpp::Publisher<std_msgs::msg::Int32>::SharedPtr> int32_publishers_;
  std::map<std::string, rclcpp::Publisher<sensor_msgs::msg::JointState>::SharedPtr>
      joint_state_publishers_;
  std::map<std::string, rclcpp::Publisher<std_msgs::msg::Float64MultiArray>::SharedPtr>
      float64_array_publishers_;
  std::map<std::string, rclcpp::Publisher<geometry_msgs::msg::Pose>::SharedPtr> pose_publishers_;
  std::map<std::string, rclcpp::Publisher<std_msgs::msg::Int32MultiArray>::SharedPtr>
      int32_array_publishers_;
  int axis_num_;
};
