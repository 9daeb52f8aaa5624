// Stops that brake to the end, tool commands that hold the arm, plans that never jump: each
// scenario runs against a stepped loop and is judged by the positions the motors were sent.
#include <cmath>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "all_axises_joint_plan_cmd.h"
#include "fake_ctrl_io.h"
#include "scenario_table.h"

namespace {

constexpr double kPeriod = 0.005;
constexpr double kFullSpeed = 1.0;  // every axis's max_joint_vel in the sample arm

class StopPath;
using Row = Scenario<StopPath>;

class StopPath : public ScenarioFixture, public ::testing::WithParamInterface<Row> {
 public:
  void SetUp() override {
    ScenarioFixture::SetUp();
    robot_->getRobotPara().ctrl_io_map_[1].device = std::make_shared<FakeCtrlIo>(1);
    enableMotors();
    markBaseline();
  }

  // Later checks count motor commands from here, starting at the motors' present positions.
  void markBaseline() {
    clearMotorRecords();
    baseline_.clear();
    for (const auto& motor : motors_) baseline_.push_back(motor->position());
  }

  // Position targets each motor was sent since the baseline, in order.
  std::vector<double> sentPositions(std::size_t axis) const {
    std::vector<double> sent;
    for (const auto& c : motors_[axis]->commands()) {
      if (c.op == FakeMotor::Op::kSetPosition || c.op == FakeMotor::Op::kSetPositionVelocity) {
        sent.push_back(c.position);
      }
    }
    return sent;
  }

  // No target lies further than one period at full speed from the one before it.
  void expectNoJump() const {
    const double limit = kFullSpeed * kPeriod * (1.0 + 1e-9);
    for (std::size_t axis = 0; axis < motors_.size(); ++axis) {
      double last = baseline_[axis];
      for (double target : sentPositions(axis)) {
        ASSERT_LE(std::fabs(target - last), limit)
            << "axis " << axis + 1 << " sent " << target << " after " << last;
        last = target;
      }
    }
  }

  void moveAllAxesTo(double target) { node_->movjCallback(f64(withTail(joints(target), {1.0}))); }

  bool stepUntilJoint1(const std::function<bool(double)>& pred, int max_cycles = 2000) {
    return stepUntil([&] { return pred(actualJoints()[0]); }, max_cycles);
  }

  bool referenceAtRest() {
    for (double v : interpolator_->getCurrentReferenceJoint().vel) {
      if (std::fabs(v) > 1e-5) return false;
    }
    return true;
  }

  // Joint 1 rests between low and high (short of the move's goal), nothing is queued and
  // nothing moves the arm for another second.
  void expectStaysAtRestBetween(double low, double high) {
    const double at = actualJoints()[0];
    EXPECT_GT(at, low);
    EXPECT_LT(at, high);
    step(200);
    EXPECT_TRUE(queueIdle());
    EXPECT_TRUE(referenceAtRest());
    EXPECT_NEAR(actualJoints()[0], at, 1e-9);
  }

  // A full-speed move of every axis to 1.0 rad, stepped until joint 1 has passed `at`.
  void moveFullSpeedPast(double at) {
    moveAllAxesTo(1.0);
    ASSERT_TRUE(stepUntilJoint1([at](double q) { return q >= at; }));
  }

  // The motors off, "serve_on_topic" true and a move sent behind it, which waits for the enable;
  // `stop` comes during that wait, before the motors are on. The move never runs.
  void expectMoveBehindEnableRefused(const std::function<void()>& stop) {
    std_msgs::msg::Bool on;
    on.data = false;
    node_->serveOnCallback(on);
    ASSERT_TRUE(stepUntil([this] { return queueIdle() && !interpolator_->getEnableFlag(); }));
    markBaseline();
    on.data = true;
    node_->serveOnCallback(on);
    schedule(0, stop);  // in the first cycle of its wait, before the enable runs
    moveAllAxesTo(0.5);
    ASSERT_TRUE(stepUntil([this] { return queueIdle() && interpolator_->getEnableFlag(); }));
    step(200);
    EXPECT_TRUE(queueIdle());
    EXPECT_DOUBLE_EQ(actualJoints()[0], 0.0);
  }

  std::vector<double> baseline_;
};

TEST_P(StopPath, SendsNoJumpAndEndsAsItShould) {
  GetParam().play(*this);
  expectNoJump();
}

const Row kScenarios[] = {
    {"RecoverDuringBrakingWaitsForTheStopToFinish",
     [](StopPath& t) {
       t.moveFullSpeedPast(0.5);
       t.node_->stopCallback(std_msgs::msg::String());
       t.step(6);  // 30 ms into the braking
       t.node_->recoverCallback(std_msgs::msg::Bool());
       // It returned with success only after the stop had dropped the move.
       EXPECT_TRUE(t.log_->contains("Delete all cmd in queue!!!"));
       EXPECT_TRUE(t.log_->contains("Stop finish!!!"));
       EXPECT_FALSE(t.interpolator_->getStopMoveFlag());
       EXPECT_LT(ROBOTSTATUS(), RobotStatus::ERROR);
       t.expectStaysAtRestBetween(0.5, 0.7);
     }},
    {"RecoverDuringEmergencyStopLeavesTheArmAtRest",
     [](StopPath& t) {
       t.moveFullSpeedPast(0.5);
       t.emergencyStop(true);
       t.step(3);
       t.node_->recoverCallback(std_msgs::msg::Bool());
       EXPECT_TRUE(t.log_->contains("Stop finish!!!"));
       EXPECT_TRUE(t.interpolator_->getEmergencyStop());
       t.expectStaysAtRestBetween(0.5, 0.7);
     }},
    {"ModeChangeDuringBrakingSetsTheModeAtRest",
     [](StopPath& t) {
       t.moveFullSpeedPast(0.5);
       t.node_->stopCallback(std_msgs::msg::String());
       t.step(6);
       std_msgs::msg::Int32 mode;
       mode.data = LEARNMODE;
       t.node_->setRobotWorkModeCallback(mode);
       const int finished = t.log_->indexOf("Stop finish!!!");
       ASSERT_GE(finished, 0);
       EXPECT_GT(t.log_->indexOf("Cur WorkMode is LEARNMODE."), finished);
       t.expectStaysAtRestBetween(0.5, 0.7);
     }},
    {"StopAfterABrakingCutShortPlansAfresh",
     [](StopPath& t) {
       t.moveFullSpeedPast(0.3);
       t.node_->stopCallback(std_msgs::msg::String());
       t.step(5);
       t.motors_[0]->failNextCalls(FakeMotor::Op::kGetPosition, 1, -1);  // offline mid-brake
       t.step(12);  // back; the stop's ERROR still waits for its recover request
       ASSERT_EQ(ROBOTSTATUS(), RobotStatus::ERROR);
       t.node_->recoverCallback(std_msgs::msg::Bool());
       ASSERT_LT(ROBOTSTATUS(), RobotStatus::ERROR);
       ASSERT_TRUE(t.queueIdle());

       t.moveAllAxesTo(-1.0);
       ASSERT_TRUE(t.stepUntilJoint1([](double q) { return q <= -0.4; }));  // full speed
       ASSERT_NEAR(t.interpolator_->getCurrentReferenceJoint().vel[0], -kFullSpeed, 1e-6);
       t.log_->clear();
       t.node_->stopCallback(std_msgs::msg::String());
       t.step();
       // Planned from full speed: 1 rad/s at 5 rad/s² takes 0.2 s, about 40 periods.
       const double decel = t.interpolator_->getStopDecel()[0];
       EXPECT_GT(decel, 4.8);
       EXPECT_LE(decel, 5.0 + 1e-9);
       t.step(38);
       EXPECT_FALSE(t.log_->contains("Stop finish!!!"));
       t.step(3);
       EXPECT_TRUE(t.log_->contains("Stop finish!!!"));
       EXPECT_EQ(t.interpolator_->getStopFlag(), 0);
       t.expectStaysAtRestBetween(-0.6, 0.0);
     }},
    {"ToolCommandHoldsAJointMovedWhileItsMotorWasOff",
     [](StopPath& t) {
       t.motors_[0]->setEnabled(false);
       t.step(2);
       t.motors_[0]->setPosition(0.5);  // pushed by hand
       t.step(2);
       t.markBaseline();
       t.node_->jointEnableCallback(t.i32({1, 0, 0, 0, 0, 1}));
       ASSERT_TRUE(t.interpolator_->getEnableFlag());
       t.node_->ctrlIOCallback(t.i32({1, 1}));
       t.step(5);
       const std::vector<double> sent = t.sentPositions(0);
       ASSERT_FALSE(sent.empty());  // the gripping hold sends every cycle
       EXPECT_DOUBLE_EQ(sent.front(), 0.5);
       EXPECT_DOUBLE_EQ(t.actualJoints()[0], 0.5);
     }},
    {"StopWhileTheMotorsComeOnRefusesTheMoveWaitingBehind",
     [](StopPath& t) {
       t.expectMoveBehindEnableRefused([&t] { t.node_->stopCallback(std_msgs::msg::String()); });
     }},
    {"EmergencyStopWhileTheMotorsComeOnRefusesTheMoveWaitingBehind",
     [](StopPath& t) {
       // Released again before the motors are on: the ERROR it holds until a recover refuses it.
       t.expectMoveBehindEnableRefused([&t] {
         t.emergencyStop(true);
         t.emergencyStop(false);
       });
     }},
    {"StopBetweenABlockingMovesLastLookAndItsPushFailsIt",
     [](StopPath& t) {
       // The request has passed its last look; a stop comes and an idle cycle clears it before
       // the push. The move must still not run.
       const int outcome = t.node_->computeTrajCmd(
           t.joints(0.5), true, 1.0, 1.0, t.node_->noteStops(), [&t] {
             t.node_->stopCallback(std_msgs::msg::String());
             t.step();
             return false;
           });
       EXPECT_EQ(outcome, RobotCmdRosTwoWrapper::kMoveExecutionFailed);
       EXPECT_TRUE(t.log_->contains("A stop came after the cmd was checked, command rejected."));
       EXPECT_TRUE(t.sentPositions(0).empty());
       t.expectStaysAtRestBetween(-1e-9, 1e-9);
     }},
    {"PlanStartingAwayFromTheArmSendsNothing",
     [](StopPath& t) {
       ASSERT_TRUE(t.interpolator_->pushCmdIntoQueue(
           t.node_->planJointMove(t.joints(1.0), t.joints(1.2), 1.0, 1.0)));
       t.step(3);
       EXPECT_TRUE(t.log_->contains("The axis 1 planned velocity is 200.00"));
       EXPECT_TRUE(t.queueIdle());
       EXPECT_TRUE(t.sentPositions(0).empty());
       EXPECT_DOUBLE_EQ(t.interpolator_->getCurrentReferenceJoint().pos[0], 0.0);
       EXPECT_DOUBLE_EQ(t.actualJoints()[0], 0.0);
     }},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, StopPath, ::testing::ValuesIn(kScenarios),
                         ScenarioName());

}  // namespace
