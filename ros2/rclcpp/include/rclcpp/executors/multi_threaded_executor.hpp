#pragma once

#include <chrono>
#include <cstddef>

#include "rclcpp/executor.hpp"

namespace rclcpp {
namespace executors {

// Runs callbacks on a pool: the thread that calls spin() plus number_of_threads - 1 others.
// Callback groups are honoured: one callback at a time per mutually exclusive group, while
// other groups keep running.
class MultiThreadedExecutor : public Executor {
 public:
  RCLCPP_SMART_PTR_DEFINITIONS(MultiThreadedExecutor)

  // 0 threads: as many as the hardware runs at once, and at least 2, as ROS 2 chooses.
  explicit MultiThreadedExecutor(const ExecutorOptions& options = ExecutorOptions(),
                                 size_t number_of_threads = 0, bool yield_before_execute = false,
                                 std::chrono::nanoseconds timeout = std::chrono::nanoseconds(-1));

  void spin() override;
  size_t get_number_of_threads() const { return number_of_threads_; }

 private:
  size_t number_of_threads_;
};

}  // namespace executors
}  // namespace rclcpp
