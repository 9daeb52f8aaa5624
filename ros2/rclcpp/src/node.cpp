/*
 * A thin public node that builds the shared NodeCore and a ROS-time clock on construction and
 * forwards callback group creation to that core.
 */
#include "rclcpp/node.hpp"

namespace rclcpp {

// An empty namespace is passed on, and the core normalizes it to '/' unless a namespace remap rule
// applies.
Node::Node(const std::string& node_name, const NodeOptions& options) : Node(node_name, "", options) {}

Node::Node(const std::string& node_name, const std::string& namespace_, const NodeOptions& options)
    : core_(std::make_shared<detail::NodeCore>(node_name, namespace_, options)),
      clock_(std::make_shared<Clock>(RCL_ROS_TIME)) {}

Node::~Node() = default;

CallbackGroup::SharedPtr Node::create_callback_group(CallbackGroupType group_type,
                                                     bool automatically_add_to_executor_with_node) {
  return core_->create_callback_group(group_type, automatically_add_to_executor_with_node);
}

}  // namespace rclcpp
