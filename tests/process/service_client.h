#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <rclcpp/rclcpp.hpp>
#include "spinning_thread.h"

// A plain ROS 2 node of the test process, spun on a thread of its own, that calls services the
// way an operator tool would.
class ServiceClient {
 public:
  explicit ServiceClient(const std::string& node_name) {
    node_ = std::make_shared<rclcpp::Node>(node_name);
    executor_.add_node(node_);
    spinner_.emplace(executor_);
  }
  ~ServiceClient() {
    spinner_.reset();
  }

  ServiceClient(const ServiceClient&) = delete;
  ServiceClient& operator=(const ServiceClient&) = delete;

  // The answer, or null when the service did not appear or answer within 20 s each.
  template <typename ServiceT>
  std::shared_ptr<typename ServiceT::Response> call(
      const std::string& name, std::shared_ptr<typename ServiceT::Request> request) {
    using namespace std::chrono_literals;
    auto client = node_->create_client<ServiceT>(name);
    if (!client->wait_for_service(20s)) return nullptr;
    auto future = client->async_send_request(request);
    if (future.wait_for(20s) != std::future_status::ready) return nullptr;
    return future.get();
  }

  rclcpp::Node::SharedPtr node() { return node_; }

 private:
  rclcpp::Node::SharedPtr node_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::optional<SpinningThread> spinner_;
};
