/*
 * Calls the command node's boolean switch callbacks, its collision-sensitivity callback, its
 * service list and its wrench callback directly, without ROS message traffic, and checks what
 * reaches the interpolator, a collision detector and the log. Each switch is one row of a table
 * that holds a pointer to the node's callback, a getter on the interpolator and the two log lines
 * the callback is expected to write, so both switch tests run once per switch. Sensitivity cases
 * first swap the robot's collision detector for a recorder, so the test can read back what the
 * callback passed on. Emergency stop is set through the fixture only after any setup the test
 * needs.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <rclcpp/service.hpp>
#include <string>
#include <vector>

#include "collision_detector_interface.h"
#include "command_node_fixture.h"

namespace {

// ROS 2 is set up once for the whole test program (all files of this folder).
::testing::Environment* const ros_environment =
    ::testing::AddGlobalTestEnvironment(new RosEnvironment);

using Switches = CommandNodeFixture;

// Builds the std_msgs Bool that every switch callback takes.
std_msgs::msg::Bool boolMsg(bool value) {
  std_msgs::msg::Bool msg;
  msg.data = value;
  return msg;
}

// One row per switch. handler points to a const member of the node and is called through
// node_.get()->*handler. read is a plain function pointer, so the captureless lambdas in the table
// convert to it.
struct SwitchCase {
  const char* name;
  void (RobotCmdRosTwoWrapper::*handler)(const std_msgs::msg::Bool&) const;
  bool (*read)(Interpolator&);
  const char* first_line;  // without the value
  const char* second_line;
};
// Test listings show the case by name.
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

// Parameterised fixture whose test bodies run once per SwitchCase row.
class SwitchTable : public CommandNodeFixture, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchTable, EachValueReachesTheLoopWithBothLines) {
  const SwitchCase& c = GetParam();
  // The sequence repeats false and then returns to true. Each value is therefore sent once after a
  // change and once after the same value, and the second-line check covers both.
  for (bool value : {true, false, false, true}) {
    // Clearing before each call makes both indices refer to this call's output only.
    log_->clear();
    (node_.get()->*c.handler)(boolMsg(value));
    EXPECT_EQ(c.read(*interpolator_), value);
    const std::string first = std::string(c.first_line) + (value ? "true" : "false");
    const int first_at = log_->indexOf(first);
    // A negative index means the line is absent, so a missing second line also fails the EXPECT_GT
    // below.
    const int second_at = log_->indexOf(c.second_line);
    ASSERT_GE(first_at, 0) << first;
    EXPECT_GT(second_at, first_at);  // logged even when the value did not change
  }
}

// The switch is turned off before the stop, so a rejected true must leave the getter false and
// neither of the switch's own lines may appear.
TEST_P(SwitchTable, EmergencyStopLeavesTheSwitchAlone) {
  const SwitchCase& c = GetParam();
  (node_.get()->*c.handler)(boolMsg(false));
  emergencyStop(true);
  // Cleared after the stop so that only the rejected call's output is checked.
  log_->clear();
  (node_.get()->*c.handler)(boolMsg(true));
  EXPECT_FALSE(c.read(*interpolator_));
  EXPECT_TRUE(log_->contains("Emergency stop mode, command rejected."));
  EXPECT_FALSE(log_->contains(c.first_line));
  EXPECT_FALSE(log_->contains(c.second_line));
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, SwitchTable,
    ::testing::Values(
        SwitchCase{"Collision", &RobotCmdRosTwoWrapper::collisionCallback,
                   [](Interpolator& i) { return i.getCollisionEnable(); },
                   "I get collision_enable command: ", "The system collision_enable has changed."},
        SwitchCase{
            "DragTeaching", &RobotCmdRosTwoWrapper::dragTeachingCallback,
            [](Interpolator& i) { return i.getDragTeachingEnable(); },
            "I get drag teaching_enable command: ", "The system drag teaching enable has changed."},
        SwitchCase{"FPHybrid", &RobotCmdRosTwoWrapper::FPHybridCallback,
                   [](Interpolator& i) { return i.getFPHybridEnable(); },
                   "I get FPHybrid_enable command: ", "The system FPHybrid_enable has changed."},
        SwitchCase{"GraspFlex", &RobotCmdRosTwoWrapper::GraspFlexCallback,
                   [](Interpolator& i) { return i.getGraspFlexEnable(); },
                   "I get GraspFlex_enable command: ", "The system GraspFlex_enable has changed."},
        SwitchCase{"Isaacsim", &RobotCmdRosTwoWrapper::IsaacsimCallback,
                   [](Interpolator& i) { return i.getIsaacsimEnable(); },
                   "I get Isaacsim_enable command: ", "The system Isaacsim_enable has changed."}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return info.param.name; });

// Turning GraspFlex off must leave exactly kAxes admittance offsets.
TEST_F(Switches, GraspFlexOffKeepsOneAdmittanceOffsetPerAxis) {
  node_->GraspFlexCallback(boolMsg(false));
  EXPECT_FALSE(interpolator_->getGraspFlexEnable());
  EXPECT_EQ(interpolator_->getAdmittanceOffset().size(), static_cast<std::size_t>(kAxes));
}

// ---------------------------------------------------------------- collision sensitivity

// Records every sensitivity command; everything else is inert.
class RecordingDetector : public CollisionDetectorInterface {
 public:
  // Copies each command in arrival order; the tests check both the count and the contents.
  void setCollisionSensitivity(const std::vector<double>& cmd) override { received.push_back(cmd); }
  std::vector<double> getCollisionData() override { return {}; }
  void initCollisionPara(std::shared_ptr<RobotPara>) override {}
  int detectCollision(const std::vector<double>&, const std::vector<double>&,
                      const std::vector<double>&, const std::vector<double>&,
                      const std::vector<double>&, double) override {
    return 0;
  }
  std::vector<double> estimateExternalTorque(const std::vector<double>&, const std::vector<double>&,
                                             const std::vector<double>&, const std::vector<double>&,
                                             const std::vector<double>&, double) override {
    return {};
  }
  std::vector<double> detectDragging(const std::vector<double>&, const std::vector<double>&,
                                     const std::vector<double>&, const std::vector<double>&,
                                     const std::vector<double>&, double) override {
    return {};
  }
  std::vector<double> calAdmittanceOutput(bool) override { return {}; }
  int checkThreshold(const std::vector<double>&, const std::vector<double>&) override { return 0; }

  // Every vector given to setCollisionSensitivity, oldest first.
  std::vector<std::vector<double>> received;
};

// passed_on tells whether cmd must reach the detector unchanged; otherwise the detector must see
// nothing and a refusal is logged.
struct SensitivityCase {
  const char* name;
  std::vector<double> cmd;
  bool passed_on;
};
// Test listings show the case by name.
void PrintTo(const SensitivityCase& c, std::ostream* os) { *os << c.name; }

class Sensitivity : public CommandNodeFixture,
                    public ::testing::WithParamInterface<SensitivityCase> {};

TEST_P(Sensitivity, OnlyACommandTheDetectorCanReadIsPassedOnUnchanged) {
  const SensitivityCase& c = GetParam();
  auto detector = std::make_shared<RecordingDetector>();
  // The test relies on this assignment replacing the detector that the node calls.
  robot_->getCollisionDetector() = detector;
  log_->clear();

  node_->setCollisionSensitivityCallback(f64(c.cmd));

  if (c.passed_on) {
    ASSERT_EQ(detector->received.size(), 1u);
    EXPECT_EQ(detector->received[0], c.cmd);
    EXPECT_TRUE(log_->lines().empty());  // nothing is logged on the normal path
  } else {
    EXPECT_TRUE(detector->received.empty());
    EXPECT_TRUE(log_->contains("Collision sensitivity cmd")) << "refusals say why";
  }
}

// Used to check that a non-finite value in any slot refuses the whole command.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The leading value selects how many follow. 0 or 3 pass alone, 1 passes with one value, 2 with
// three, 4 with six, and 9 passes with one value. Too few values, an empty command, or a NaN or
// infinity anywhere is refused.
INSTANTIATE_TEST_SUITE_P(
    Commands, Sensitivity,
    ::testing::Values(
        SensitivityCase{"PerJointLevels", {4, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5}, true},
        SensitivityCase{"Defaults", {0}, true}, SensitivityCase{"DefaultThresholds", {3}, true},
        SensitivityCase{"Thresholds", {2, 0.1, 0.2, 0.3}, true},
        SensitivityCase{"Arm", {1, 0}, true},
        SensitivityCase{"ModeTheDetectorIgnores", {9, 1}, true},
        SensitivityCase{"Empty", {}, false}, SensitivityCase{"ArmWithoutValue", {1}, false},
        SensitivityCase{"ThresholdsTooShort", {2, 0.1, 0.2}, false},
        SensitivityCase{"NotFinite", {4, 1.0, kNaN}, false},
        SensitivityCase{"InfiniteMode", {std::numeric_limits<double>::infinity()}, false}),
    [](const ::testing::TestParamInfo<SensitivityCase>& info) { return info.param.name; });

// The stop refuses even {0}, which the table shows is passed on otherwise.
TEST_F(Switches, SensitivityRefusedInEmergencyStop) {
  auto detector = std::make_shared<RecordingDetector>();
  robot_->getCollisionDetector() = detector;
  emergencyStop(true);
  log_->clear();
  node_->setCollisionSensitivityCallback(f64({0}));
  EXPECT_TRUE(detector->received.empty());
  EXPECT_TRUE(log_->contains("Emergency stop mode, command rejected."));
}

// ---------------------------------------------------------------- entities

TEST_F(Switches, ServicesExistInCreationOrderInTheDefaultGroup) {
  std::vector<std::string> services;
  // Only live executables of the default group are scanned, so services in other groups do not
  // appear, and the list keeps the group's order.
  for (const auto& executable : node_->get_default_callback_group()->live_executables()) {
    if (auto service = std::dynamic_pointer_cast<rclcpp::ServiceBase>(executable)) {
      services.emplace_back(service->get_service_name());
    }
  }
  // Exactly four services are expected, so adding or reordering one in the default group changes
  // this list.
  EXPECT_EQ(services, (std::vector<std::string>{"/movj_service", "/ctrl_tool_service",
                                                "/get_DH_para_service", "/robot/set_speed"}));
}

// ---------------------------------------------------------------- wrench (no entity)

TEST_F(Switches, TcpWrenchChecksStatusThenModeAndQueuesNothing) {
  // At ERROR status the callback records a status message naming TcpWrench.
  raiseRobotStatus(RobotStatus::ERROR);
  node_->TcpWrenchCallback(f64({1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(statusMessage(), "ROBOTSTATUS()>=RobotStatus::ERROR, TcpWrench erro!\n");

  lowerRobotStatus();
  log_->clear();
  // Once the status is lowered, even an empty command gets as far as the work-mode refusal. Status
  // is therefore checked before mode.
  node_->TcpWrenchCallback(f64({}));
  EXPECT_TRUE(log_->contains("Robot work mode is not FORCEMODE, cannot respond TcpWrench cmd."));

  // In force mode the command is accepted, yet the queue count must stay the same and nothing
  // naming TcpWrench may be logged.
  ASSERT_EQ(robot_->setWorkMode(FORCEMODE), 0);
  const std::size_t queued = interpolator_->getCmdQueueCount();
  log_->clear();
  node_->TcpWrenchCallback(f64({}));
  EXPECT_EQ(interpolator_->getCmdQueueCount(), queued);
  EXPECT_FALSE(log_->contains("TcpWrench"));
}

}  // namespace
