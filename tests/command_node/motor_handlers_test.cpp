#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include "command_node_fixture.h"
#include "fake_ctrl_io.h"

namespace {

using Op = FakeMotor::Op;
using MotorHandlers = CommandNodeFixture;

TEST_F(MotorHandlers, ServeOnFalseQueuesADisableCommand) {
  enableMotors();
  log_->clear();
  std_msgs::msg::Bool off;
  off.data = false;
  node_->serveOnCallback(off);
  EXPECT_TRUE(log_->contains("RobotCmdRosTwoWrapper::serveOnCallback -- data: false     "));
  EXPECT_EQ(interpolator_->getLastQueuedCmdType(), 3);
  ASSERT_TRUE(stepUntil([this] { return queueIdle(); }));
  for (const auto& motor : motors_) EXPECT_FALSE(motor->enabled());
}

TEST_F(MotorHandlers, SetHomeQueuesUnlessEmergencyStop) {
  enableMotors();
  emergencyStop(true);
  step(1);  // the idle loop clears the stop request
  node_->setHomeCallback(std_msgs::msg::String());
  EXPECT_TRUE(interpolator_->isCmdQueueEmpty());

  emergencyStop(false);
  log_->clear();
  node_->setHomeCallback(std_msgs::msg::String());
  EXPECT_TRUE(log_->contains("I should setHome."));
  ASSERT_TRUE(stepUntil([this] { return queueIdle(); }));
  for (const auto& motor : motors_) EXPECT_EQ(motor->callCount(Op::kSetHome), 1);
}

TEST_F(MotorHandlers, JointEnableActsOnSelectedJointsOnly) {
  enableMotors();
  clearMotorRecords();
  node_->jointEnableCallback(i32({0, 1, 0, 0, 0, 0}));  // last value not 1: disable joint 2
  EXPECT_TRUE(log_->contains("Joint_Enable_Cmd is successed."));
  EXPECT_FALSE(motors_[1]->enabled());
  for (int j : {0, 2, 3, 4, 5}) EXPECT_EQ(motors_[j]->callCount(Op::kSetEnable), 0) << j;
}

TEST_F(MotorHandlers, JointEnableWaitsForAMotorThatReportsLate) {
  enableMotors();
  node_->jointEnableCallback(i32({0, 0, 1, 0, 0, 0}));  // disable joint 3 first
  motors_[2]->setEnableFollows(false);
  log_->clear();
  const int sleeps_before = sleeps_;
  schedule(10, [this] { motors_[2]->setEnabled(true); });

  node_->jointEnableCallback(i32({1, 0, 1, 0, 0, 1}));

  EXPECT_TRUE(log_->contains("Joint_Enable_Cmd is successed."));
  EXPECT_GE(sleeps_ - sleeps_before, 10);
  EXPECT_LT(sleeps_ - sleeps_before, 400);
}

TEST_F(MotorHandlers, JointEnableGivesUpOnAMotorThatNeverReports) {
  enableMotors();
  node_->jointEnableCallback(i32({0, 0, 1, 0, 0, 0}));
  motors_[2]->setEnableFollows(false);
  log_->clear();
  const int sleeps_before = sleeps_;

  node_->jointEnableCallback(i32({0, 0, 1, 0, 0, 1}));

  EXPECT_TRUE(log_->contains("Joint_Enable_Cmd is failed."));
  EXPECT_EQ(sleeps_ - sleeps_before, 400);
}

TEST_F(MotorHandlers, JointEnableDataLength) {
  enableMotors();
  clearMotorRecords();
  node_->jointEnableCallback(i32({1, 0, 0, 0, 0}));  // five values: refused
  EXPECT_TRUE(log_->contains("Joint_Enable_Data size is error."));
  EXPECT_EQ(fakeMotorCalls(Op::kSetEnable), 0);

  log_->clear();
  node_->jointEnableCallback(i32({1, 0, 0, 0, 0, 1, 1}));  // seven: first six used
  EXPECT_TRUE(log_->contains("Joint_Enable_Data size is error."));
  EXPECT_EQ(motors_[0]->callCount(Op::kSetEnable), 1);
  EXPECT_EQ(motors_[5]->callCount(Op::kSetEnable), 0);
}

TEST_F(MotorHandlers, JointSethomeStopsAtTheFirstFailure) {
  enableMotors();
  clearMotorRecords();
  motors_[0]->setError(Op::kSetHome, 7);
  node_->jointSethomeCallback(i32({1, 1, 0, 0, 0}));
  EXPECT_TRUE(log_->contains("Joint_Sethome_Cmd is failed."));
  EXPECT_EQ(motors_[0]->callCount(Op::kSetHome), 1);
  EXPECT_EQ(motors_[1]->callCount(Op::kSetHome), 0);

  motors_[0]->setError(Op::kSetHome, 0);
  node_->jointSethomeCallback(i32({1, 1, 0, 0}));  // four values: refused
  EXPECT_EQ(motors_[0]->callCount(Op::kSetHome), 1);
}

// The handler only hands the homing to the motor, waiting for nothing in the default group; the
// loop takes the joint from the arm once it reads from its new zero, and joint samples meanwhile
// are skipped. A move sent meanwhile starts from the homed joint.
TEST_F(MotorHandlers, JointSethomeLeavesTheHomingToTheLoop) {
  enableMotors();
  motors_[0]->setPosition(0.3);
  interpolator_->resyncReferenceWithArm();
  step(2);
  motors_[0]->setHomeDelay(8);  // its new zero shows in the eighth reading
  motors_[0]->clearRecords();    // the take-over's hold at 0.3 came before the homing
  const int sleeps_before = sleeps_;
  node_->jointSethomeCallback(i32({1, 0, 0, 0, 0}));
  EXPECT_EQ(sleeps_, sleeps_before);
  EXPECT_FALSE(log_->contains("Joint_Sethome_Cmd is failed."));
  EXPECT_TRUE(interpolator_->isHomingHandOver());

  log_->clear();
  step(2);
  EXPECT_EQ(interpolator_->setJointOffsetCmd({0.01, 0, 0, 0, 0, 0}), -1);
  EXPECT_TRUE(log_->contains("The joints are being taken from the arm, the joint cmd is skipped."));
  node_->movjCallback(f64(withTail(joints(0.1), {1.0})));  // waits for the take-over
  EXPECT_FALSE(interpolator_->isHomingHandOver());
  EXPECT_EQ(interpolator_->getCurrentReferenceJoint().pos[0], 0.0);
  for (const auto& c : motors_[0]->commands()) {
    EXPECT_NE(c.position, 0.3) << "a target from before the new zero";
  }
  ASSERT_TRUE(stepUntil([this] { return queueIdle(); }));
  EXPECT_FALSE(log_->contains("planned velocity"));
  for (double q : actualJoints()) EXPECT_NEAR(q, 0.1, 0.01);

  // A homing the motor fails is reported by the loop once it knows.
  motors_[1]->setHomeDelay(2);
  motors_[1]->setError(Op::kHomeStatus, -5);
  log_->clear();
  node_->jointSethomeCallback(i32({0, 1, 0, 0, 0}));
  EXPECT_FALSE(log_->contains("Joint_Sethome_Cmd is failed."));
  ASSERT_TRUE(stepUntil([this] { return !interpolator_->isHomingHandOver(); }, 700));
  EXPECT_TRUE(log_->contains("Joint_Sethome_Cmd is failed."));
}

TEST_F(MotorHandlers, JointSethomeRefusedWhileAMoveIsQueued) {
  enableMotors();
  node_->movjCallback(f64(withTail(joints(0.1), {0.5})));
  clearMotorRecords();
  node_->jointSethomeCallback(i32({1, 0, 0, 0, 0}));
  EXPECT_TRUE(log_->contains("Robot cmd queue is not empty, cannot respond JointSethome cmd."));
  EXPECT_EQ(fakeMotorCalls(Op::kSetHome), 0);
}

// What the arm is doing when a "joint_direct_topic" sample comes.
enum class Around {
  kNothing,
  kEmergencyStop,
  kStopHoldsError,
  kVelocityMode,
  kBraking,       // a stop brakes a move; no status recorded
  kHomed,         // set_home ran in the cycle before: the arm is not yet taken from the motors
  kJointHomed,    // joint 1 homed by "joint_sethome_topic"
  kMoveQueued,    // a joint move waits for the loop
  kMoveRunning,   // a joint move cruises
};

struct DirectCase {
  const char* name;
  std::vector<double> data;
  Around around;
  bool sent;
};
// Test listings show the case by name.
void PrintTo(const DirectCase& c, std::ostream* os) { *os << c.name; }

class JointDirect : public CommandNodeFixture, public ::testing::WithParamInterface<DirectCase> {
 protected:
  void arrange(Around around) {
    switch (around) {
      case Around::kNothing: break;
      case Around::kEmergencyStop: emergencyStop(true); break;
      case Around::kStopHoldsError:
        node_->stopCallback(std_msgs::msg::String());
        step(2);
        ASSERT_EQ(interpolator_->getStopFlag(), 0);
        break;
      case Around::kVelocityMode: robot_->setWorkMode(VELOCITYMODE); break;
      case Around::kBraking:
        node_->movjCallback(f64(withTail(joints(1.0), {0.5})));
        step(60);
        interpolator_->stopMove();
        step(1);
        ASSERT_EQ(interpolator_->getStopFlag(), 1);
        break;
      case Around::kHomed:
        node_->setHomeCallback(std_msgs::msg::String());
        step(1);
        ASSERT_TRUE(interpolator_->isHomingHandOver());
        break;
      case Around::kJointHomed: node_->jointSethomeCallback(i32({1, 0, 0, 0, 0})); break;
      case Around::kMoveQueued: node_->movjCallback(f64(withTail(joints(1.0), {0.5}))); break;
      case Around::kMoveRunning:
        node_->movjCallback(f64(withTail(joints(1.0), {0.5})));
        step(200);
        ASSERT_EQ(interpolator_->getCurCmdState(), CMD_EXE_RUNNING);
        break;
    }
  }
};

TEST_P(JointDirect, SendsOnlyCompleteFiniteTargetsUnderPositionControl) {
  const DirectCase& c = GetParam();
  enableMotors();
  arrange(c.around);
  clearMotorRecords();

  node_->jointDirectCallback(f64(c.data));

  EXPECT_EQ(fakeMotorCalls(Op::kSetPosition) > 0, c.sent);
}

constexpr double kInf = std::numeric_limits<double>::infinity();
const std::vector<double> kTargets = {0.1, 0.1, 0.1, 0.1, 0.1, 0.1};

INSTANTIATE_TEST_SUITE_P(
    Table, JointDirect,
    ::testing::Values(DirectCase{"Complete", kTargets, Around::kNothing, true},
                      DirectCase{"ExtraValuesIgnored", {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 5},
                                 Around::kNothing, true},
                      DirectCase{"EmergencyStop", kTargets, Around::kEmergencyStop, false},
                      DirectCase{"StopHoldsError", kTargets, Around::kStopHoldsError, false},
                      DirectCase{"VelocityMode", kTargets, Around::kVelocityMode, false},
                      DirectCase{"Braking", kTargets, Around::kBraking, false},
                      DirectCase{"RightAfterSetHome", kTargets, Around::kHomed, false},
                      DirectCase{"RightAfterJointSethome", kTargets, Around::kJointHomed, false},
                      DirectCase{"MoveQueued", kTargets, Around::kMoveQueued, false},
                      DirectCase{"ReversalMidMove", {-1.0, 0.1, 0.1, 0.1, 0.1, 0.1},
                                 Around::kMoveRunning, false},
                      DirectCase{"Short", {0.1, 0.1, 0.1}, Around::kNothing, false},
                      DirectCase{"Empty", {}, Around::kNothing, false},
                      DirectCase{"Infinite", {0.1, kInf, 0.1, 0.1, 0.1, 0.1}, Around::kNothing,
                                 false}),
    [](const ::testing::TestParamInfo<DirectCase>& info) { return info.param.name; });

// A homing moves what the motors read (to 0 here): the samples after it step from there, not
// from where the arm was before it.
TEST_F(MotorHandlers, JointDirectAfterASetHomeStepsFromTheHomedArm) {
  enableMotors();
  const std::vector<double> target = {0.8, 0.0, 0.0, 0.0, 0.0, 0.0};
  ASSERT_TRUE(stepUntil([&] {
    node_->jointDirectCallback(f64(target));
    return motors_[0]->position() == 0.8;
  }, 400));
  node_->setHomeCallback(std_msgs::msg::String());
  step(1);
  ASSERT_EQ(motors_[0]->position(), 0.0);
  for (int sample = 0; sample < 5; ++sample) {
    clearMotorRecords();
    node_->jointDirectCallback(f64(target));
    for (const FakeMotor::Command& c : motors_[0]->commands()) {
      EXPECT_LE(std::fabs(c.position), 0.005 * (sample + 1) + 1e-9) << "sample " << sample;
    }
    step(1);
  }
  EXPECT_GT(motors_[0]->position(), 0.0);  // taken up again once the arm was read
}

// Each target moves at most one period at max_joint_vel (1 rad/s) from the last one sent, and
// the robot clamps it to the joint limits.
TEST_F(MotorHandlers, JointDirectStepsTowardsItsTargetAndClampsToTheJointLimits) {
  enableMotors();
  clearMotorRecords();
  node_->jointDirectCallback(f64({9.0, 0.1, 0.1, 0.1, 0.1, 0.1}));
  ASSERT_FALSE(motors_[0]->commands().empty());
  EXPECT_NEAR(motors_[0]->commands().back().position, 0.005, 1e-9);
  for (int cycle = 0; cycle < 700; ++cycle) {
    step();
    node_->jointDirectCallback(f64({9.0, 0.1, 0.1, 0.1, 0.1, 0.1}));
  }
  EXPECT_NEAR(motors_[0]->commands().back().position, 3.1, 1e-9);
  EXPECT_NEAR(motors_[1]->commands().back().position, 0.1, 1e-9);
}

// Joint 6 never comes on, and joint 1 was moved by hand to 0.8: no motor has been taken from
// its own reading with the others, so a gripper command's hold writes no position to any motor
// (the record's zeros would pull joint 1 back to 0).
class PartlyEnabledArm : public CommandNodeFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(PartlyEnabledArm, GripperCommandWritesNoPosition) {
  robot_->getRobotPara().ctrl_io_map_[1].device = std::make_shared<FakeCtrlIo>(1);
  motors_[5]->setEnableFollows(false);
  motors_[0]->setPosition(0.8);
  ASSERT_TRUE(stepUntil([this] { return queueIdle(); }));  // the start-up enable times out
  if (GetParam()) {
    node_->jointEnableCallback(i32({1, 1, 1, 1, 1, 1}));
    ASSERT_TRUE(log_->contains("Joint_Enable_Cmd is successed."));
  }
  for (const auto& motor : motors_) motor->clearRecords();
  node_->ctrlIOCallback(i32({1, 1}));
  ASSERT_TRUE(stepUntil([this] { return queueIdle(); }));
  for (std::size_t axis = 0; axis < motors_.size(); ++axis) {
    EXPECT_EQ(motors_[axis]->callCount(Op::kSetPosition) +
                  motors_[axis]->callCount(Op::kSetPositionVelocity),
              0)
        << "axis " << axis + 1;
  }
  EXPECT_DOUBLE_EQ(motors_[0]->position(), 0.8);
}

INSTANTIATE_TEST_SUITE_P(Enabled, PartlyEnabledArm, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "JointWiseAfterTheStartUpEnable" : "AtStartUp";
                         });

// The motors answer late at start, or fail while the start-up enable runs: it waits for them
// within its bound and is sent again; past the bound it is dropped with a line naming it.
struct LateAnswer {
  const char* name;
  int good_cycles;  // before the outage; motor 3 does not come on in them
  int failed_cycles;
  bool enabled;
  std::vector<const char*> lines;
};

void PrintTo(const LateAnswer& row, std::ostream* os) { *os << row.name; }

class StartUpEnable : public CommandNodeFixture, public ::testing::WithParamInterface<LateAnswer> {};

TEST_P(StartUpEnable, WaitsForTheMotorsToAnswer) {
  const LateAnswer& row = GetParam();
  motors_[2]->setEnableFollows(false);
  step(row.good_cycles);
  motors_[2]->setEnableFollows(true);
  motors_[2]->failNextCalls(Op::kGetPosition, row.failed_cycles, -1);
  step(row.failed_cycles);
  EXPECT_EQ(stepUntil([this] { return interpolator_->getEnableFlag(); }, 1000), row.enabled);
  for (const char* line : row.lines) EXPECT_TRUE(log_->contains(line)) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StartUpEnable,
    ::testing::Values(
        LateAnswer{"FirstAnswersAfterTwentyCycles", 0, 20, true,
                   {"the start-up enable waits for them."}},
        LateAnswer{"OutageWhileItRuns", 3, 20, true, {"the start-up enable waits for them."}},
        LateAnswer{"NoAnswerWithinFiveSeconds", 0, 1100, false,
                   {"the start-up enable is dropped.",
                    "The motor outage dropped the queued enable command."}}),
    [](const ::testing::TestParamInfo<LateAnswer>& info) { return info.param.name; });

}  // namespace
