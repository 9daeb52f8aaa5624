// Linked into every test program that starts ROS 2: before main runs, it keeps the program (and
// every process it starts) on loopback and in the DDS domain its CMake target names, however
// the program was started. ctest cannot carry two environment variables through discovered tests.
#include <cstdlib>

#ifndef ARM_TEST_ROS_DOMAIN_ID
#error "ARM_TEST_ROS_DOMAIN_ID must name the test program's DDS domain"
#endif

#define ARM_TEST_STRINGIFY_(x) #x
#define ARM_TEST_STRINGIFY(x) ARM_TEST_STRINGIFY_(x)

namespace {

struct RosTestEnvironment {
  RosTestEnvironment() {
    setenv("ROS_LOCALHOST_ONLY", "1", 0);
    setenv("ROS_DOMAIN_ID", ARM_TEST_STRINGIFY(ARM_TEST_ROS_DOMAIN_ID), 1);
  }
};

const RosTestEnvironment ros_test_environment;

}  // namespace
