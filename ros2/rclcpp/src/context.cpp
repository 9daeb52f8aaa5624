#include "rclcpp/context.hpp"

#include <ros2_transport/domain_settings.hpp>
#include <ros2_transport/graph_announcer.hpp>
#include <ros2_transport/participant.hpp>

#include "rclcpp/exceptions.hpp"
#include "rclcpp/logging.hpp"

namespace rclcpp {

Context::Context() : work_signal_(std::make_shared<detail::WorkSignal>()) {}

Context::~Context() { shutdown("context destroyed"); }

void Context::init(int argc, char const* const* argv, const InitOptions& options) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (valid_) {
    throw ContextAlreadyInitialized();
  }
  std::vector<std::string> args;
  for (int i = 0; i < argc && argv != nullptr; ++i) {
    args.emplace_back(argv[i]);
  }
  detail::RosArguments parsed = detail::RosArguments::parse(args);
  auto participant = ros2_transport::Participant::create(
      ros2_transport::DomainSettings::from_environment());
  graph_ = std::make_shared<ros2_transport::GraphAnnouncer>(participant);
  participant_ = std::move(participant);
  arguments_ = std::move(parsed);
  if (arguments_.log_level()) {
    detail::set_default_log_level(*arguments_.log_level());
  }
  init_options_ = options;
  shutdown_reason_.clear();
  valid_ = true;
}

bool Context::is_valid() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return valid_;
}

bool Context::shutdown(const std::string& reason) {
  std::vector<OnShutdownCallback> callbacks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!valid_) {
      return false;
    }
    valid_ = false;
    shutdown_reason_ = reason;
    callbacks = on_shutdown_callbacks_;
    // Entities keep the participant alive as long as they exist; the context lets go of it.
    graph_.reset();
    participant_.reset();
  }
  work_signal_->notify();
  for (auto& callback : callbacks) {
    callback();
  }
  return true;
}

std::string Context::shutdown_reason() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shutdown_reason_;
}

Context::OnShutdownCallback Context::on_shutdown(OnShutdownCallback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_shutdown_callbacks_.push_back(callback);
  return callback;
}

std::shared_ptr<ros2_transport::Participant> Context::participant() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!valid_) {
    throw exceptions::RCLError("the context is not initialized or was shut down");
  }
  return participant_;
}

std::shared_ptr<ros2_transport::GraphAnnouncer> Context::graph() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return graph_;
}

detail::RosArguments Context::global_arguments() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return arguments_;
}

namespace contexts {

Context::SharedPtr get_global_default_context() {
  static Context::SharedPtr context = std::make_shared<Context>();
  return context;
}

}  // namespace contexts
}  // namespace rclcpp
