#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace ros2_test {

// Polls `condition` until it holds or `timeout` passes; tests never rely on fixed sleeps.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace ros2_test
