/*
 * Runs the controller binary as a child process with different command lines and checks its exit
 * status and captured output. A parameter path that is missing or is a directory must end with
 * status 1 and the output must name the path. Missing options and malformed ROS arguments must end
 * with a positive status.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "controller_process.h"

namespace {

using std::chrono::seconds;

const std::string kBinary = CONTROLLER_BINARY;

TEST(Startup, MissingParameterFileEndsWithStatusOneAndThePath) {
  const std::string path = "/nonexistent/arm.yaml";
  // The path goes in its own argument after the option. The next test shows that joining the
  // option and its value with '=' counts as a missing option.
  ControllerProcess controller(kBinary, {"--robot-para-file", path});
  ASSERT_TRUE(controller.started());
  EXPECT_EQ(controller.waitForExit(seconds(20)), 1);
  const std::string& out = controller.output();
  const auto start_line = out.find("start tervane robot.");
  const auto path_line = out.find(path);
  ASSERT_NE(start_line, std::string::npos);
  ASSERT_NE(path_line, std::string::npos);
  // The start banner must come before the path. The path is therefore reported after start-up has
  // begun, not by an earlier argument check.
  EXPECT_LT(start_line, path_line);
  // The recorder's failure record is not printed at this point of start-up.
  EXPECT_EQ(out.find("load yaml file failed"), std::string::npos);
}

TEST(Startup, MissingOptionIsReportedWithNonZeroStatus) {
  // Three command lines are tried: no arguments at all, the option placed after --ros-args with no
  // value, and the option joined to its value by '='. Each must fail, and the message must name
  // the option.
  for (const auto& args : {std::vector<std::string>{},
                           std::vector<std::string>{"--ros-args", "--robot-para-file"},
                           std::vector<std::string>{"--robot-para-file=/tmp/a.yaml"}}) {
    ControllerProcess controller(kBinary, args);
    const int status = controller.waitForExit(seconds(20));
    EXPECT_GT(status, 0);
    EXPECT_NE(controller.output().find("--robot-para-file"), std::string::npos);
  }
}

TEST(Startup, MalformedRosArgumentsEndWithNonZeroStatus) {
  ControllerProcess controller(
      kBinary, {"--robot-para-file", std::string(ARM_SOURCE_DIR) + "/config/tervane_6axis.yaml",
                "--ros-args", "-r"});
  const int status = controller.waitForExit(seconds(20));
  EXPECT_GT(status, 0);
  // The marker must be absent, so the process has to exit before it prints that line.
  EXPECT_EQ(controller.output().find("主线程threadid:"), std::string::npos);
}

// A directory opens as a stream; without the regular-file test its parse aborted the process.
TEST(Startup, DirectoryAsParameterFileEndsLikeAMissingFile) {
  const std::string path = std::string(ARM_SOURCE_DIR) + "/config";
  ControllerProcess controller(kBinary, {"--robot-para-file", path});
  ASSERT_TRUE(controller.started());
  EXPECT_EQ(controller.waitForExit(seconds(20)), 1);
  EXPECT_NE(controller.output().find("Error: File " + path + " not found!"), std::string::npos)
      << controller.output();
}

}  // namespace
