#include <gtest/gtest.h>

#include <cstdlib>

// Fixed logger settings, so that no environment notices mix into the captured output.
int main(int argc, char** argv) {
  setenv("SPDLOG_STDOUT", "true", 1);
  setenv("SPDLOG_SYSTEMD", "false", 1);
  setenv("SPDLOG_LEVEL", "info", 1);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
