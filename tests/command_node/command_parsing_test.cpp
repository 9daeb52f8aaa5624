/*
 * Table-driven tests for the command node's helpers: splitting the command line into the
 * parameter-file option and the arguments handed to ROS 2, parsing the six-axis joint-move array,
 * checking scales and finiteness, and running the controller's set-up and run phases. Each
 * parameterised suite names its rows after the case's name field, so a failure shows which row
 * broke.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_line_split.h"
#include "controller_run.h"
#include "joint_move_request.h"

namespace {

using Strings = std::vector<std::string>;

struct SplitCase {
  const char* name;
  Strings argv;
  Strings expected_ros;
  // This value is compared with robotParaFile(), so the rows fix its empty result when the option
  // is missing.
  std::string expected_path;  // empty: the option is missing
};

class CommandLineSplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(CommandLineSplitTest, SeparatesTheParameterFileFromRosArguments) {
  const SplitCase& c = GetParam();
  // The pointers refer to the case's strings, which outlive the call.
  std::vector<const char*> argv;
  for (const auto& a : c.argv) argv.push_back(a.c_str());

  const CommandLineSplit split = splitCommandLine(static_cast<int>(argv.size()), argv.data());

  EXPECT_EQ(split.ros_arguments, c.expected_ros);
  EXPECT_EQ(split.robotParaFile(), c.expected_path);
  // option_list must be empty exactly when no path was taken.
  EXPECT_EQ(split.option_list.empty(), c.expected_path.empty());
}

// The rows fix the rules: the option takes the next argument verbatim even if it starts with
// dashes, a trailing option with no value goes to ROS untouched, only the first pair counts while
// both pairs are removed, and the equals form is not recognised.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineSplitTest,
    ::testing::Values(
        SplitCase{"PathThenNamespaceRemap",
                  {"prog", "--robot-para-file", "/a.yaml", "--ros-args", "-r", "__ns:=/arm", "--"},
                  {"prog", "--ros-args", "-r", "__ns:=/arm", "--"},
                  "/a.yaml"},
        SplitCase{"OptionAsLastArgumentGoesToRos",
                  {"prog", "--ros-args", "-r", "__ns:=/arm", "--robot-para-file"},
                  {"prog", "--ros-args", "-r", "__ns:=/arm", "--robot-para-file"},
                  ""},
        SplitCase{"OptionTwiceFirstValueWins",
                  {"prog", "--robot-para-file", "/a.yaml", "x", "--robot-para-file", "/b.yaml"},
                  {"prog", "x"},
                  "/a.yaml"},
        SplitCase{"ValueStartingWithDashesIsThePath",
                  {"prog", "--robot-para-file", "--ros-args"},
                  {"prog"},
                  "--ros-args"},
        SplitCase{"NoArgumentsAtAll", {"prog"}, {"prog"}, ""},
        SplitCase{"EqualsFormIsNotTheOption",
                  {"prog", "--robot-para-file=/a.yaml"},
                  {"prog", "--robot-para-file=/a.yaml"},
                  ""}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

struct MoveCase {
  const char* name;
  std::vector<double> data;
  bool accepted;
  double velocity_scale;
  double acceleration_scale;
  bool block;
};

class JointMoveParseTest : public ::testing::TestWithParam<MoveCase> {};

TEST_P(JointMoveParseTest, SplitsTheSixAxisLayouts) {
  const MoveCase& c = GetParam();
  JointMoveRequest request;
  // ASSERT stops a rejected row before the request fields are read.
  ASSERT_EQ(parseJointMoveTopic(c.data, 6, &request), c.accepted);
  if (!c.accepted) return;
  EXPECT_EQ(request.targets, std::vector<double>(c.data.begin(), c.data.begin() + 6));
  EXPECT_DOUBLE_EQ(request.velocity_scale, c.velocity_scale);
  EXPECT_DOUBLE_EQ(request.acceleration_scale, c.acceleration_scale);
  EXPECT_EQ(request.block, c.block);
}

// Seven values share one scale, eight give velocity then acceleration, and a ninth is the block
// flag (1 sets it; 0 and -1 do not); 6, 10 or no values are rejected. Parsing does not
// range-check: TwoScales keeps 0.0, which isScaleInRange rejects.
INSTANTIATE_TEST_SUITE_P(
    Table, JointMoveParseTest,
    ::testing::Values(
        MoveCase{"OneScaleForBoth", {1, 2, 3, 4, 5, 6, 0.3}, true, 0.3, 0.3, false},
        MoveCase{"TwoScales", {1, 2, 3, 4, 5, 6, 1.0, 0.0}, true, 1.0, 0.0, false},
        MoveCase{"BlockValueOne", {1, 2, 3, 4, 5, 6, 0.2, 0.4, 1}, true, 0.2, 0.4, true},
        MoveCase{"BlockValueZero", {1, 2, 3, 4, 5, 6, 0.2, 0.4, 0}, true, 0.2, 0.4, false},
        MoveCase{"BlockValueNegative", {1, 2, 3, 4, 5, 6, 0.2, 0.4, -1}, true, 0.2, 0.4, false},
        MoveCase{"TargetsOnly", {1, 2, 3, 4, 5, 6}, false, 0, 0, false},
        MoveCase{"TenValues", {1, 2, 3, 4, 5, 6, 1, 1, 1, 1}, false, 0, 0, false},
        MoveCase{"Empty", {}, false, 0, 0, false}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return info.param.name; });

TEST(JointMoveScaleTest, OnlyFiniteScalesInHalfOpenUnitIntervalAreUsed) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The accepted range is (0, 1]: 1e-9 and 1.0 pass, while zero, negatives, values above 1, NaN
  // and infinities fail.
  EXPECT_TRUE(isScaleInRange(1.0));
  EXPECT_TRUE(isScaleInRange(1e-9));
  for (double bad : {0.0, -0.1, 1.0000001, 2.0, nan, inf, -inf}) {
    EXPECT_FALSE(isScaleInRange(bad)) << bad;
  }
}

TEST(JointMoveScaleTest, FinitenessLooksAtTheLeadingValuesOnly) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Only the first n values are checked, so a NaN after them passes; an array shorter than n
  // fails.
  EXPECT_TRUE(leadingValuesFinite({1, 2, nan}, 2));
  EXPECT_FALSE(leadingValuesFinite({1, nan, 3}, 2));
  EXPECT_FALSE(leadingValuesFinite({1}, 2));  // too short is not finite enough
}

// A failure while spinning is not a set-up failure: the line and the status name the phase.
struct PhaseCase {
  const char* name;
  bool set_up_throws;
  bool run_throws;
  int status;
  std::string err;
  bool run_called;
};

// Lets gtest print a row by its name instead of dumping the struct's bytes.
void PrintTo(const PhaseCase& c, std::ostream* os) { *os << c.name; }

class ControllerPhasesTest : public ::testing::TestWithParam<PhaseCase> {};

// A throwing set-up skips the run phase; each failure writes one newline-ended line prefixed with
// its phase and returns that phase's exit code, while success writes nothing and returns 0.
TEST_P(ControllerPhasesTest, FailuresNameTheirPhase) {
  const PhaseCase& c = GetParam();
  bool run_called = false;
  std::ostringstream err;
  const int status = runControllerPhases(
      [&c] {
        if (c.set_up_throws) throw std::runtime_error("no node");
      },
      [&c, &run_called] {
        run_called = true;
        if (c.run_throws) throw std::runtime_error("handler threw");
      },
      err);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(err.str(), c.err);
  EXPECT_EQ(run_called, c.run_called);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ControllerPhasesTest,
    ::testing::Values(
        PhaseCase{"BothSucceed", false, false, 0, "", true},
        PhaseCase{"SetUpThrows", true, false, controller_exit::kSetupFailed,
                  "controller set-up failed: no node\n", false},
        PhaseCase{"RunThrows", false, true, controller_exit::kRunFailed,
                  "controller run failed: handler threw\n", true}),
    [](const ::testing::TestParamInfo<PhaseCase>& info) { return std::string(info.param.name); });

}  // namespace
