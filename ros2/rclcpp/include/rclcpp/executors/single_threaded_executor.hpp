#pragma once

#include "rclcpp/executor.hpp"

namespace rclcpp {
namespace executors {

// Runs every callback on the thread that calls spin().
class SingleThreadedExecutor : public Executor {
 public:
  RCLCPP_SMART_PTR_DEFINITIONS(SingleThreadedExecutor)

  explicit SingleThreadedExecutor(const ExecutorOptions& options = ExecutorOptions())
      : Executor(options) {}

  void spin() override;
};

}  // namespace executors
}  // namespace rclcpp
