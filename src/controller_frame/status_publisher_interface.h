#pragma once

#include <Eigen/Dense>

#include <string>
#include <vector>

#include "joint_data.h"

// What the control loop needs from the status node: a publisher per topic, chosen by the type
// of the value, and publishing a value on a topic. The ROS 2 node implements it; tests record.
// publishMsg on a topic without a publisher of that type publishes nothing and never throws.
class StatusPublisherInterface {
 public:
  virtual ~StatusPublisherInterface() = default;

  virtual void createPublisher(const std::string& topic, const std::vector<double>& sample) = 0;
  virtual void createPublisher(const std::string& topic, const JointData& sample) = 0;
  virtual void createPublisher(const std::string& topic, bool sample) = 0;
  virtual void createPublisher(const std::string& topic, int sample) = 0;
  virtual void createPublisher(const std::string& topic, const Eigen::MatrixXd& sample) = 0;
  virtual void createPublisher(const std::string& topic, const std::vector<int>& sample) = 0;

  virtual void publishMsg(const std::string& topic, const std::vector<double>& value) = 0;
  virtual void publishMsg(const std::string& topic, const JointData& value) = 0;
  virtual void publishMsg(const std::string& topic, bool value) = 0;
  virtual void publishMsg(const std::string& topic, int value) = 0;
  virtual void publishMsg(const std::string& topic, const Eigen::MatrixXd& value) = 0;
  virtual void publishMsg(const std::string& topic, const std::vector<int>& value) = 0;
};
