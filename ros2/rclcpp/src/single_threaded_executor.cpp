/*
 * Runs the executor's spin loop on the calling thread inside a SpinScope.
 */
#include "rclcpp/executors/single_threaded_executor.hpp"

namespace rclcpp {
namespace executors {

void SingleThreadedExecutor::spin() {
  SpinScope spinning(*this, "spin()");
  spin_loop();
}

}  // namespace executors
}  // namespace rclcpp
