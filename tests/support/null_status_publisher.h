/*
 * Declares a status publisher whose every create and publish overload does nothing, so code under
 * test can run without a status node. A test derives from it and overrides only the overloads
 * whose messages it checks.
 */
#pragma once

#include <Eigen/Dense>

#include <string>
#include <vector>

#include "joint_data.h"
#include "status_publisher_interface.h"

// Stands in for the status node and publishes nothing; a test overrides what it wants to see.
class NullStatusPublisher : public StatusPublisherInterface {
 public:
  // Parameters are left unnamed because no overload uses them.
  void createPublisher(const std::string&, const std::vector<double>&) override {}
  void createPublisher(const std::string&, const JointData&) override {}
  void createPublisher(const std::string&, bool) override {}
  void createPublisher(const std::string&, int) override {}
  void createPublisher(const std::string&, const Eigen::MatrixXd&) override {}
  void createPublisher(const std::string&, const std::vector<int>&) override {}
  void publishMsg(const std::string&, const std::vector<double>&) override {}
  void publishMsg(const std::string&, const JointData&) override {}
  void publishMsg(const std::string&, bool) override {}
  void publishMsg(const std::string&, int) override {}
  void publishMsg(const std::string&, const Eigen::MatrixXd&) override {}
  void publishMsg(const std::string&, const std::vector<int>&) override {}
};
