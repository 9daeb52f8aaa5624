/*
 * Tests the robot model built from the sample six-axis YAML file. The fixture replaces every axis
 * motor with a FakeMotor that records the commands it gets, so tests can check clamping,
 * joint-to-motor mapping, argument refusal and loops that stop at the first failing axis. Some
 * tests write altered copies of the sample file to the test temp directory: changed reduction
 * ratios, or a coupled wrist row in the motor-to-joint matrix. Printed lines are checked by
 * capturing stdout or a LogCapture. A death test checks that a failed load ends the process with
 * status 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include "collision_detector_tervane_bot_v5.h"
#include "dynamics_tervane_bot_v5.h"
#include "fake_ctrl_io.h"
#include "fake_motor.h"
#include "force_ctrl_function.h"
#include "kinematics_interface.h"
#include "log_capture.h"
#include "status_logger.h"
#include "zentarc.h"

namespace {

using Op = FakeMotor::Op;
// ARM_CONFIG_DIR must be a string-literal macro, since it is joined to the file name by literal
// concatenation.
const std::string kSampleFile = ARM_CONFIG_DIR "/tervane_6axis.yaml";
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The sample file with the reduction ratios of the six axes replaced, in file order.
std::string writeRatioFile(const std::vector<std::string>& ratios) {
  // Each ratio replaces the next "reduction_ratio: 1.0" after the previous one. The sample must
  // hold at least one such key per ratio, or find returns npos and replace throws
  // std::out_of_range.
  std::string text = readFile(kSampleFile);
  const std::string key = "reduction_ratio: 1.0";
  std::size_t at = 0;
  for (const std::string& ratio : ratios) {
    at = text.find(key, at);
    text.replace(at, key.size(), "reduction_ratio: " + ratio);
    // Moving past the replaced key keeps the next search from matching the same entry again.
    at += key.size();
  }
  const std::string path = testing::TempDir() + "robot_model_ratio.yaml";
  std::ofstream(path) << text;
  return path;
}

// The sample file with joint 6 driven by motors 5 and 6 together (a differential wrist).
std::string writeCoupledWristFile() {
  std::string text = readFile(kSampleFile);
  const std::string last_row = "- [0.0, 0.0, 0.0, 0.0, 0.0, 1.0]";
  // Changes the row for joint 6 from motor 6 alone to motor 5 plus motor 6.
  text.replace(text.find(last_row), last_row.size(), "- [0.0, 0.0, 0.0, 0.0, 1.0, 1.0]");
  const std::string path = testing::TempDir() + "robot_model_coupled.yaml";
  std::ofstream(path) << text;
  return path;
}

// Writes through the reference returned by getRobotPara, so the robot then drives the fakes. Index
// i of the result is axis i + 1, and each call hands out new fakes whose call counts start at
// zero.
std::vector<std::shared_ptr<FakeMotor>> swapInFakeMotors(Robot& robot, double position = 0.0) {
  std::vector<std::shared_ptr<FakeMotor>> fakes;
  for (AxisPara& axis : robot.getRobotPara().axis_paras) {
    fakes.push_back(std::make_shared<FakeMotor>(position, true));
    axis.motor = fakes.back();
  }
  return fakes;
}

FakeMotor::Command lastCommand(const FakeMotor& motor) {
  const std::vector<FakeMotor::Command> commands = motor.commands();
  // A default Command stands in when a motor got nothing, so its op differs from any expected one
  // and the test fails instead of reading past an empty vector.
  return commands.empty() ? FakeMotor::Command{} : commands.back();
}

// Each test gets a new Zentarc from the sample file with fake motors on all six axes. Tests that
// need fresh call counts or a start position swap in new fakes.
class RobotTest : public testing::Test {
 protected:
  void SetUp() override {
    robot_ = std::make_unique<Zentarc>(kSampleFile);
    fakes_ = swapInFakeMotors(*robot_);
  }

  // Counts the commands of every fake. A total of zero shows that no motor was commanded.
  std::size_t commandCount() const {
    std::size_t count = 0;
    for (const auto& fake : fakes_) count += fake->commands().size();
    return count;
  }

  std::unique_ptr<Zentarc> robot_;
  std::vector<std::shared_ptr<FakeMotor>> fakes_;
};

TEST_F(RobotTest, SampleFileBuildsEveryModelObject) {
  EXPECT_EQ(robot_->getRobotPara().axis_num, 6);
  ASSERT_TRUE(robot_->getKinematics());
  ASSERT_TRUE(robot_->getForceCtrlFunction());
  auto dynamics = std::dynamic_pointer_cast<DynamicsTervaneBotV5>(robot_->getDynamics());
  auto detector =
      std::dynamic_pointer_cast<CollisionDetectorTervaneBotV5>(robot_->getCollisionDetector());
  // Both casts must succeed, so the sample file has to select the TervaneBotV5 dynamics and
  // collision detector.
  ASSERT_TRUE(dynamics && detector);
  EXPECT_TRUE(dynamics->isReady());
  EXPECT_TRUE(detector->isReady());
  EXPECT_EQ(robot_->getWorkMode(), NORMALMODE);
  EXPECT_EQ(robot_->getTeleSpace(), NOSPACE);
  const std::vector<double> six(6, 0.0);
  EXPECT_EQ(robot_->computeJointTorque(six, six, six, 0.0).size(), 6u);
  // A two-element position vector returns an empty torque vector rather than throwing.
  EXPECT_TRUE(robot_->computeJointTorque({0, 0}, six, six, 0.0).empty()) << "refused, no throw";
}

TEST_F(RobotTest, JointTargetsAreClampedToBothBounds) {
  // Limits of the sample arm: positions +-3.1, velocities +-1.0.
  ASSERT_EQ(robot_->setJointPosition({4.0, -4.0, 3.1, -3.1, 0.5, std::nextafter(3.1, 4.0)}), 0);
  const std::vector<double> positions = {3.1, -3.1, 3.1, -3.1, 0.5, 3.1};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(lastCommand(*fakes_[i]).op, Op::kSetPosition);
    EXPECT_DOUBLE_EQ(lastCommand(*fakes_[i]).position, positions[i]) << "axis " << i + 1;
  }
  // Velocities are clamped the same way: 3.0 becomes 1.0, -3.0 becomes -1.0, and 0.25 passes
  // through.
  ASSERT_EQ(robot_->setJointVelocity({3.0, -3.0, 1.0, -1.0, 0.25, 1.5}), 0);
  const std::vector<double> velocities = {1.0, -1.0, 1.0, -1.0, 0.25, 1.0};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(lastCommand(*fakes_[i]).op, Op::kSetVelocity);
    EXPECT_DOUBLE_EQ(lastCommand(*fakes_[i]).velocity, velocities[i]) << "axis " << i + 1;
  }
  // Positions clamped, velocities passed as given.
  ASSERT_EQ(robot_->setJointPositionVelocity(std::vector<double>(6, 5.0), std::vector<double>(6, 3.0)),
            0);
  EXPECT_EQ(lastCommand(*fakes_[0]).op, Op::kSetPositionVelocity);
  EXPECT_DOUBLE_EQ(lastCommand(*fakes_[0]).position, 3.1);
  EXPECT_DOUBLE_EQ(lastCommand(*fakes_[0]).velocity, 3.0);
}

TEST(RobotMapping, ReductionRatiosScaleAndNegativeRatiosFlip) {
  Zentarc robot(writeRatioFile({"2.0", "2.0", "2.0", "-1.0", "2.0", "-2.0"}));
  // Joint-to-motor multiplies by the ratio and motor-to-joint divides by it. Torques go the other
  // way: 1 Nm at joint 6 (ratio -2.0) becomes -0.5 Nm at the motor. So a negative ratio flips the
  // sign in both directions.
  const std::vector<double> ratio = {2.0, 2.0, 2.0, -1.0, 2.0, -2.0};
  const std::vector<double> ones(6, 1.0);
  std::vector<double> out(6, 0.0);
  ASSERT_EQ(robot.convertJointToMotor(ones, out), 0);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(out[i], ratio[i]);
  ASSERT_EQ(robot.convertMotorToJoint(ones, out), 0);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(out[i], 1.0 / ratio[i]);
  ASSERT_EQ(robot.convertJointTorqueToMotorTorque(ones, out), 0);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(out[i], 1.0 / ratio[i]);
  ASSERT_EQ(robot.convertMotorTorqueToJointTorque(ones, out), 0);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(out[i], ratio[i]);

  // Joint targets, positions and velocities alike, reach the motors mapped.
  auto fakes = swapInFakeMotors(robot);
  ASSERT_EQ(robot.setJointPosition(std::vector<double>(6, 0.5)), 0);
  // position() is the fake's position after the command, e.g. 0.5 × -2.0 = -1.0 for axis 6.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(fakes[i]->position(), 0.5 * ratio[i]);
  ASSERT_EQ(robot.setJointVelocity(std::vector<double>(6, 0.25)), 0);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_DOUBLE_EQ(lastCommand(*fakes[i]).velocity, 0.25 * ratio[i]) << "axis " << i + 1;
  }
  ASSERT_EQ(robot.setJointPositionVelocity(std::vector<double>(6, 0.5), std::vector<double>(6, 0.25)),
            0);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_DOUBLE_EQ(lastCommand(*fakes[i]).position, 0.5 * ratio[i]) << "axis " << i + 1;
    EXPECT_DOUBLE_EQ(lastCommand(*fakes[i]).velocity, 0.25 * ratio[i]) << "axis " << i + 1;
  }
  // In-place mapping is safe.
  std::vector<double> in_place(6, 1.0);
  ASSERT_EQ(robot.convertJointToMotor(in_place, in_place), 0);
  // Every entry was 1, so the mapped vector equals the ratios themselves.
  EXPECT_EQ(in_place, ratio);
}

TEST(RobotMapping, CoupledJointsSplitOverTheirMotors) {
  // Joint 6 = motor 5 + motor 6, so motor 6 = joint 6 - joint 5 for positions and velocities.
  const std::string path = writeCoupledWristFile();
  // Construction prints the starting work mode and tele space lines to stdout.
  testing::internal::CaptureStdout();
  Zentarc robot(path);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "The robot workmode is NORMALMODE.\nThe robot telespace is NOSPACE.\n"),
            std::string::npos);
  auto fakes = swapInFakeMotors(robot);
  const std::vector<double> joints = {0.0, 0.0, 0.0, 0.0, 0.3, 0.2};
  ASSERT_EQ(robot.setJointVelocity(joints), 0);
  EXPECT_DOUBLE_EQ(lastCommand(*fakes[4]).velocity, 0.3);
  // Joints 5 = 0.3 and 6 = 0.2 give motor 5 = 0.3 and motor 6 = 0.2 - 0.3 = -0.1.
  EXPECT_DOUBLE_EQ(lastCommand(*fakes[5]).velocity, -0.1);
  ASSERT_EQ(robot.setJointPositionVelocity(joints, joints), 0);
  for (const FakeMotor::Command& c : {lastCommand(*fakes[4]), lastCommand(*fakes[5])}) {
    EXPECT_EQ(c.op, Op::kSetPositionVelocity);
    // The same vector is passed as positions and velocities, so each coupled motor gets equal
    // values for both.
    EXPECT_DOUBLE_EQ(c.position, c.velocity);
  }
  EXPECT_DOUBLE_EQ(lastCommand(*fakes[5]).position, -0.1);
  std::vector<double> back(6, 0.0);
  ASSERT_EQ(robot.convertMotorToJoint({0.0, 0.0, 0.0, 0.0, 0.3, -0.1}, back), 0);
  // Going back, joint 6 = 0.3 + (-0.1) = 0.2. NEAR allows for rounding in the floating-point sum.
  EXPECT_NEAR(back[5], 0.2, 1e-12);
}

// Each mapping call, given a five-element input for a six-axis robot, prints one line naming both
// sizes. It returns an int equal to that line's length and leaves the output vector as it was.
TEST_F(RobotTest, MappingRefusesWrongLengthsAndLeavesTheOutputAlone) {
  struct Case {
    std::function<int(Robot&, const std::vector<double>&, std::vector<double>&)> call;
    const char* line;
  };
  const std::vector<Case> cases = {
      {[](Robot& r, const auto& in, auto& out) { return r.convertJointToMotor(in, out); },
       "pos size()!=robot_para_.axis_num,5,6\n"},
      {[](Robot& r, const auto& in, auto& out) { return r.convertMotorToJoint(in, out); },
       "pos size()!=robot_para_.axis_num,5,6\n"},
      {[](Robot& r, const auto& in, auto& out) {
         return r.convertJointTorqueToMotorTorque(in, out);
       },
       "torque size()!=robot_para_.axis_num,5,6\n"},
      {[](Robot& r, const auto& in, auto& out) {
         return r.convertMotorTorqueToJointTorque(in, out);
       },
       "torque size()!=robot_para_.axis_num,5,6\n"},
  };
  for (const Case& c : cases) {
    std::vector<double> out(6, 7.0);
    testing::internal::CaptureStdout();
    const int result = c.call(*robot_, std::vector<double>(5, 1.0), out);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    // The non-zero return is the printed line's length, e.g. 41 for the pos line.
    EXPECT_EQ(result, static_cast<int>(std::string(c.line).size()));
    EXPECT_EQ(out, std::vector<double>(6, 7.0));
  }
}

// Axis 3 (index 2) fails with code 5. The call must return 5, print the axis numbered from 1, and
// ask axes 1 to 3 once each and axes 4 to 6 never.
TEST_F(RobotTest, MotorLoopsStopAtTheFirstFailingAxis) {
  struct Case {
    Op op;
    std::function<int(Robot&, std::vector<double>&)> call;
    const char* line;
  };
  const std::vector<Case> cases = {
      {Op::kSetVelocity, [](Robot& r, auto& v) { return r.setMotorVelocity(v); },
       "3 (start from 1) axis setMotorVelocity error! error code=<5>\n"},
      {Op::kSetPosition, [](Robot& r, auto& v) { return r.setMotorPosition(v); },
       "3 (start from 1) axis setMotorPosition error! error code=<5>\n"},
      {Op::kSetPositionVelocity, [](Robot& r, auto& v) { return r.setMotorPosition(v, v); },
       "3 (start from 1) axis setMotorPosition error! error code=<5>\n"},
      {Op::kGetPosition, [](Robot& r, auto& v) { return r.getMotorPosition(v); },
       "3 (start from 1) axis getMotorPosition error! error code=<5>\n"},
      {Op::kGetVelocity, [](Robot& r, auto& v) { return r.getMotorVelocity(v); },
       "3 (start from 1) axis getVelocity error! error code=<5>\n"},
      {Op::kGetTorque, [](Robot& r, auto& v) { return r.getMotorTorque(v); },
       "3 (start from 1) axis getTorque error! error code=<5>\n"},
  };
  for (const Case& c : cases) {
    // New fakes for each case, so the call counts checked below come from this call alone.
    fakes_ = swapInFakeMotors(*robot_);
    fakes_[2]->setError(c.op, 5);
    std::vector<double> values(6, 0.25);
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.call(*robot_, values), 5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(fakes_[i]->callCount(c.op), i <= 2 ? 1 : 0) << c.line << " axis " << i + 1;
    }
  }
}

// A five-element vector is refused with -1 and one line before any motor is asked. For the
// two-vector setMotorPosition only the positions are short here.
TEST_F(RobotTest, MotorLoopsRefuseWrongLengthsBeforeAnyMotor) {
  std::vector<double> five(5, 0.0);
  struct Case {
    std::function<int()> call;
    const char* line;
  };
  const std::vector<Case> cases = {
      {[&] { return robot_->setMotorVelocity(five); },
       "motor_velocity.size()!=robot_para_.axis_num\n"},
      {[&] { return robot_->setMotorPosition(five); },
       "motor_positions.size()!=robot_para_.axis_num\n"},
      {[&] { return robot_->setMotorPosition(five, std::vector<double>(6, 0.0)); },
       "motor_positions.size()!=robot_para_.axis_num\n"},
      {[&] { return robot_->getMotorPosition(five); },
       "motor_positions.size()!=robot_para_.axis_num\n"},
      {[&] { return robot_->getMotorVelocity(five); },
       "motor_velocitys.size()!=robot_para_.axis_num\n"},
      {[&] { return robot_->getMotorTorque(five); },
       "motor_torques.size()!=robot_para_.axis_num\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.call(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
  }
  for (const auto& fake : fakes_) {
    for (Op op : {Op::kSetVelocity, Op::kSetPosition, Op::kGetPosition, Op::kGetVelocity,
                  Op::kGetTorque}) {
      EXPECT_EQ(fake->callCount(op), 0);
    }
  }
}

// Thirteen refusals: short vectors, a NaN at axis 5, and single-motor indices 6 and -1 outside 0
// to 5. Each must return -1 without throwing and leave every fake without a command.
TEST_F(RobotTest, ShortOrNonFiniteJointInputsAreRefusedWithoutMotion) {
  const std::vector<double> six(6, 0.1), five(5, 0.1);
  std::vector<double> with_nan = six;
  with_nan[4] = kNaN;
  const std::vector<std::function<int()>> calls = {
      [&] { return robot_->setJointPosition(five); },
      [&] { return robot_->setJointVelocity(five); },
      [&] { return robot_->setJointPositionVelocity(five, six); },
      [&] { return robot_->setJointPositionVelocity(six, five); },
      [&] { return robot_->setJointPositionOffset(five); },
      [&] { return robot_->setJointPosition(with_nan); },
      [&] { return robot_->setJointVelocity(with_nan); },
      [&] { return robot_->setJointPositionVelocity(six, with_nan); },
      [&] { return robot_->setJointPositionOffset(with_nan); },
      [&] { return robot_->setMotorPosition(with_nan); },
      [&] { return robot_->setSingleMotorPosition(0, kNaN); },
      [&] { return robot_->setSingleMotorPosition(6, 0.0); },
      [&] { return robot_->setSingleMotorPosition(-1, 0.0); },
  };
  for (std::size_t k = 0; k < calls.size(); ++k) {
    int result = 0;
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(result = calls[k]()) << "case " << k;
    // Printed text is captured only to keep it out of the test output and is not checked.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, -1) << "case " << k;
  }
  EXPECT_EQ(commandCount(), 0u);
}

// Fakes start at 0.5, and each offset is added to the position read. 0.5 + 3.0 = 3.5 is clamped to
// the 3.1 bound. The move goes out as a position-and-velocity command with velocity 0.5.
TEST_F(RobotTest, PositionOffsetMovesFromTheReadPositions) {
  fakes_ = swapInFakeMotors(*robot_, 0.5);
  ASSERT_EQ(robot_->setJointPositionOffset({0.1, -0.1, 0.1, -0.1, 0.1, 3.0}), 0);
  const std::vector<double> expected = {0.6, 0.4, 0.6, 0.4, 0.6, 3.1};
  for (std::size_t i = 0; i < 6; ++i) {
    const FakeMotor::Command command = lastCommand(*fakes_[i]);
    EXPECT_EQ(command.op, Op::kSetPositionVelocity);
    EXPECT_DOUBLE_EQ(command.position, expected[i]);
    EXPECT_DOUBLE_EQ(command.velocity, 0.5);
  }
}

// A read failure on axis 2 (code 9) is returned as it is, and no motor has received a command.
TEST_F(RobotTest, PositionOffsetReturnsTheReadErrorBeforeCommandingAnyMotor) {
  fakes_[1]->setError(Op::kGetPosition, 9);
  testing::internal::CaptureStdout();
  EXPECT_EQ(robot_->setJointPositionOffset(std::vector<double>(6, 0.1)), 9);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(commandCount(), 0u);
}

// Rows: all enabled; axis 2 off; axis 6 off; and a read error of code 7 on axis 2. A disabled axis
// still lets all six be asked and clears the flag. A read error returns its code after asking only
// two motors.
TEST_F(RobotTest, EnableStatusCases) {
  struct Case {
    std::vector<bool> enabled;
    int failing_axis;  // -1: none
    int result;
    bool all_enabled;
    int asked;  // motors asked
  };
  for (const Case& c : {Case{{true, true, true, true, true, true}, -1, 0, true, 6},
                        Case{{true, false, true, true, true, true}, -1, 0, false, 6},
                        Case{{true, true, true, true, true, false}, -1, 0, false, 6},
                        Case{{true, true, true, true, true, true}, 1, 7, false, 2}}) {
    fakes_ = swapInFakeMotors(*robot_);
    for (std::size_t i = 0; i < 6; ++i) fakes_[i]->setEnabled(c.enabled[i]);
    if (c.failing_axis >= 0) fakes_[static_cast<std::size_t>(c.failing_axis)]->setError(Op::kGetEnable, 7);
    // Starts the flag at the opposite of the expected value, so passing shows the call wrote it.
    bool all_enabled = !c.all_enabled;
    EXPECT_EQ(robot_->getEnableStatus(&all_enabled), c.result);
    EXPECT_EQ(all_enabled, c.all_enabled);
    int asked = 0;
    for (const auto& fake : fakes_) asked += fake->callCount(Op::kGetEnable);
    EXPECT_EQ(asked, c.asked);
  }
}

TEST_F(RobotTest, WorkModeAndTeleSpaceTakeOnlyKnownValues) {
  const std::shared_ptr<LogCapture> log = LogCapture::attach();
  log->clear();
  EXPECT_EQ(robot_->setWorkMode(DUALARMSLAVEMODE), 0);
  EXPECT_EQ(robot_->getWorkMode(), DUALARMSLAVEMODE);
  // 7 and -1 are both refused, and the mode stays DUALARMSLAVEMODE. Each refusal logs one warning,
  // which gives the count of 2 below.
  EXPECT_EQ(robot_->setWorkMode(7), -1);
  EXPECT_EQ(robot_->setWorkMode(-1), -1);
  EXPECT_EQ(robot_->getWorkMode(), DUALARMSLAVEMODE);
  testing::internal::CaptureStdout();
  EXPECT_EQ(robot_->resetWorkMode(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "The robot workmode is NORMALMODE.\n");
  EXPECT_EQ(robot_->getWorkMode(), NORMALMODE);
  EXPECT_EQ(log->count("[WARN] WorkMode set input is error."), 2);

  log->clear();
  EXPECT_EQ(robot_->setTeleSpace(CARTESIANSPACE), 0);
  EXPECT_EQ(robot_->setTeleSpace(3), -1);
  EXPECT_EQ(robot_->getTeleSpace(), CARTESIANSPACE);
  EXPECT_EQ(log->count("[INFO] The robot telespace is CARTESIANSPACE."), 1);
  // A refused tele space is logged at INFO level, while a refused work mode is logged as WARN.
  EXPECT_EQ(log->count("[INFO] TeleSpace set input is error."), 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(robot_->resetTeleSpace(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "The robot telespace is NOSPACE.\n");
  EXPECT_EQ(robot_->getTeleSpace(), NOSPACE);
}

// Tool devices are looked up by ctrl_io id. An unknown id returns -1 and leaves the status output
// untouched. The device's own command error code is returned even though the command reached it.
TEST_F(RobotTest, ToolDevicesAreReachedByIdOnly) {
  auto device = std::make_shared<FakeCtrlIo>(1);
  ASSERT_EQ(robot_->checkCtrlIo(1), 0);
  // at throws std::out_of_range if id 1 were absent, so the checkCtrlIo result above guards this
  // line.
  robot_->getRobotPara().ctrl_io_map_.at(1).device = device;
  int status = -7;
  EXPECT_EQ(robot_->getCtrlIoStatus(99, &status), -1);
  EXPECT_EQ(status, -7);
  EXPECT_EQ(robot_->checkCtrlIo(99), -1);
  EXPECT_EQ(robot_->setCtrlIoCmd(99, 5), -1);
  EXPECT_EQ(robot_->getCtrlIoStatus(1, &status), 0);
  EXPECT_EQ(status, 1);
  device->setCmdError(4);
  EXPECT_EQ(robot_->setCtrlIoCmd(1, 5), 4);
  EXPECT_EQ(device->commands(), std::vector<int>{5});

  testing::internal::CaptureStdout();
  robot_->deleteCtrlIo(99);
  robot_->deleteCtrlIo(1);
  robot_->deleteCtrlIo(1);
  // Deleting 99 reports it missing, the first delete of 1 prints nothing, and the second finds the
  // map empty. So the sample file declares one tool device, id 1.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "can not find 99 io!\nctrl_io_map_ is empty!\n");
  EXPECT_EQ(robot_->checkCtrlIo(1), -1);
}

// Each call of the sample's force-control object returns 0 and leaves its output vectors as given,
// and the done check answers false.
TEST_F(RobotTest, ForceControlFunctionReportsSuccessWithoutChangingItsOutputs) {
  ForceCtrlFunction& force = *robot_->getForceCtrlFunction();
  std::vector<double> tcp_force = {1, 2, 3};
  std::vector<double> offsets = {4, 5};
  const ForceControlPara para{0, {0.0, 0.0, 1.0}, 10.0, 0.5, 0.1};
  EXPECT_EQ(force.convertJointTorqueToTcpForce({9, 9, 9}, tcp_force), 0);
  EXPECT_FALSE(force.isForceControlDone(para, tcp_force));
  EXPECT_EQ(force.calForceControlJoints(para, tcp_force, {0, 0}, &offsets), 0);
  EXPECT_EQ(tcp_force, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(offsets, (std::vector<double>{4, 5}));
}

// Runs at the dying child's exit: shows the record that the failed load left behind.
void reportRobotStatus() {
  // No newline is needed, because EXPECT_EXIT matches the record anywhere in the child's stderr.
  std::fprintf(stderr, "status level %d code %d: %s", ROBOTSTATUS(),
               StatusLogger::instance()->statusCode(),
               StatusLogger::instance()->statusMessage().c_str());
}

// The threadsafe style runs the death test in a freshly started child. The handler registered
// there by the comma expression runs when the failed construction exits, so its stderr record can
// be matched. A missing file and a file with axis_num 0 leave the same level, code and message.
TEST(RobotConstruction, FailedLoadEndsTheProcessWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* const record = "status level 4 code 2: load yaml file failed";
  const std::string missing = testing::TempDir() + "no_such_robot.yaml";
  EXPECT_EXIT((std::atexit(reportRobotStatus), Zentarc{missing}), testing::ExitedWithCode(1),
              record);
  const std::string bad = testing::TempDir() + "robot_model_bad.yaml";
  // A file that parses but declares zero axes.
  std::ofstream(bad) << "axis_num: 0\nis_real_robot_flag: false\n";
  EXPECT_EXIT((std::atexit(reportRobotStatus), Zentarc{bad}), testing::ExitedWithCode(1), record);
}

}  // namespace
