/*
 * Drives the YAML robot-parameter loader through generated and sample files, checking its return
 * code, its exact console text and the record it fills. Each table case builds a valid n-axis
 * document with ParaDoc, applies one edit, writes it to a temporary file, and captures stdout and
 * stderr around a single loadRobotPara call. The expected codes are 0 for success, -1 for a
 * missing section or file, -2 for sizes or values the loader refuses, and -3 when YAML reading
 * throws. Failures must print exactly one red stdout line. YAML errors must leave stdout empty and
 * print one "YAML Error: " line on stderr.
 */
#include "load_robot_para.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "log_colors.h"
#include "para_doc.h"
#include "status_logger.h"
#include "virtual_gripper.h"
#include "virtual_motor.h"

namespace {

// Return code plus everything the loader printed during one call, kept as text so tests can
// compare it byte for byte.
struct LoadOutcome {
  int result = 0;
  std::string out;
  std::string err;
};

// Builds a fresh LoadRobotPara for every call, so no loader state carries between cases. Both
// streams are captured before the call and read back after it; gtest allows one capturer per
// stream at a time, so each Capture must be matched by its GetCaptured before the next load.
LoadOutcome loadFile(const std::string& path, RobotPara& para) {
  LoadOutcome outcome;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  outcome.result = LoadRobotPara().loadRobotPara(path, para);
  outcome.err = testing::internal::GetCapturedStderr();
  outcome.out = testing::internal::GetCapturedStdout();
  return outcome;
}

// Writes the document to a new temporary file, loads it and deletes the file. No step returns
// early, so the file is removed whatever the result.
LoadOutcome load(const ParaDoc& doc, RobotPara& para) {
  const std::string path = doc.write();
  LoadOutcome outcome = loadFile(path, para);
  std::remove(path.c_str());
  return outcome;
}

// Expected form of a failure message: bold red text, colour reset, then a newline. The loader's
// stdout must equal this exactly.
std::string red(const std::string& text) { return BOLD_RED + text + COLOR_RESET + "\n"; }
// Success output only has to start with this line, because a successful load goes on to print
// limit tables after it.
const std::string kSuccessLine = BOLD_GREEN + "Load yaml file success!" + COLOR_RESET + "\n";

// One row of the parameter table: the axis count for the base document, one edit to it, and the
// expected result and output.
struct LoadCase {
  const char* name;
  // Axis count passed to ParaDoc, which scales every per-axis section to it.
  int n;
  // Mutates the otherwise valid document; keep leaves it unchanged.
  std::function<void(ParaDoc&)> edit;
  int result;
  std::string out;  // exact standard output for failures (a red line), prefix for success
  bool yaml_error;  // standard error carries "YAML Error: ..."
};

// Keeps test names readable in ctest.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

// Stateless fixture that exists only to carry LoadCase parameters.
class LoadTableTest : public testing::TestWithParam<LoadCase> {};

// On a mismatch the document text is streamed, so the failing YAML shows up in the test log.
// Success compares only a prefix of stdout, while failure compares the whole of it.
TEST_P(LoadTableTest, GivesResultAndExactLine) {
  const LoadCase& c = GetParam();
  ParaDoc doc(c.n);
  c.edit(doc);
  RobotPara para;
  const LoadOutcome outcome = load(doc, para);
  EXPECT_EQ(outcome.result, c.result) << doc.text();
  if (c.result == 0) {
    // rfind with start position 0 only looks at index 0, so this is a prefix test: 0 means stdout
    // begins with the success line.
    EXPECT_EQ(outcome.out.rfind(kSuccessLine, 0), 0u) << outcome.out;
  } else {
    EXPECT_EQ(outcome.out, c.out) << doc.text();
  }
  // Checks three things: the message starts with "YAML Error: ", stderr ends with a newline, and
  // the first newline is the last character, so it is a single line.
  if (c.yaml_error) {
    EXPECT_EQ(outcome.err.rfind("YAML Error: ", 0), 0u) << outcome.err;
    EXPECT_EQ(outcome.err.back(), '\n');
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << "one line only";
  } else {
    // Every outcome other than a YAML error must leave stderr untouched.
    EXPECT_EQ(outcome.err, "");
  }
}

// Captures the key pointer and a copy of the value. The pointer must outlive the lambda; every
// call here passes a string literal.
auto setTo(const char* key, std::string value) {
  return [key, value](ParaDoc& doc) { doc.set(key, value); };
}
// Edit that drops the first top-level entry with this key.
auto without(const char* key) {
  return [key](ParaDoc& doc) { doc.remove(key); };
}
// No-op edit for rows that check the unmodified valid document.
void keep(ParaDoc&) {}

// Result 0 with empty out, because on success the test compares only the success-line prefix and
// never this field.
LoadCase ok(const char* name, int n, std::function<void(ParaDoc&)> edit) {
  return {name, n, std::move(edit), 0, "", false};
}
// Rows give the plain message; it is wrapped in red here so the comparison covers colours and the
// trailing newline.
LoadCase fails(const char* name, int n, std::function<void(ParaDoc&)> edit, int result,
               const std::string& line) {
  return {name, n, std::move(edit), result, red(line), false};
}
// Result -3. Out stays empty and is still compared because the result is non-zero, so a YAML error
// must print nothing on stdout.
LoadCase yamlError(const char* name, int n, std::function<void(ParaDoc&)> edit) {
  return {name, n, std::move(edit), -3, "", true};
}

// Shared by several rows. For example, axis_num 0 or -3 against the two mdh rows of a 2-axis
// document gives this message and -1.
const std::string kMdhCount = "robot_para.mdh_para.zds.size() does not equal robot_para.axis_num.";
const std::string kAxisCount = "robot_para.axis_paras.size() does not equal robot_para.axis_num.";
const std::string kMatrixEmpty = "The matrix is not a valid sequence or is empty.";
// The trailing space is part of the exact text the loader must print.
const std::string kInertialTooMany = "robot_para.dynamics_para.inertial_para.size() error! ";
// "%10!=0" is literal message text. A 5-axis row with 45 inertial values triggers it, since 45 is
// not a multiple of ten.
const std::string kInertialNotTens = "robot_para.dynamics_para.inertial_para.size() error!(%10!=0)";

// The name generator uses LoadCase::name, so every name must be unique and a valid test
// identifier. Worked sizes: 5 axes expect 10*5 = 50 inertial values, so 51 fails with -2, 45 fails
// the multiple-of-ten rule, and 40 loads. With 2 axes the defaults are 4 signal-bound and 14
// admittance values, so 3 or 13 give -2. Sections such as friction_para are a list holding exactly
// one list, and "size=2!=1" counts the outer list.
INSTANTIATE_TEST_SUITE_P(
    Sections, LoadTableTest,
    testing::Values(
        ok("valid_two_axes", 2, keep), ok("valid_five_axes", 5, keep),
        yamlError("axis_num_absent", 2, without("axis_num")),
        yamlError("axis_num_not_integer", 2, setTo("axis_num", "two")),
        yamlError("real_flag_absent", 2, without("is_real_robot_flag")),
        yamlError("real_flag_not_boolean", 2, setTo("is_real_robot_flag", "maybe")),
        fails("mdh_absent", 2, without("mdh_para"), -1, "Error: mdh_para not defined."),
        fails("mdh_null", 2, setTo("mdh_para", "~"), -1, "Error: mdh_para not defined."),
        fails("mdh_scalar", 2, setTo("mdh_para", "5"), -1, "Error: mdh_para not defined."),
        fails("mdh_empty_sequence", 2, setTo("mdh_para", "[]"), -1, "Error: mdh_para not defined."),
        fails(
            "mdh_before_axis_paras", 2,
            [](ParaDoc& d) { d.remove("mdh_para").remove("axis_paras"); }, -1,
            "Error: mdh_para not defined."),
        fails("axis_num_zero", 2, setTo("axis_num", "0"), -1, kMdhCount),
        fails("axis_num_negative", 2, setTo("axis_num", "-3"), -1, kMdhCount),
        fails("mdh_one_row_more", 2,
              setTo("mdh_para", ParaDoc::repeat("{zd: 0, xa: 0, alpha: 0, qzero: 0}", 3)), -1,
              kMdhCount),
        yamlError("mdh_row_without_qzero", 2,
                  setTo("mdh_para", ParaDoc::repeat("{zd: 0, xa: 0, alpha: 0}", 2))),
        yamlError("mdh_rows_are_scalars", 2, setTo("mdh_para", "[1, 2]")),
        yamlError("mdh_value_not_number", 2,
                  setTo("mdh_para", ParaDoc::repeat("{zd: a, xa: 0, alpha: 0, qzero: 0}", 2))),
        fails("axis_paras_absent", 2, without("axis_paras"), -1, "Error: axis_paras not defined."),
        fails("axis_paras_empty_map", 2, setTo("axis_paras", "{}"), -1,
              "Error: axis_paras not defined."),
        fails("axis_paras_one_short", 2, setTo("axis_paras", ParaDoc::repeat(ParaDoc::axis(), 1)),
              -1, kAxisCount),
        yamlError("axis_value_absent", 2,
                  setTo("axis_paras", "[{min_joint_pos: -1.0}, {min_joint_pos: -1.0}]")),
        fails("cartesian_absent", 2, without("cartesian_para"), -1,
              "Error: cartesian_para not defined."),
        fails("cartesian_empty_map", 2, setTo("cartesian_para", "{}"), -1,
              "Error: cartesian_para not defined."),
        yamlError("cartesian_rotation_absent", 2, setTo("cartesian_para", "{max_line_v: 0.5}")),
        yamlError("cartesian_is_sequence", 2, setTo("cartesian_para", "[0.5, 1.0]")),
        fails("matrix_absent", 2, without("motor2joint_matrix"), -1,
              "Error: motor2joint_matrix not defined."),
        fails("matrix_key_absent", 2, setTo("motor2joint_matrix", "{other: 1}"), -2, kMatrixEmpty),
        fails("matrix_empty", 2, setTo("motor2joint_matrix", "{angle_transformation: []}"), -2,
              kMatrixEmpty),
        fails("matrix_scalar", 2, setTo("motor2joint_matrix", "{angle_transformation: 1}"), -2,
              kMatrixEmpty),
        fails("matrix_three_rows", 2,
              setTo("motor2joint_matrix", "{angle_transformation: [[1, 0], [0, 1], [0, 0]]}"), -2,
              "matrix_node.size() =3does not equal robot_para.axis_num."),
        fails("matrix_row_scalar", 2,
              setTo("motor2joint_matrix", "{angle_transformation: [[1, 0], 1]}"), -2,
              "The matrix row is not a valid sequence."),
        fails("matrix_row_too_long", 2,
              setTo("motor2joint_matrix", "{angle_transformation: [[1, 0], [0, 1, 0]]}"), -2,
              "row=2,row_node.size()=3does not equal robot_para.axis_num."),
        fails("five_axes_third_row_short", 5,
              setTo("motor2joint_matrix",
                    "{angle_transformation: [[1, 0, 0, 0, 0], [0, 1, 0, 0, 0], [0, 0, 1, 0], "
                    "[0, 0, 0, 1, 0], [0, 0, 0, 0, 1]]}"),
              -2, "row=3,row_node.size()=4does not equal robot_para.axis_num."),
        yamlError("matrix_value_not_number", 2,
                  setTo("motor2joint_matrix", "{angle_transformation: [[1, x], [0, 1]]}")),
        fails("dynamics_absent", 2, without("dynamics_para"), -1, "dynamics_para not defined."),
        fails("inertial_absent", 2, setTo("dynamics_para", "{friction_para: [[1]]}"), -1,
              "dynamics_para inertial_para size=0!=1"),
        fails("inertial_two_lists", 2,
              setTo("dynamics_para", "{inertial_para: [[1], [2]], friction_para: [[1]]}"), -1,
              "dynamics_para inertial_para size=2!=1"),
        fails("friction_unwrapped", 2,
              setTo("dynamics_para", "{inertial_para: [[]], friction_para: [1, 2, 3]}"), -1,
              "friction_para friction_para size=3!=1"),
        fails("application_absent", 2, without("dynamics_application_para"), -1,
              "dynamics_application_para not defined."),
        fails("signal_bound_absent", 2,
              setTo("dynamics_application_para", "{admittance_para: [[1]]}"), -1,
              "dynamics_application_para signal_bound_para size=0!=1"),
        fails("admittance_two_lists", 2,
              setTo("dynamics_application_para",
                    "{signal_bound_para: [[1, 2, 3, 4]], admittance_para: [[1], [2]]}"),
              -1, "dynamics_application_para admittance_para size=2!=1"),
        fails("inertial_51_of_50", 5,
              setTo("dynamics_para",
                    "{inertial_para: [" + ParaDoc::numbers(51) + "], friction_para: [[]]}"),
              -2, kInertialTooMany),
        fails("inertial_45", 5,
              setTo("dynamics_para",
                    "{inertial_para: [" + ParaDoc::numbers(45) + "], friction_para: [[]]}"),
              -2, kInertialNotTens),
        ok("inertial_40_of_50", 5,
           setTo("dynamics_para",
                 "{inertial_para: [" + ParaDoc::numbers(40) + "], friction_para: [[]]}")),
        fails("signal_bound_short", 2,
              setTo("dynamics_application_para", "{signal_bound_para: [" + ParaDoc::numbers(3) +
                                                     "], admittance_para: [" +
                                                     ParaDoc::numbers(14) + "]}"),
              -2, "robot_para.dynamics_application_para.signal_bound_para.size() error!"),
        fails("admittance_short", 2,
              setTo("dynamics_application_para", "{signal_bound_para: [" + ParaDoc::numbers(4) +
                                                     "], admittance_para: [" +
                                                     ParaDoc::numbers(13) + "]}"),
              -2, "robot_para.dynamics_application_para.admittance_para.size() error!"),
        fails("joy_absent", 2, without("joy_remote_para"), -1,
              "joy_remote_para joint_space_para size=0!=1"),
        fails("joy_null", 2, setTo("joy_remote_para", "~"), -1,
              "joy_remote_para joint_space_para size=0!=1"),
        fails("joy_joint_two_lists", 2,
              setTo("joy_remote_para",
                    "{joy_joint_para: [[1], [2]], joy_cartesian_para: [[1, 2, 3, 4, 5, 6]]}"),
              -1, "joy_remote_para joint_space_para size=2!=1"),
        fails("joy_cartesian_five", 2,
              setTo("joy_remote_para",
                    "{joy_joint_para: [[1]], joy_cartesian_para: [[1, 2, 3, 4, 5]]}"),
              -1, "joy_remote_para cartesian_space_para size=5!=6"),
        fails("joy_cartesian_unwrapped", 2,
              setTo("joy_remote_para",
                    "{joy_joint_para: [[1]], joy_cartesian_para: [1, 2, 3, 4, 5, 6]}"),
              -1, "joy_remote_para cartesian_space_para size=6!=1"),
        ok("joy_joint_any_count", 2,
           setTo("joy_remote_para",
                 "{joy_joint_para: [[1]], joy_cartesian_para: [[1, 2, 3, 4, 5, 6]]}")),
        ok("devices_absent", 2, without("ctrl_io_devices")),
        ok("devices_empty", 2, setTo("ctrl_io_devices", "[]")),
        yamlError("device_without_id", 2, setTo("ctrl_io_devices", "[{geometrical_para: [1]}]")),
        // Refusals this controller adds: none of these may reach the mapping matrices.
        fails("singular_matrix", 2,
              setTo("motor2joint_matrix", "{angle_transformation: [[1, 2], [2, 4]]}"), -2,
              "Error: motor2joint_matrix is not invertible."),
        fails("zero_matrix", 2,
              setTo("motor2joint_matrix", "{angle_transformation: [[0, 0], [0, 0]]}"), -2,
              "Error: motor2joint_matrix is not invertible."),
        fails("zero_reduction_ratio", 2,
              setTo("axis_paras",
                    "[" + ParaDoc::axis() + ", " + ParaDoc::axis("reduction_ratio: 0.0") + "]"),
              -2,
              "Error: reduction_ratio of axis 2 is zero; the joint/motor mapping would not be "
              "finite."),
        fails("matrix_infinite", 2,
              setTo("motor2joint_matrix", "{angle_transformation: [[1, .inf], [0, 1]]}"), -2,
              "Error: motor2joint_matrix holds a value that is not a finite number."),
        fails("axis_value_nan", 2,
              setTo("axis_paras",
                    "[" + ParaDoc::axis("max_joint_vel: .nan") + ", " + ParaDoc::axis() + "]"),
              -2, "Error: axis_paras of axis 1 holds a value that is not a finite number."),
        fails("mdh_value_inf", 2,
              setTo("mdh_para", ParaDoc::repeat("{zd: .inf, xa: 0, alpha: 0, qzero: 0}", 2)), -2,
              "Error: mdh_para holds a value that is not a finite number."),
        fails("cartesian_nan", 2,
              setTo("cartesian_para", "{max_line_v: .nan, max_rotation_w: 1.0}"), -2,
              "Error: cartesian_para holds a value that is not a finite number."),
        fails("inertial_nan", 1,
              setTo("dynamics_para",
                    "{inertial_para: [[1, 2, 3, 4, 5, 6, 7, 8, 9, .nan]], "
                    "friction_para: [[]]}"),
              -2, "Error: dynamics_para holds a value that is not a finite number."),
        fails("admittance_inf", 1,
              setTo("dynamics_application_para",
                    "{signal_bound_para: [[1, 2]], admittance_para: [[1, 2, 3, 4, 5, 6, -.inf]]}"),
              -2, "Error: dynamics_application_para holds a value that is not a finite number."),
        fails("joy_nan", 2,
              setTo("joy_remote_para",
                    "{joy_joint_para: [[.nan]], joy_cartesian_para: [[1, 2, 3, 4, 5, 6]]}"),
              -2, "Error: joy_remote_para holds a value that is not a finite number."),
        fails("geometry_nan", 2,
              setTo("ctrl_io_devices", "[{ctrl_io_id: 4, geometrical_para: [0, .nan, 0]}]"), -2,
              "Error: geometrical_para of ctrl_io device 4 holds a value that is not a finite "
              "number.")),
    [](const testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

// Anything that is not a regular file takes the not-found path: a directory opens as a stream
// and would throw from inside the parser.
TEST(LoadRobotParaTest, MissingFileFailsBeforeParsing) {
  // TempDir is an existing directory: a path that exists but is not a regular file. /dev/null is
  // another, and the first path does not exist at all.
  const std::string directory = testing::TempDir();
  for (const std::string& path : {std::string("/nonexistent/robot.yaml"), directory,
                                  std::string("/dev/null")}) {
    // Fresh record for each path, so one failed load cannot leak into the next check.
    RobotPara para;
    const LoadOutcome outcome = loadFile(path, para);
    EXPECT_EQ(outcome.result, -1) << path;
    // The message embeds the path exactly as it was passed, directory separator included.
    EXPECT_EQ(outcome.out, red("Error: File " + path + " not found!"));
    EXPECT_EQ(outcome.err, "");
  }
}

// A regular file whose reading fails part-way (this one answers every read with EIO): the
// stream's exception ends in a load failure, not in terminate.
TEST(LoadRobotParaTest, ReadErrorWhileParsingIsALoadFailure) {
  RobotPara para;
  const LoadOutcome outcome = loadFile("/proc/self/mem", para);
  // A read error reports the same -3 code as a YAML parse error.
  EXPECT_EQ(outcome.result, -3);
  // Only searches for the message anywhere in stderr; the text after the colon varies with the
  // system error and is not checked.
  EXPECT_NE(outcome.err.find("Error: File /proc/self/mem could not be read: "), std::string::npos)
      << outcome.err;
}

TEST(LoadRobotParaTest, MalformedDocumentIsYamlError) {
  // Unterminated flow sequence, written as raw text because ParaDoc always emits complete
  // sections.
  const std::string path = ParaDoc::writeText("axis_num: [1,\n");
  RobotPara para;
  const LoadOutcome outcome = loadFile(path, para);
  // The file is deleted before the checks; EXPECT does not abort, so this only keeps the temporary
  // directory clean.
  std::remove(path.c_str());
  EXPECT_EQ(outcome.result, -3);
  // A parse failure prints nothing on stdout; the whole report goes to stderr.
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err.rfind("YAML Error: ", 0), 0u);
}

// Loads a 2-axis document with distinct mdh and axis values, then checks that each section lands
// in the matching RobotPara field and that the printed limit tables follow the success line.
TEST(LoadRobotParaTest, FillsTheRecordAndPrintsLimitTables) {
  ParaDoc doc(2);
  doc.set("mdh_para",
          "[{zd: 0.1, xa: 0.2, alpha: 0.3, qzero: 0.4}, "
          "{zd: 0.5, xa: 0.6, alpha: 0.7, qzero: 0.8}]");
  doc.set("axis_paras",
          "[{min_joint_pos: -1.0, max_joint_pos: 1.0, max_joint_vel: 1.5, max_joint_acc: 2.5, "
          "reduction_ratio: 2.0, max_motor_vel: 11, max_motor_acc: 21, "
          "joint_pos_error_threshold: 0.02, emergency_stop_acc: 6},"
          " {min_joint_pos: -0.5, max_joint_pos: 1.0, max_joint_vel: 1, max_joint_acc: 2, "
          "reduction_ratio: -4.0, max_motor_vel: 10, max_motor_acc: 20, "
          "joint_pos_error_threshold: 0.01, emergency_stop_acc: 5}]");
  RobotPara para;
  const LoadOutcome outcome = load(doc, para);
  ASSERT_EQ(outcome.result, 0) << outcome.out;
  // Each table row is max,min per axis. Axis 1 has joint range [-1, 1] and ratio 2, giving motor
  // range [-2, 2]. Axis 2 has range [-0.5, 1] and ratio -4, so -4*-0.5 = 2 and -4*1 = -4.
  EXPECT_EQ(outcome.out,
            kSuccessLine + "max_joint_pos:\n1,-1\n1,-0.5\nmax_motor_pos:\n2,-2\n2,-4\n");

  // The fields below mirror the values set above, or ParaDoc defaults for sections this test
  // leaves alone.
  EXPECT_EQ(para.axis_num, 2);
  EXPECT_EQ(para.mdh_para.zds, (std::vector<double>{0.1, 0.5}));
  EXPECT_EQ(para.mdh_para.xas, (std::vector<double>{0.2, 0.6}));
  EXPECT_EQ(para.mdh_para.alphas, (std::vector<double>{0.3, 0.7}));
  EXPECT_EQ(para.mdh_para.qzeros, (std::vector<double>{0.4, 0.8}));
  const AxisPara& a = para.axis_paras[0];
  EXPECT_EQ(std::vector<double>({a.min_joint_pos, a.max_joint_pos, a.max_joint_vel, a.max_joint_acc,
                                 a.reduction_ratio, a.max_motor_vel, a.max_motor_acc,
                                 a.joint_pos_error_threshold, a.emergency_stop_acc}),
            std::vector<double>({-1, 1, 1.5, 2.5, 2, 11, 21, 0.02, 6}));
  EXPECT_DOUBLE_EQ(para.cartesian_para.max_line_v, 0.5);
  EXPECT_DOUBLE_EQ(para.cartesian_para.max_rotation_w, 1.0);
  // 10 inertial values per axis times 2 axes; the outer one-element list is flattened away.
  EXPECT_EQ(para.dynamics_para.inertial_para.size(), 20u);
  // The default friction section for 2 axes is the single list 1.0..6.0, stored as a flat vector.
  EXPECT_EQ(para.dynamics_para.friction_para, (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(para.dynamics_application_para.signal_bound_para.size(), 4u);
  EXPECT_EQ(para.dynamics_application_para.admittance_para.size(), 14u);
  // The joy sections are fixed at 12 joint and 6 Cartesian values whatever the axis count.
  EXPECT_EQ(para.joy_remote_para.joint_space_para.size(), 12u);
  EXPECT_EQ(para.joy_remote_para.cartesian_space_para, (std::vector<double>{1, 2, 3, 4, 5, 6}));

  // Identity coupling with ratios r: positions map by diag(1/r), torques by diag(r).
  const Eigen::Matrix2d inverse_ratio = Eigen::Vector2d(0.5, -0.25).asDiagonal();
  // Expected positions are diag(1/2, 1/-4) = diag(0.5, -0.25), and torques diag(2, -4); the same
  // two diagonals swap roles between the position and torque mappings.
  const Eigen::Matrix2d ratio = Eigen::Vector2d(2.0, -4.0).asDiagonal();
  EXPECT_TRUE(para.motor2joint_matrix.isApprox(Eigen::Matrix2d::Identity()));
  EXPECT_TRUE(para.motor2joint_pos_matrix.isApprox(inverse_ratio));
  EXPECT_TRUE(para.joint2motor_pos_matrix.isApprox(ratio));
  EXPECT_TRUE(para.motor2joint_torque_matrix.isApprox(ratio));
  EXPECT_TRUE(para.joint2motor_torque_matrix.isApprox(inverse_ratio));
  // A negative ratio swaps the limits: max stays at least min.
  EXPECT_DOUBLE_EQ(para.axis_paras[1].max_motor_pos, 2.0);
  EXPECT_DOUBLE_EQ(para.axis_paras[1].min_motor_pos, -4.0);
}

// Uses a coupled matrix [[1, 0], [-1, 2]] with unit ratios and checks that the four derived
// mappings invert one another and that the motor limits come from the full joint box.
TEST(LoadRobotParaTest, CoupledMatrixGivesConsistentMappingsAndExactMotorInterval) {
  ParaDoc doc(2);
  doc.set("motor2joint_matrix", "{angle_transformation: [[1.0, 0.0], [-1.0, 2.0]]}");
  doc.set("axis_paras", "[" + ParaDoc::axis() + ", " + ParaDoc::axis() + "]");
  RobotPara para;
  ASSERT_EQ(load(doc, para).result, 0);
  const Eigen::MatrixXd identity = Eigen::MatrixXd::Identity(2, 2);
  // Each joint-to-motor matrix must undo its motor-to-joint partner, for both positions and
  // torques.
  EXPECT_TRUE((para.joint2motor_pos_matrix * para.motor2joint_pos_matrix).isApprox(identity));
  EXPECT_TRUE((para.joint2motor_torque_matrix * para.motor2joint_torque_matrix).isApprox(identity));
  // The torque mapping is the transpose of the position mapping, which keeps torque times velocity
  // the same on the motor and joint sides.
  EXPECT_TRUE(para.joint2motor_torque_matrix.isApprox(para.motor2joint_pos_matrix.transpose()));
  // Motors = J2M * joints with joints in [-1, 1]^2; J2M = [[1, 0], [0.5, 0.5]].
  EXPECT_DOUBLE_EQ(para.axis_paras[0].max_motor_pos, 1.0);
  EXPECT_DOUBLE_EQ(para.axis_paras[0].min_motor_pos, -1.0);
  EXPECT_DOUBLE_EQ(para.axis_paras[1].max_motor_pos, 1.0);
  EXPECT_DOUBLE_EQ(para.axis_paras[1].min_motor_pos, -1.0);
}

// With the real-robot flag false, each axis gets a virtual motor numbered from 1 and each listed
// device id a virtual gripper. Init maps are ignored, and a repeated device id keeps a single map
// entry.
TEST(LoadRobotParaTest, VirtualDevicesAreNumberedAndInitParasNeverRead) {
  ParaDoc doc(3);
  // Garbage init maps prove that nothing reads them while the flag is false.
  doc.set("axis_paras",
          ParaDoc::repeat(ParaDoc::axis("motor_init_para: {vendor: [x], mode: y}"), 3));
  // Id 2 appears twice, first with two geometry values and then with three. Id 5 has four values.
  doc.set("ctrl_io_devices",
          "[{ctrl_io_id: 2, geometrical_para: [0.1, 0.2], ctrl_io_init_para: {type: [x]}},"
          " {ctrl_io_id: 5, geometrical_para: [0.1, 0.2, 0.3, 0.4]},"
          " {ctrl_io_id: 2, geometrical_para: [0.1, 0.2, 0.3]}]");
  RobotPara para;
  const LoadOutcome outcome = load(doc, para);
  ASSERT_EQ(outcome.result, 0) << outcome.out << outcome.err;
  // k is unsigned so it compares directly with the motor id; axis k-1 expects id k, which makes
  // numbering start at 1.
  for (unsigned k = 1; k <= 3; ++k) {
    auto motor = std::dynamic_pointer_cast<VirtualMotor>(para.axis_paras[k - 1].motor);
    ASSERT_TRUE(motor);
    EXPECT_EQ(motor->id(), k);
    EXPECT_TRUE(motor->online());
  }
  // Three device entries with two distinct ids collapse to two map entries.
  ASSERT_EQ(para.ctrl_io_map_.size(), 2u);
  EXPECT_EQ(para.cur_ctrl_io_id, 2);
  for (const auto& [id, device] : para.ctrl_io_map_) {
    EXPECT_TRUE(std::dynamic_pointer_cast<VirtualGripper>(device.device)) << id;
  }
  // Identity with translation (0.1, 0.2, 0.3), taken from the three-value geometry of the second
  // id-2 entry.
  Eigen::Matrix4d later = Eigen::Matrix4d::Identity();
  later.block<3, 1>(0, 3) = Eigen::Vector3d(0.1, 0.2, 0.3);
  EXPECT_TRUE(para.ctrl_io_map_.at(2).mount_transform.isApprox(later));
  // Four geometry values are expected to leave the mount transform at identity.
  EXPECT_TRUE(para.ctrl_io_map_.at(5).mount_transform.isApprox(Eigen::Matrix4d::Identity()));
}

// ARM_CONFIG_DIR comes from the build. Both sample files must load with their stated axis count,
// one device, fixed mdh values, and joint ranges that contain zero.
TEST(LoadRobotParaTest, SampleFilesLoad) {
  for (const auto& [file, axes] : {std::pair<const char*, int>{"tervane_6axis.yaml", 6},
                                   std::pair<const char*, int>{"tervane_5axis.yaml", 5}}) {
    RobotPara para;
    // Uses loadFile rather than load, so the sample file is never deleted.
    const LoadOutcome outcome = loadFile(std::string(ARM_CONFIG_DIR) + "/" + file, para);
    EXPECT_EQ(outcome.result, 0) << file << outcome.out << outcome.err;
    EXPECT_EQ(para.axis_num, axes);
    EXPECT_EQ(para.axis_paras.size(), static_cast<size_t>(axes));
    EXPECT_EQ(para.ctrl_io_map_.size(), 1u);
    // Exact double equality is intended: the value written in the file must come back unchanged.
    EXPECT_EQ(para.mdh_para.qzeros[2], 1.5707963267948966);
    EXPECT_EQ(para.mdh_para.alphas[1], -1.5707963267948966);
    for (const AxisPara& axis : para.axis_paras) {
      EXPECT_LE(axis.min_joint_pos, 0.0);
      EXPECT_GE(axis.max_joint_pos, 0.0);
    }
  }
}

}  // namespace
