#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "rclcpp/executable.hpp"
#include "rclcpp/macros.hpp"

namespace rclcpp {

enum class CallbackGroupType { MutuallyExclusive, Reentrant };

// A set of executables with a concurrency rule: in a mutually exclusive group at most one of
// them runs at a time, across all executor threads; a reentrant group runs them freely.
class CallbackGroup {
 public:
  RCLCPP_SMART_PTR_DEFINITIONS(CallbackGroup)

  explicit CallbackGroup(CallbackGroupType group_type,
                         bool automatically_add_to_executor_with_node = true);

  CallbackGroupType type() const { return type_; }
  bool automatically_add_to_executor_with_node() const { return auto_add_; }

  void add_executable(const std::weak_ptr<Executable>& executable);
  // The executables still alive; expired ones are dropped.
  std::vector<Executable::SharedPtr> live_executables();
  // The same, appended to `live` (an executor's scan reuses its vector).
  void append_live_executables(std::vector<Executable::SharedPtr>& live);

  // For executors: claim the right to run one executable of this group, and give it back.
  bool try_claim();
  void release();
  bool can_be_taken_from() const;

 private:
  const CallbackGroupType type_;
  const bool auto_add_;
  std::atomic<bool> running_{false};
  std::mutex mutex_;
  std::vector<std::weak_ptr<Executable>> executables_;
};

}  // namespace rclcpp
