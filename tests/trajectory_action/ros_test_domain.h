#pragma once

#include <cstdlib>

// Keeps the test program, and every process it starts, on loopback and in the DDS domain that its
// CMake target names, before main runs: tests discovered by ctest carry only one environment
// variable.
#ifndef TRAJECTORY_TEST_ROS_DOMAIN_ID
#error "TRAJECTORY_TEST_ROS_DOMAIN_ID must name the test program's DDS domain"
#endif

namespace trajectory_test {

inline const bool ros_domain_set = [] {
  setenv("ROS_LOCALHOST_ONLY", "1", 0);
  setenv("ROS_DOMAIN_ID", TRAJECTORY_TEST_ROS_DOMAIN_ID, 1);
  return true;
}();

}  // namespace trajectory_test
