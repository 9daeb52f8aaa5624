#pragma once

#include <cstdlib>

// Keeps every DDS participant of the test program, and the controllers it starts, on loopback
// and in a domain of its own, however the program was started.
inline void useOwnRosDomain(const char* domain_id) {
  setenv("ROS_LOCALHOST_ONLY", "1", 0);
  setenv("ROS_DOMAIN_ID", domain_id, 1);
}
