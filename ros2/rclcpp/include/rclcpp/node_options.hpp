#pragma once

#include <string>
#include <vector>

#include "rclcpp/context.hpp"

namespace rclcpp {

// Options of a node: its context and its own ROS arguments (remapping rules for this node).
class NodeOptions {
 public:
  NodeOptions() = default;

  Context::SharedPtr context() const {
    return context_ ? context_ : contexts::get_global_default_context();
  }
  NodeOptions& context(Context::SharedPtr context) {
    context_ = std::move(context);
    return *this;
  }

  // Arguments in command-line form, e.g. {"--ros-args", "-r", "chatter:=talk"}.
  const std::vector<std::string>& arguments() const { return arguments_; }
  NodeOptions& arguments(const std::vector<std::string>& arguments) {
    arguments_ = arguments;
    return *this;
  }

  bool use_global_arguments() const { return use_global_arguments_; }
  NodeOptions& use_global_arguments(bool use) {
    use_global_arguments_ = use;
    return *this;
  }

  bool use_intra_process_comms() const { return false; }
  NodeOptions& use_intra_process_comms(bool) { return *this; }
  bool start_parameter_services() const { return false; }
  NodeOptions& start_parameter_services(bool) { return *this; }
  bool start_parameter_event_publisher() const { return false; }
  NodeOptions& start_parameter_event_publisher(bool) { return *this; }

 private:
  Context::SharedPtr context_;
  std::vector<std::string> arguments_;
  bool use_global_arguments_ = true;
};

}  // namespace rclcpp
