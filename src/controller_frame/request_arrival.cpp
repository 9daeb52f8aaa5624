/*
 * Keeps a per-thread arrival time in which 0 means none. Scope saves the thread's value, installs
 * its own and restores the saved one on destruction, so nested scopes unwind in order. current
 * prefers that value, then the middleware's request reception time, then the arrival clock's now.
 */
#include "request_arrival.h"

#include <rclcpp/message_info.hpp>
#include <rclcpp/reception_time.hpp>

#include "arrival_clock.h"

namespace {
thread_local std::int64_t handled_arrival_ns = 0;  // 0: no scope
}

std::int64_t RequestArrival::current() {
  if (handled_arrival_ns != 0) return handled_arrival_ns;
  const std::int64_t request = rclcpp::current_request_reception_ns();
  return request != 0 ? request : arrivalClockNowNs();
}

RequestArrival::Scope::Scope(std::int64_t arrival_ns) : previous_(handled_arrival_ns) {
  handled_arrival_ns = arrival_ns;
}

RequestArrival::Scope::Scope(const rclcpp::MessageInfo& info)
    : Scope(info.get_rmw_message_info().received_timestamp != 0
                ? info.get_rmw_message_info().received_timestamp
                : arrivalClockNowNs()) {}

RequestArrival::Scope::~Scope() { handled_arrival_ns = previous_; }
