#pragma once

#include <cstdint>

namespace rclcpp {

// An extension of this layer, not part of Humble's rclcpp: service and action callbacks have no
// MessageInfo argument, so the executor thread that runs a service callback, or an action
// server's goal callbacks (handle_goal, handle_accepted and so execute when it runs there), can
// ask when the middleware received the request it is handling. Steady-clock nanoseconds, the
// clock of MessageInfo's received_timestamp; 0 when the calling thread handles no such request.
std::int64_t current_request_reception_ns();

namespace detail {

// Makes reception_ns the calling thread's request reception time while it lives; restores the
// previous value after.
class RequestReceptionScope {
 public:
  explicit RequestReceptionScope(std::int64_t reception_ns);
  ~RequestReceptionScope();
  RequestReceptionScope(const RequestReceptionScope&) = delete;
  RequestReceptionScope& operator=(const RequestReceptionScope&) = delete;

 private:
  std::int64_t previous_;
};

}  // namespace detail
}  // namespace rclcpp
