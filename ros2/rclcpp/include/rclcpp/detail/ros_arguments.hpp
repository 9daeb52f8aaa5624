#pragma once

#include <optional>
#include <string>
#include <vector>

#include "rclcpp/logger.hpp"

namespace rclcpp {
namespace detail {

// One -r/--remap rule "[node:]from:=to".
struct RemapRule {
  enum class Kind { Name, NodeName, Namespace };
  Kind kind = Kind::Name;
  std::string node;  // empty: applies to every node
  std::string from;
  std::string to;
};

// The ROS part of a command line: everything between --ros-args and -- (or the end), in as
// many such sections as given. Throws RCLInvalidROSArgsError for a malformed flag or rule and
// UnknownROSArgsError for flags ROS 2 does not know.
class RosArguments {
 public:
  RosArguments() = default;
  static RosArguments parse(const std::vector<std::string>& args);

  const std::vector<RemapRule>& remap_rules() const { return remap_rules_; }
  // The command line without its ROS sections, program name included.
  const std::vector<std::string>& non_ros_arguments() const { return non_ros_arguments_; }
  std::optional<Logger::Level> log_level() const { return log_level_; }

 private:
  void parse_flag(const std::vector<std::string>& args, size_t& index,
                  std::vector<std::string>& unknown);
  void add_remap_rule(const std::string& rule);
  void set_log_level(const std::string& value);

  std::vector<RemapRule> remap_rules_;
  std::vector<std::string> non_ros_arguments_;
  std::optional<Logger::Level> log_level_;
};

}  // namespace detail
}  // namespace rclcpp
