#pragma once

#include <string>
#include <vector>

#include "rclcpp/detail/ros_arguments.hpp"

namespace rclcpp {
namespace detail {

// ROS 2 naming rules. The validators throw the matching rclcpp::exceptions error.
void validate_node_name(const std::string& name);
// "" -> "/", "ns" -> "/ns"; then validated.
std::string normalize_namespace(const std::string& node_namespace);
// Expands "~", "{node}", "{ns}" and relative names against the node and validates the result.
std::string expand_topic_name(const std::string& name, const std::string& node_name,
                              const std::string& node_namespace, bool is_service);
// Applies the first matching name rule (node-specific or global) to an expanded name.
std::string remap_name(const std::string& expanded, const std::vector<RemapRule>& rules,
                       const std::string& node_name, const std::string& node_namespace,
                       bool is_service);

}  // namespace detail
}  // namespace rclcpp
