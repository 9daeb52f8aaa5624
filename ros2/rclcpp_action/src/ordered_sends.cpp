/*
 * Runs batches of sends in ticket order: each waits its turn for at most kTurnWait, runs every
 * send, then releases the next ticket.
 */
#include "rclcpp_action/detail/ordered_sends.hpp"

#include <algorithm>
#include <exception>

namespace rclcpp_action {
namespace detail {

void OrderedSends::run(uint64_t ticket, const Batch& batch) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    turn_.wait_for(lock, kTurnWait, [&] { return served_ >= ticket; });
  }
  std::exception_ptr first_error;
  for (const auto& send : batch) {
    try {
      send();
    } catch (...) {
      if (!first_error) first_error = std::current_exception();
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // max keeps served_ from moving back when a batch that timed out finishes late.
    served_ = std::max(served_, ticket + 1);
  }
  turn_.notify_all();
  if (first_error) std::rethrow_exception(first_error);
}

}  // namespace detail
}  // namespace rclcpp_action
