/*
 * Parses a command line into remap rules, a default log level and the arguments outside any ROS
 * section. parse walks the list once, turning ROS mode on at each '--ros-args' after the first
 * slot and off at '--'. Inside a ROS section, parse_flag handles one flag and may move the index
 * past that flag's value. Unknown flags are gathered and reported together after the walk, while
 * malformed values throw at once.
 */
#include "rclcpp/detail/ros_arguments.hpp"

#include <algorithm>
#include <cctype>

#include "rclcpp/detail/names.hpp"
#include "rclcpp/exceptions.hpp"

namespace rclcpp {
namespace detail {

namespace {

using exceptions::RCLInvalidROSArgsError;

// Flags that take one value and that this layer accepts without using.
bool is_ignored_valued_flag(const std::string& arg) {
  return arg == "-p" || arg == "--param" || arg == "--params-file" || arg == "-e" ||
         arg == "--enclave" || arg == "--log-config-file";
}

bool is_ignored_switch(const std::string& arg) {
  static const char* const kSwitches[] = {
      "--enable-rosout-logs",        "--disable-rosout-logs",       "--enable-stdout-logs",
      "--disable-stdout-logs",       "--enable-external-lib-logs", "--disable-external-lib-logs"};
  return std::find(std::begin(kSwitches), std::end(kSwitches), arg) != std::end(kSwitches);
}

// The index is moved to the value so that the caller's loop then steps past it; a flag in last
// position throws instead, so ['x', '--ros-args', '-r'] fails.
const std::string& value_after(const std::vector<std::string>& args, size_t& index) {
  if (index + 1 >= args.size()) {
    throw RCLInvalidROSArgsError("Couldn't parse trailing " + args[index] + " flag. No value given");
  }
  return args[++index];
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

RosArguments RosArguments::parse(const std::vector<std::string>& args) {
  RosArguments parsed;
  std::vector<std::string> unknown;
  bool in_ros_section = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Slot 0 is never taken as '--ros-args', so it always goes into the non-ROS arguments.
    if (i > 0 && arg == "--ros-args") {
      in_ros_section = true;
    } else if (in_ros_section && arg == "--") {
      in_ros_section = false;
    } else if (in_ros_section) {
      parsed.parse_flag(args, i, unknown);
    } else {
      parsed.non_ros_arguments_.push_back(arg);
    }
  }
  if (!unknown.empty()) {
    throw exceptions::UnknownROSArgsError(std::move(unknown));
  }
  return parsed;
}

void RosArguments::parse_flag(const std::vector<std::string>& args, size_t& index,
                              std::vector<std::string>& unknown) {
  const std::string& arg = args[index];
  if (arg == "-r" || arg == "--remap") {
    add_remap_rule(value_after(args, index));
  } else if (arg == "--log-level") {
    set_log_level(value_after(args, index));
  } else if (is_ignored_valued_flag(arg)) {
    const std::string& value = value_after(args, index);
    // Parameter overrides are checked for ':=' and otherwise dropped.
    if ((arg == "-p" || arg == "--param") && value.find(":=") == std::string::npos) {
      throw RCLInvalidROSArgsError("Couldn't parse parameter override rule: '" + value + "'");
    }
  } else if (!is_ignored_switch(arg)) {
    // Unknown flags are collected rather than thrown, so all of them are reported together.
    unknown.push_back(arg);
  }
}

void RosArguments::add_remap_rule(const std::string& rule) {
  const size_t separator = rule.find(":=");
  // Rejects a missing separator, an empty left side and an empty right side, so both ':=b' and
  // 'a:=' fail.
  if (separator == std::string::npos || separator == 0 || separator + 2 >= rule.size()) {
    throw RCLInvalidROSArgsError("Couldn't parse remap rule: '" + rule + "'");
  }
  RemapRule parsed;
  std::string from = rule.substr(0, separator);
  parsed.to = rule.substr(separator + 2);
  // A colon before the separator names the target node: 'talker:chatter:=news' gives node
  // 'talker', from 'chatter' and to 'news'.
  const size_t node_end = from.find(':');
  if (node_end != std::string::npos) {
    parsed.node = from.substr(0, node_end);
    from = from.substr(node_end + 1);
  }
  if (from.empty()) {
    throw RCLInvalidROSArgsError("Couldn't parse remap rule: '" + rule + "'");
  }
  try {
    // Special targets are validated here so that a bad node name or namespace fails at parse time;
    // name validation errors are rethrown as argument errors that quote the rule.
    if (from == "__node" || from == "__name") {
      parsed.kind = RemapRule::Kind::NodeName;
      validate_node_name(parsed.to);
    } else if (from == "__ns") {
      parsed.kind = RemapRule::Kind::Namespace;
      // The right side is known to be non-empty here, so front() is defined.
      if (parsed.to.front() != '/') {
        throw RCLInvalidROSArgsError("namespace remapping must be absolute: '" + rule + "'");
      }
      normalize_namespace(parsed.to);
    } else if (from.compare(0, 2, "__") == 0) {
      throw RCLInvalidROSArgsError("Couldn't parse remap rule: '" + rule + "'");
    }
  } catch (const exceptions::NameValidationError& e) {
    throw RCLInvalidROSArgsError("Couldn't parse remap rule: '" + rule + "': " + e.what());
  }
  parsed.from = from;
  remap_rules_.push_back(std::move(parsed));
}

void RosArguments::set_log_level(const std::string& value) {
  // "name:=level" sets one logger; only the plain form changes the default.
  if (value.find(":=") != std::string::npos) {
    return;
  }
  // Matching ignores case, so 'WARN' and 'Warn' both set Warn.
  const std::string level = lower(value);
  if (level == "debug") {
    log_level_ = Logger::Level::Debug;
  } else if (level == "info") {
    log_level_ = Logger::Level::Info;
  } else if (level == "warn") {
    log_level_ = Logger::Level::Warn;
  } else if (level == "error") {
    log_level_ = Logger::Level::Error;
  } else if (level == "fatal") {
    log_level_ = Logger::Level::Fatal;
  } else {
    throw RCLInvalidROSArgsError("Argument following --log-level is not a valid log level: '" +
                                 value + "'");
  }
}

}  // namespace detail
}  // namespace rclcpp
