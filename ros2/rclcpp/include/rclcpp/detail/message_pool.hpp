#pragma once

#include <memory>
#include <mutex>

namespace rclcpp {
namespace detail {

// The message a subscription decodes the next sample into. A message comes back only when its
// last owner releases it, through the shared pointer's deleter on the releasing thread: a
// weak_ptr to it has expired by then, and the pool's lock orders that release before the next
// decode into it. A reused message keeps the memory of its sequences and strings.
template <typename MessageT>
class MessagePool : public std::enable_shared_from_this<MessagePool<MessageT>> {
 public:
  // A message to decode into: the one returned last, or a new one.
  std::shared_ptr<MessageT> acquire() {
    std::unique_ptr<MessageT> message = take_spare();
    if (!message) {
      message = std::make_unique<MessageT>();
    }
    return std::shared_ptr<MessageT>(message.release(), GiveBack{this->shared_from_this()});
  }

 private:
  // Holds the pool, so a message the user keeps past the subscription still has a home.
  struct GiveBack {
    std::shared_ptr<MessagePool> pool;
    void operator()(MessageT* message) const { pool->give_back(std::unique_ptr<MessageT>(message)); }
  };

  std::unique_ptr<MessageT> take_spare() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(spare_);
  }

  // One spare is enough for a steady stream; a message returned while one waits is freed,
  // outside the lock.
  void give_back(std::unique_ptr<MessageT> message) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!spare_) {
      spare_ = std::move(message);
    }
  }

  std::mutex mutex_;
  std::unique_ptr<MessageT> spare_;
};

}  // namespace detail
}  // namespace rclcpp
