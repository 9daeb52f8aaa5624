/*
 * Keeps a per-thread request reception time; RequestReceptionScope sets it and restores the
 * earlier value on destruction, so nested scopes unwind in order.
 */
#include "rclcpp/reception_time.hpp"

namespace rclcpp {

namespace {
thread_local std::int64_t request_reception_ns = 0;
}

std::int64_t current_request_reception_ns() { return request_reception_ns; }

namespace detail {

RequestReceptionScope::RequestReceptionScope(std::int64_t reception_ns)
    : previous_(request_reception_ns) {
  request_reception_ns = reception_ns;
}

RequestReceptionScope::~RequestReceptionScope() { request_reception_ns = previous_; }

}  // namespace detail
}  // namespace rclcpp
