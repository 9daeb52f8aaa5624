/*
 * Process-level entry points. init sets up the global default context and installs the signal
 * handlers, and shutdown ends a context, uninstalling the handlers only for the global default
 * one. The other functions fall back to the global default context when given none.
 */
#include "rclcpp/utilities.hpp"

#include "rclcpp/detail/ros_arguments.hpp"
#include "signal_handler.hpp"

namespace rclcpp {

namespace {
Context::SharedPtr or_default(Context::SharedPtr context) {
  return context ? context : contexts::get_global_default_context();
}
}  // namespace

void init(int argc, char const* const* argv, const InitOptions& init_options,
          SignalHandlerOptions signal_handler_options) {
  contexts::get_global_default_context()->init(argc, argv, init_options);
  install_signal_handlers(signal_handler_options);
}

bool ok(Context::SharedPtr context) { return or_default(std::move(context))->is_valid(); }

bool shutdown(Context::SharedPtr context, const std::string& reason) {
  auto target = or_default(std::move(context));
  const bool was_running = target->shutdown(reason);
  if (target == contexts::get_global_default_context()) {
    uninstall_signal_handlers();
  }
  return was_running;
}

void on_shutdown(std::function<void()> callback, Context::SharedPtr context) {
  or_default(std::move(context))->on_shutdown(std::move(callback));
}

bool install_signal_handlers(SignalHandlerOptions signal_handler_options) {
  return detail::SignalHandler::instance().install(signal_handler_options);
}

bool signal_handlers_installed() { return detail::SignalHandler::instance().installed(); }

bool uninstall_signal_handlers() { return detail::SignalHandler::instance().uninstall(); }

std::vector<std::string> remove_ros_arguments(int argc, char const* const* argv) {
  std::vector<std::string> args(argv, argv + argc);
  // Copies argv into strings and returns only those the ROS argument parser leaves outside the ROS
  // arguments.
  return detail::RosArguments::parse(args).non_ros_arguments();
}

bool sleep_for(const std::chrono::nanoseconds& duration, Context::SharedPtr context) {
  auto target = or_default(std::move(context));
  auto signal = target->work_signal();
  const auto deadline = std::chrono::steady_clock::now() + duration;
  while (target->is_valid() && std::chrono::steady_clock::now() < deadline) {
    // Any notification on the signal ends this wait early, and the loop then rechecks validity and
    // the deadline. A zero or negative duration skips the loop entirely.
    signal->wait(signal->generation(), deadline);
  }
  // True only when the context is still valid after the sleep.
  return target->is_valid();
}

}  // namespace rclcpp
