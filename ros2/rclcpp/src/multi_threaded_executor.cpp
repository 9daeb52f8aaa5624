/*
 * Runs spin_loop on several threads at once, the caller's thread among them, and once all threads
 * have been joined, rethrows in the caller the first exception any of them raised.
 */
#include "rclcpp/executors/multi_threaded_executor.hpp"

#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace rclcpp {
namespace executors {

// A thread count of zero means hardware concurrency with a floor of two, so a host that reports 0
// or 1 still gets 2 threads.
MultiThreadedExecutor::MultiThreadedExecutor(const ExecutorOptions& options, size_t number_of_threads,
                                             bool, std::chrono::nanoseconds)
    : Executor(options),
      number_of_threads_(number_of_threads > 0
                             ? number_of_threads
                             : std::max<size_t>(std::thread::hardware_concurrency(), 2)) {}

void MultiThreadedExecutor::spin() {
  SpinScope spinning(*this, "spin()");
  std::mutex error_mutex;
  std::exception_ptr first_error;
  auto guarded_loop = [&] {
    try {
      spin_loop();
    } catch (...) {
      std::lock_guard<std::mutex> lock(error_mutex);
      if (!first_error) {
        first_error = std::current_exception();
      }
      cancel();
    }
  };
  std::vector<std::thread> threads;
  // The count starts at 1 because the calling thread runs the remaining loop itself.
  for (size_t i = 1; i < number_of_threads_; ++i) {
    threads.emplace_back(guarded_loop);
  }
  guarded_loop();
  for (auto& thread : threads) {
    thread.join();
  }
  if (first_error) {
    std::rethrow_exception(first_error);
  }
}

}  // namespace executors
}  // namespace rclcpp
