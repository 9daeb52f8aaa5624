#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace rclcpp_action {
namespace detail {

// Sends made after the lock that guards the state they report has been released, in the order
// the state changed: under that lock a change takes a ticket, and its sends run once every
// earlier ticket's sends have run. Sends never wait for the network (a reply whose reader is
// not matched yet is held by the transport), so a turn comes at once; should an earlier batch
// still be running after kTurnWait, the batch goes anyway rather than wait on.
class OrderedSends {
 public:
  using Batch = std::vector<std::function<void()>>;
  static constexpr std::chrono::seconds kTurnWait{1};

  // Under the owner's lock, after the last step of the change that may throw: every ticket
  // taken must be run.
  uint64_t take_ticket() { return next_ticket_++; }
  // Without the owner's lock. Runs every send of the batch; rethrows the first exception a send
  // threw once they have all run.
  void run(uint64_t ticket, const Batch& batch);

 private:
  uint64_t next_ticket_ = 0;  // guarded by the owner's lock
  std::mutex mutex_;
  std::condition_variable turn_;
  uint64_t served_ = 0;  // tickets below this have run
};

}  // namespace detail
}  // namespace rclcpp_action
