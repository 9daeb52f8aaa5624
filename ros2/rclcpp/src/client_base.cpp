/*
 * Waits for a client's service to be matched by polling the endpoint every 2 ms until it is ready,
 * the timeout passes or the context stops being valid.
 */
#include <thread>

#include "rclcpp/client.hpp"
#include "rclcpp/detail/node_core.hpp"

namespace rclcpp {

ClientBase::ClientBase(std::shared_ptr<detail::NodeCore> node, const std::string& service_name,
                       const rosidl_message_type_support_t* request_type,
                       const rosidl_message_type_support_t* response_type,
                       const rmw_qos_profile_t& qos)
    : node_(node), endpoint_(std::move(node), service_name, request_type, response_type, qos) {}

bool ClientBase::wait_for_service_nanoseconds(std::chrono::nanoseconds timeout) {
  // A negative timeout waits without limit and leaves the deadline unused; a zero timeout checks
  // readiness once, then returns false because now has already reached the deadline.
  const bool forever = timeout < std::chrono::nanoseconds::zero();
  const auto deadline = std::chrono::steady_clock::now() + (forever ? std::chrono::nanoseconds(0) : timeout);
  // Matching is only visible by polling the middleware's status.
  while (node_->context()->is_valid()) {
    if (endpoint_.service_is_ready()) {
      return true;
    }
    if (!forever && std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Reached only once the context is no longer valid, even when waiting without limit.
  return false;
}

}  // namespace rclcpp
