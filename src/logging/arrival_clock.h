#pragma once

#include <chrono>
#include <cstdint>

// When a request or a cause of ERROR arrived: std::chrono::steady_clock nanoseconds, the clock on
// which the ROS 2 layer stamps the reception of messages and requests. Requests made inside the
// process with no message arrive when they are made.
inline std::int64_t arrivalClockNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
