#pragma once

#include "rmw/types.h"

namespace rclcpp {

// What the middleware reported with a message, for subscription callbacks of the form
// (message, const MessageInfo&). source_timestamp: the writer's clock when it wrote the sample.
// received_timestamp: when the middleware handed the sample over, in std::chrono::steady_clock
// nanoseconds in this layer (Humble's Fast DDS middleware gives the system clock), the same clock
// as rclcpp::current_request_reception_ns, so arrivals on topics and services can be ordered.
class MessageInfo {
 public:
  MessageInfo() : info_{} {}
  explicit MessageInfo(const rmw_message_info_t& info) : info_(info) {}

  const rmw_message_info_t& get_rmw_message_info() const { return info_; }
  rmw_message_info_t& get_rmw_message_info() { return info_; }

 private:
  rmw_message_info_t info_;
};

}  // namespace rclcpp
