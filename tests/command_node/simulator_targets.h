#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "null_status_publisher.h"

// Stands in for the status node: keeps the joint targets published on "isaac_joint_commands"
// and drops everything else.
class SimulatorTargets : public NullStatusPublisher {
 public:
  static constexpr const char* kTopic = "isaac_joint_commands";

  using NullStatusPublisher::publishMsg;
  void publishMsg(const std::string& topic, const JointData& value) override {
    if (topic != kTopic) return;
    std::lock_guard<std::mutex> lock(mutex_);
    targets_.push_back(value.pos);
  }

  // The joint targets published since the last take, in order.
  std::vector<std::vector<double>> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(targets_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<double>> targets_;
};
