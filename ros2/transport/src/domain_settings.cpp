/*
 * Builds domain settings from the ROS_DOMAIN_ID and ROS_LOCALHOST_ONLY environment variables.
 */
#include "ros2_transport/domain_settings.hpp"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace ros2_transport {

namespace {

// Highest domain id whose UDP ports still fit below 65536 with the default port mapping.
constexpr unsigned long kMaxDomainId = 232;

// An unset or empty variable gives domain 0. Otherwise the whole text must be decimal from 0 to
// 232: "7" gives 7, while "7x", "233" and "-1" throw. strtoul would accept a leading minus sign,
// so a sign in the first character is refused explicitly.
uint32_t parse_domain_id(const char* text) {
  if (text == nullptr || *text == '\0') {
    return 0;
  }
  char* end = nullptr;
  errno = 0;
  unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || text[0] == '-' || value > kMaxDomainId) {
    throw std::invalid_argument(std::string("ROS_DOMAIN_ID is not a valid domain id: '") + text + "'");
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

DomainSettings DomainSettings::from_environment() {
  DomainSettings settings;
  settings.domain_id = parse_domain_id(std::getenv("ROS_DOMAIN_ID"));
  const char* localhost = std::getenv("ROS_LOCALHOST_ONLY");
  // Only the exact text "1" turns this on; "true" or "yes" leave it off.
  settings.localhost_only = localhost != nullptr && std::string(localhost) == "1";
  return settings;
}

}  // namespace ros2_transport
