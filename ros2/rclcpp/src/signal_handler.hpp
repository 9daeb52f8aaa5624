#pragma once

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

#include "rclcpp/init_options.hpp"

namespace rclcpp {
namespace detail {

// SIGINT/SIGTERM handling as ROS 2 does it: the handler itself only writes to a pipe (the one
// async-signal-safe thing it needs); a watcher thread then shuts down every running context whose
// init options ask for it, which wakes their executors. Earlier handlers are restored on uninstall.
class SignalHandler {
 public:
  static SignalHandler& instance();

  bool install(SignalHandlerOptions options);
  bool uninstall();
  bool installed() const { return installed_.load(); }

  // A program that ends without rclcpp::shutdown() must not leave the watcher thread running
  // while statics are destroyed.
  ~SignalHandler() { uninstall(); }

 private:
  SignalHandler() = default;
  static void on_signal(int signal_number);
  void watch();
  void restore_previous_handlers();

  std::mutex mutex_;
  std::atomic<bool> installed_{false};
  SignalHandlerOptions options_ = SignalHandlerOptions::None;
  struct sigaction previous_int_ {};
  struct sigaction previous_term_ {};
  int pipe_[2] = {-1, -1};
  std::thread watcher_;
};

}  // namespace detail
}  // namespace rclcpp
