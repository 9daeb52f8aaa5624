#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "rclcpp/context.hpp"
#include "rclcpp/init_options.hpp"

namespace rclcpp {

// Initialises the global default context from the command line (ROS arguments after
// --ros-args) and, unless told otherwise, installs SIGINT/SIGTERM handlers that shut it down.
void init(int argc, char const* const* argv, const InitOptions& init_options = InitOptions(),
          SignalHandlerOptions signal_handler_options = SignalHandlerOptions::All);

bool ok(Context::SharedPtr context = nullptr);

// Idempotent; shutting down the default context also removes the signal handlers.
bool shutdown(Context::SharedPtr context = nullptr,
              const std::string& reason = "user called rclcpp::shutdown()");

void on_shutdown(std::function<void()> callback, Context::SharedPtr context = nullptr);

bool install_signal_handlers(SignalHandlerOptions signal_handler_options = SignalHandlerOptions::All);
bool signal_handlers_installed();
bool uninstall_signal_handlers();

// The command line without its ROS sections (program name first).
std::vector<std::string> remove_ros_arguments(int argc, char const* const* argv);

// Sleeps, waking early when the context is shut down; false then.
bool sleep_for(const std::chrono::nanoseconds& duration, Context::SharedPtr context = nullptr);

}  // namespace rclcpp
