#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace rclcpp {
namespace exceptions {

// The ROS arguments could not be parsed (a flag without its value, a malformed rule).
class RCLInvalidROSArgsError : public std::runtime_error {
 public:
  explicit RCLInvalidROSArgsError(const std::string& what) : std::runtime_error(what) {}
};

// Arguments inside a --ros-args section that ROS 2 does not know.
class UnknownROSArgsError : public std::runtime_error {
 public:
  explicit UnknownROSArgsError(std::vector<std::string> unknown)
      : std::runtime_error(join(unknown)), unknown_ros_args(std::move(unknown)) {}
  const std::vector<std::string> unknown_ros_args;

 private:
  static std::string join(const std::vector<std::string>& args) {
    std::string text = "found unknown ROS arguments:";
    for (const auto& arg : args) {
      text += " '" + arg + "'";
    }
    return text;
  }
};

class NameValidationError : public std::invalid_argument {
 public:
  NameValidationError(const std::string& name_type_, const std::string& name_, const std::string& reason)
      : std::invalid_argument("Invalid " + name_type_ + ": " + reason + ": '" + name_ + "'"),
        name_type(name_type_), name(name_), error_msg(reason) {}
  const std::string name_type;
  const std::string name;
  const std::string error_msg;
};

class InvalidNodeNameError : public NameValidationError {
 public:
  InvalidNodeNameError(const std::string& name_, const std::string& reason)
      : NameValidationError("node name", name_, reason) {}
};

class InvalidNamespaceError : public NameValidationError {
 public:
  InvalidNamespaceError(const std::string& name_, const std::string& reason)
      : NameValidationError("namespace", name_, reason) {}
};

class InvalidTopicNameError : public NameValidationError {
 public:
  InvalidTopicNameError(const std::string& name_, const std::string& reason)
      : NameValidationError("topic name", name_, reason) {}
};

class InvalidServiceNameError : public NameValidationError {
 public:
  InvalidServiceNameError(const std::string& name_, const std::string& reason)
      : NameValidationError("service name", name_, reason) {}
};

// A ROS 2 operation failed: one that needs an initialised context was called before init or
// after shutdown, or the middleware refused it (a publish it did not take).
class RCLError : public std::runtime_error {
 public:
  explicit RCLError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace exceptions

class ContextAlreadyInitialized : public std::runtime_error {
 public:
  ContextAlreadyInitialized() : std::runtime_error("context is already initialized") {}
};

}  // namespace rclcpp
