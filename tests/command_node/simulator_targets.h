#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "status_publisher_interface.h"

// Stands in for the status node: keeps the joint targets published on "isaac_joint_commands"
// and drops everything else.
class SimulatorTargets : public StatusPublisherInterface {
 public:
  static constexpr const char* kTopic = "isaac_joint_commands";

  void createPublisher(const std::string&, const std::vector<double>&) override {}
  void createPublisher(const std::string&, const JointData&) override {}
  void createPublisher(const std::string&, bool) override {}
  void createPublisher(const std::string&, int) override {}
  void createPublisher(const std::string&, const Eigen::MatrixXd&) override {}
  void createPublisher(const std::string&, const std::vector<int>&) override {}

  void publishMsg(const std::string&, const std::vector<double>&) override {}
  void publishMsg(const std::string& topic, const JointData& value) override {
    if (topic != kTopic) return;
    std::lock_guard<std::mutex> lock(mutex_);
    targets_.push_back(value.pos);
  }
  void publishMsg(const std::string&, bool) override {}
  void publishMsg(const std::string&, int) override {}
  void publishMsg(const std::string&, const Eigen::MatrixXd&) override {}
  void publishMsg(const std::string&, const std::vector<int>&) override {}

  // The joint targets published since the last take, in order.
  std::vector<std::vector<double>> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(targets_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<double>> targets_;
};
