#pragma once

#include <cstdint>

namespace ros2_transport {

// Where a participant lives, from ROS 2's environment variables.
struct DomainSettings {
  uint32_t domain_id = 0;
  bool localhost_only = false;

  // ROS_DOMAIN_ID (unset or empty: 0) and ROS_LOCALHOST_ONLY (exactly "1": loopback only).
  // Throws std::invalid_argument for a ROS_DOMAIN_ID that is not a valid domain.
  static DomainSettings from_environment();
};

}  // namespace ros2_transport
