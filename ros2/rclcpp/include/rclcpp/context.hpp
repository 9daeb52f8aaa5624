#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rclcpp/detail/ros_arguments.hpp"
#include "rclcpp/detail/work_signal.hpp"
#include "rclcpp/init_options.hpp"
#include "rclcpp/macros.hpp"

namespace ros2_transport {
class GraphAnnouncer;
class Participant;
}  // namespace ros2_transport

namespace rclcpp {

// The state of one rclcpp::init: the parsed ROS arguments, the DDS participant shared by every
// node of the context, and the signal that wakes its executors. Shutting it down wakes them.
class Context : public std::enable_shared_from_this<Context> {
 public:
  RCLCPP_SMART_PTR_DEFINITIONS(Context)
  using OnShutdownCallback = std::function<void()>;

  Context();
  virtual ~Context();

  // Throws ContextAlreadyInitialized, the ROS argument errors, or std::invalid_argument for a
  // bad ROS_DOMAIN_ID.
  void init(int argc, char const* const* argv, const InitOptions& options = InitOptions());
  bool is_valid() const;
  // False when it was not running; the reason is kept.
  bool shutdown(const std::string& reason);
  std::string shutdown_reason() const;
  OnShutdownCallback on_shutdown(OnShutdownCallback callback);
  const InitOptions& get_init_options() const { return init_options_; }

  // For the layer's entities.
  std::shared_ptr<ros2_transport::Participant> participant() const;
  std::shared_ptr<ros2_transport::GraphAnnouncer> graph() const;
  std::shared_ptr<detail::WorkSignal> work_signal() const { return work_signal_; }
  detail::RosArguments global_arguments() const;

 private:
  mutable std::mutex mutex_;
  bool valid_ = false;
  std::string shutdown_reason_;
  InitOptions init_options_;
  detail::RosArguments arguments_;
  std::shared_ptr<ros2_transport::Participant> participant_;
  std::shared_ptr<ros2_transport::GraphAnnouncer> graph_;
  std::shared_ptr<detail::WorkSignal> work_signal_;
  std::vector<OnShutdownCallback> on_shutdown_callbacks_;
};

// The contexts initialised and not shut down yet.
std::vector<Context::SharedPtr> get_contexts();

namespace contexts {
Context::SharedPtr get_global_default_context();
}  // namespace contexts

}  // namespace rclcpp
