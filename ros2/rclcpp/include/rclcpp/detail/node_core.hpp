#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rclcpp/callback_group.hpp"
#include "rclcpp/context.hpp"
#include "rclcpp/detail/ros_arguments.hpp"
#include "rclcpp/logger.hpp"
#include "rclcpp/node_options.hpp"

namespace ros2_transport {
class GraphAnnouncer;
}

namespace rclcpp {
namespace detail {

// What a node's entities share: the resolved name and namespace, the context, the remapping
// rules, the callback groups and the node's entry in the discovery info. Entities keep it
// alive, so it outlives the Node object when they do.
class NodeCore {
 public:
  NodeCore(const std::string& node_name, const std::string& node_namespace,
           const NodeOptions& options);
  ~NodeCore();
  NodeCore(const NodeCore&) = delete;
  NodeCore& operator=(const NodeCore&) = delete;

  const std::string& name() const { return name_; }
  const std::string& node_namespace() const { return namespace_; }
  std::string fully_qualified_name() const;
  const Context::SharedPtr& context() const { return context_; }
  const Logger& logger() const { return logger_; }

  // Expanded and remapped topic name (absolute).
  std::string resolve_topic_name(const std::string& name, bool is_service = false) const;

  CallbackGroup::SharedPtr default_callback_group() const { return default_group_; }
  CallbackGroup::SharedPtr create_callback_group(CallbackGroupType type, bool automatically_add);
  // Appends the node's groups to `groups` (an executor's scan reuses its vector).
  void append_callback_groups(std::vector<CallbackGroup::SharedPtr>& groups) const;
  // The group an entity goes into (the default one when none is given), and a wake-up for
  // executors that may now have one more executable to look at.
  void add_executable(const std::shared_ptr<Executable>& executable, CallbackGroup::SharedPtr group);

  // Discovery info bookkeeping for the node's endpoints.
  void announce_reader(const std::array<uint8_t, 16>& guid);
  void withdraw_reader(const std::array<uint8_t, 16>& guid);
  void announce_writer(const std::array<uint8_t, 16>& guid);
  void withdraw_writer(const std::array<uint8_t, 16>& guid);

  std::atomic<bool>& associated_with_executor() { return associated_with_executor_; }

 private:
  std::vector<RemapRule> rules_;
  Context::SharedPtr context_;
  std::string name_;
  std::string namespace_;
  Logger logger_;
  std::shared_ptr<ros2_transport::GraphAnnouncer> graph_;
  uint64_t graph_id_ = 0;
  mutable std::mutex groups_mutex_;
  CallbackGroup::SharedPtr default_group_;
  std::vector<CallbackGroup::SharedPtr> groups_;
  std::atomic<bool> associated_with_executor_{false};
};

}  // namespace detail
}  // namespace rclcpp
