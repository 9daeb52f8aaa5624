#pragma once

#include <rclcpp/executor.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <utility>

// An executor spinning on a thread of its own, for tests and benchmarks. A cancel() made before
// the thread has entered spin() is forgotten (as in ROS 2), so stop() cancels again until the
// thread has ended. `before_spin` runs on the thread first (tests use it to force an order).
class SpinningThread {
 public:
  explicit SpinningThread(rclcpp::Executor& executor, std::function<void()> before_spin = nullptr)
      : executor_(executor) {
    ended_ = ended_promise_.get_future();
    thread_ = std::thread([this, before_spin = std::move(before_spin)] {
      if (before_spin) before_spin();
      executor_.spin();
      ended_promise_.set_value();
    });
  }

  ~SpinningThread() { stop(); }

  SpinningThread(const SpinningThread&) = delete;
  SpinningThread& operator=(const SpinningThread&) = delete;

  // Ends the spin and joins the thread. A spin that outlives the deadline is a hung executor:
  // the process aborts with a message rather than wait for ever.
  void stop(std::chrono::seconds deadline = std::chrono::seconds(60)) {
    if (!thread_.joinable()) return;
    const auto give_up = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      executor_.cancel();
      if (ended_.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready) break;
      if (std::chrono::steady_clock::now() >= give_up) {
        std::fprintf(stderr, "SpinningThread: the executor did not stop within %lld s\n",
                     static_cast<long long>(deadline.count()));
        std::abort();
      }
    }
    thread_.join();
  }

 private:
  rclcpp::Executor& executor_;
  std::promise<void> ended_promise_;
  std::future<void> ended_;
  std::thread thread_;
};
