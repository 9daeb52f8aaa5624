#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "controller_process.h"

namespace {

using std::chrono::seconds;

const std::string kBinary = CONTROLLER_BINARY;

TEST(Startup, MissingParameterFileEndsWithStatusOneAndThePath) {
  const std::string path = "/nonexistent/arm.yaml";
  ControllerProcess controller(kBinary, {"--robot-para-file", path});
  ASSERT_TRUE(controller.started());
  EXPECT_EQ(controller.waitForExit(seconds(20)), 1);
  const std::string& out = controller.output();
  const auto start_line = out.find("start tervane robot.");
  const auto path_line = out.find(path);
  ASSERT_NE(start_line, std::string::npos);
  ASSERT_NE(path_line, std::string::npos);
  EXPECT_LT(start_line, path_line);
  // The recorder's failure record is not printed at this point of start-up.
  EXPECT_EQ(out.find("load yaml file failed"), std::string::npos);
}

TEST(Startup, MissingOptionIsReportedWithNonZeroStatus) {
  const std::string missing = "missing option: --robot-para-file";
  const std::string refused = "ROS 2 initialisation refused the command line";
  struct Case {
    std::vector<std::string> args;
    const std::string& report;
  };
  // Inside a ROS arguments section the last option is a ROS argument, which ROS 2 refuses;
  // after the section's end marker it reaches our own check.
  for (const Case& c : {Case{{}, missing}, Case{{"--robot-para-file=/tmp/a.yaml"}, missing},
                        Case{{"--ros-args", "-r", "__ns:=/arm", "--", "--robot-para-file"}, missing},
                        Case{{"--ros-args", "--robot-para-file"}, refused}}) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ControllerProcess controller(kBinary, c.args);
    const int status = controller.waitForExit(seconds(20));
    EXPECT_GT(status, 0);
    const std::string& out = controller.output();
    EXPECT_NE(out.find(c.report), std::string::npos) << out;
    EXPECT_EQ(out.find(&c.report == &missing ? refused : missing), std::string::npos) << out;
  }
}

TEST(Startup, MalformedRosArgumentsEndWithNonZeroStatus) {
  ControllerProcess controller(
      kBinary, {"--robot-para-file", std::string(ARM_SOURCE_DIR) + "/config/tervane_6axis.yaml",
                "--ros-args", "-r"});
  const int status = controller.waitForExit(seconds(20));
  EXPECT_GT(status, 0);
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
