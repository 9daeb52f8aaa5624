#pragma once

#include <stdexcept>
#include <string>

namespace ros2_transport {

// Raised when a received payload does not decode as the expected message type.
class MalformedMessage : public std::runtime_error {
 public:
  explicit MalformedMessage(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace ros2_transport
