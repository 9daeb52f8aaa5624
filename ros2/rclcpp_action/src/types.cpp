/*
 * Implements the goal id and time helpers: ids print as hex and are drawn from one shared seeded
 * generator, and stamps split wall-clock time into seconds and nanoseconds.
 */
#include "rclcpp_action/types.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>

namespace rclcpp_action {

std::string to_string(const GoalUUID& goal_id) {
  std::string text;
  // Two hex digits plus the terminating null, so snprintf never truncates.
  char byte[3];
  for (uint8_t value : goal_id) {
    std::snprintf(byte, sizeof byte, "%02x", value);
    text += byte;
  }
  return text;
}

GoalUUID generate_goal_id() {
  // Function statics are initialised once; the mutex serialises draws from the shared generator.
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  GoalUUID id;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& value : id) value = static_cast<uint8_t>(generator());
  }
  // Sets the version nibble to 4 and the variant bits to 10, so 0xa7 becomes 0x47.
  id[6] = static_cast<uint8_t>((id[6] & 0x0f) | 0x40);
  id[8] = static_cast<uint8_t>((id[8] & 0x3f) | 0x80);
  return id;
}

namespace detail {

builtin_interfaces::msg::Time stamp_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  builtin_interfaces::msg::Time stamp;
  // For 1500000000 ns this gives sec 1 and nanosec 500000000.
  stamp.sec = static_cast<int32_t>(ns / 1000000000);
  stamp.nanosec = static_cast<uint32_t>(ns % 1000000000);
  return stamp;
}

bool is_zero(const GoalUUID& goal_id) {
  return std::all_of(goal_id.begin(), goal_id.end(), [](uint8_t v) { return v == 0; });
}

}  // namespace detail

}  // namespace rclcpp_action
