/*
 * Keeps a callback group's entities as weak references and decides who may run them: a mutually
 * exclusive group admits one claimant at a time through an atomic flag, a reentrant one admits
 * any. Executors list the live entities, call try_claim before running one and release afterwards.
 */
#include "rclcpp/callback_group.hpp"

#include <algorithm>

namespace rclcpp {

CallbackGroup::CallbackGroup(CallbackGroupType group_type, bool automatically_add_to_executor_with_node)
    : type_(group_type), auto_add_(automatically_add_to_executor_with_node) {}

void CallbackGroup::add_executable(const std::weak_ptr<Executable>& executable) {
  std::lock_guard<std::mutex> lock(mutex_);
  executables_.push_back(executable);
}

std::vector<Executable::SharedPtr> CallbackGroup::live_executables() {
  std::vector<Executable::SharedPtr> live;
  append_live_executables(live);
  return live;
}

void CallbackGroup::append_live_executables(std::vector<Executable::SharedPtr>& live) {
  std::lock_guard<std::mutex> lock(mutex_);
  // One pass both erases expired entries and copies live ones into `live`, so the list shrinks as
  // entities are destroyed while the caller's strong references keep the listed ones alive.
  auto expired = std::remove_if(executables_.begin(), executables_.end(),
                                [&live](const std::weak_ptr<Executable>& weak) {
                                  auto strong = weak.lock();
                                  if (!strong) {
                                    return true;
                                  }
                                  live.push_back(std::move(strong));
                                  return false;
                                });
  executables_.erase(expired, executables_.end());
}

bool CallbackGroup::try_claim() {
  if (type_ == CallbackGroupType::Reentrant) {
    return true;
  }
  bool expected = false;
  // Only the caller that flips false to true gets true; any other sees true and gets false until
  // release().
  return running_.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
}

void CallbackGroup::release() {
  if (type_ == CallbackGroupType::MutuallyExclusive) {
    running_.store(false, std::memory_order_release);
  }
}

bool CallbackGroup::can_be_taken_from() const {
  return type_ == CallbackGroupType::Reentrant || !running_.load(std::memory_order_acquire);
}

}  // namespace rclcpp
