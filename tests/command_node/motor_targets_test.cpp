// Stops, failures and direct commands played against a stepped loop, each judged by the targets
// its motors were sent: no target further than one period at max_joint_vel from the one before,
// no speed falling faster than the braking allows while the loop runs a command or brakes (a
// joystick step is a step the operator asked for), and the scenario's own outcome.
#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "all_axises_joint_plan_cmd.h"
#include "arrival_clock.h"
#include "fake_ctrl_io.h"
#include "kinematics_interface.h"
#include "log_hook.h"
#include "request_arrival.h"
#include "scenario_table.h"
#include "set_io_cmd.h"
#include "simulator_targets.h"
#include "trajectory_interface.h"

namespace {

constexpr double kPeriod = 0.005;
// The sample arm: max_joint_vel 1 rad/s, max_joint_acc 2 rad/s², emergency_stop_acc 5 rad/s².
constexpr double kMaxStep = 1.0 * kPeriod;
constexpr double kMaxDecel = 5.0;
constexpr double kSpeedMargin = 1e-6;  // rad/s
constexpr const char* kClipped = "the step is clipped";
// Joystick joint gain 0.5 times one hundredth: a full stick moves a joint one full step.
constexpr double kJoystickStep = 0.005;
// A wrist posture well away from singularities, inside every limit.
const std::vector<double> kArm = {0.2, 0.5, 0.8, 0.1, 0.7, 0.1};
constexpr double kLimit = 3.1;  // every joint's max_joint_pos, and minus min_joint_pos
constexpr const char* kStepTooFast = "planned velocity is";
constexpr const char* kBraking = "==================stopping==============";

// Stands still until just before the loop's 200 s time limit, then speeds up to 0.5 rad/s, so
// that the limit meets it moving.
class LateRamp : public TrajectoryInterface {
 public:
  int plan() override { return 0; }
  double getPosition(int* arrive_flag, double t) const override {
    *arrive_flag = 0;
    const double s = t - kStart;
    if (s <= 0.0) return 0.0;
    if (s < kRamp) return 0.5 * kAcc * s * s;
    return 0.5 * kAcc * kRamp * kRamp + kAcc * kRamp * (s - kRamp);
  }
  void setPara(const void*) override {}
  void* getPara() override { return nullptr; }
  double getMotionTime() const override { return 300.0; }
  int getStartAndGoal(double* start, double* goal) const override {
    *start = 0.0;
    *goal = 1.0;
    return 0;
  }

 private:
  static constexpr double kStart = 199.5;
  static constexpr double kAcc = 2.0;
  static constexpr double kRamp = 0.25;
};

class MotorTargets;
using Row = Scenario<MotorTargets>;

class MotorTargets : public ScenarioFixture, public ::testing::WithParamInterface<Row> {
 public:
  using CommandNodeFixture::robot_;
  using CommandNodeFixture::statusMessage;

  void SetUp() override {
    ScenarioFixture::SetUp();
    robot_->getRobotPara().ctrl_io_map_[1].device = std::make_shared<FakeCtrlIo>(1);
    enableMotors();
    after_cycle_ = [this] { recordCycle(); };
    markBaseline();
  }

  // The record restarts from the motors' present positions (after the arm moved other than by
  // a position target: homed, turned by velocity, pushed by hand).
  void markBaseline() {
    writes_.assign(motors_.size(), {});
    cycles_.assign(motors_.size(), {});
    speeds_.assign(motors_.size(), {});
    farthest_.assign(motors_.size(), 0.0);
    loop_busy_ = {false};
    was_running_ = interpolator_->getLoopState() == RUNNINGSTATE;
    for (std::size_t axis = 0; axis < motors_.size(); ++axis) {
      motors_[axis]->clearRecords();
      writes_[axis].push_back(motors_[axis]->position());
      cycles_[axis].push_back(motors_[axis]->position());
    }
  }

  // Every position target a motor took, and the one it holds at the end of each cycle. Motors
  // driven by velocity turn for one period first, when the row asks for it.
  void recordCycle() {
    for (std::size_t axis = 0; axis < motors_.size(); ++axis) {
      if (drive_motors_) motors_[axis]->driveFor(kPeriod);
      farthest_[axis] = std::max(farthest_[axis], std::fabs(motors_[axis]->position()));
      speeds_[axis].push_back(motors_[axis]->velocity());
      for (const auto& c : motors_[axis]->commands()) {
        const bool position = c.op == FakeMotor::Op::kSetPosition ||
                              c.op == FakeMotor::Op::kSetPositionVelocity;
        if (position && c.result == 0) writes_[axis].push_back(c.position);
      }
      motors_[axis]->clearRecords();
      cycles_[axis].push_back(writes_[axis].back());
    }
    const bool running = interpolator_->getLoopState() == RUNNINGSTATE;
    loop_busy_.push_back(running || was_running_);
    was_running_ = running;
  }

  void expectSmoothTargets() const {
    for (std::size_t axis = 0; axis < motors_.size(); ++axis) {
      const std::vector<double>& w = writes_[axis];
      for (std::size_t k = 1; k < w.size(); ++k) {
        ASSERT_LE(std::fabs(w[k] - w[k - 1]), kMaxStep * (1.0 + 1e-9))
            << "axis " << axis + 1 << " sent " << w[k] << " after " << w[k - 1];
      }
      if (std::find(halted_axes_.begin(), halted_axes_.end(), axis) != halted_axes_.end()) continue;
      const std::vector<double>& c = cycles_[axis];
      for (std::size_t k = 2; k < c.size(); ++k) {
        if (!loop_busy_[k]) continue;
        const double before = std::fabs(c[k - 1] - c[k - 2]) / kPeriod;
        const double now = std::fabs(c[k] - c[k - 1]) / kPeriod;
        ASSERT_LE(before - now, kMaxDecel * kPeriod + kSpeedMargin)
            << "axis " << axis + 1 << " fell from " << before << " to " << now << " rad/s";
      }
    }
  }

  // From cycle `from` of the record on, no axis moves further in a cycle than in the one before.
  void expectNoSpeedUpFrom(std::size_t from) const {
    for (std::size_t axis = 0; axis < motors_.size(); ++axis) {
      const std::vector<double>& c = cycles_[axis];
      for (std::size_t k = std::max<std::size_t>(from, 2); k < c.size(); ++k) {
        const double before = std::fabs(c[k - 1] - c[k - 2]) / kPeriod;
        const double now = std::fabs(c[k] - c[k - 1]) / kPeriod;
        ASSERT_LE(now, before + kSpeedMargin)
            << "axis " << axis + 1 << " sped up from " << before << " to " << now << " rad/s";
      }
    }
  }

  // The velocities sent to a motor, cycle by cycle from `from` on, fall no faster than braking
  // at emergency_stop_acc allows.
  void expectVelocityFallsGently(std::size_t axis, std::size_t from) const {
    const std::vector<double>& v = speeds_[axis];
    for (std::size_t k = std::max<std::size_t>(from, 1); k < v.size(); ++k) {
      ASSERT_LE(std::fabs(v[k - 1]) - std::fabs(v[k]), kMaxDecel * kPeriod + kSpeedMargin)
          << "axis " << axis + 1 << " velocity fell from " << v[k - 1] << " to " << v[k];
    }
  }

  std::size_t recordedCycles() const { return cycles_[0].size(); }
  double lastTarget(std::size_t axis) const { return writes_[axis].back(); }
  // No motor was sent a target away from where it read at the baseline: a take-over's hold
  // where a motor rests moves nothing.
  bool sentNoMotion() const {
    return std::all_of(writes_.begin(), writes_.end(), [](const auto& w) {
      return std::all_of(w.begin(), w.end(), [&w](double q) { return std::fabs(q - w[0]) < 1e-9; });
    });
  }

  // A full-speed move of every axis to 1.0 rad, stepped until joint 1 has passed 0.5 rad.
  void moveFullSpeed() {
    moveTo(joints(1.0));
    ASSERT_TRUE(stepUntil([this] { return actualJoints()[0] >= 0.5; }));
  }

  void moveTo(const std::vector<double>& target) {
    node_->movjCallback(f64(withTail(target, {1.0})));
  }
  void moveAndWait(const std::vector<double>& target) {
    moveTo(target);
    ASSERT_TRUE(stepUntil([this] { return queueIdle(); }));
  }
  void setMode(int mode) {
    std_msgs::msg::Int32 msg;
    msg.data = mode;
    node_->setRobotWorkModeCallback(msg);
    ASSERT_EQ(robot_->getWorkMode(), mode);
  }
  void enterJoystick(bool joint_space) {
    setMode(TELEOPERATORJOYSTICKMODE);
    std_msgs::msg::Bool space;
    space.data = joint_space;
    node_->TeleopSpaceExchangeCallback(space);
  }
  void joystick(double linear_x) {
    geometry_msgs::msg::Twist twist;
    twist.linear.x = linear_x;
    node_->movTeleopCallback(twist);
  }
  void jointVelocity(std::vector<double> v) { node_->movjVelCallback(f64(std::move(v))); }
  void recover() { node_->recoverCallback(std_msgs::msg::Bool()); }
  // A motor read failure in each of the next `cycles` cycles.
  void outage(int cycles) { motors_[0]->failNextCalls(FakeMotor::Op::kGetPosition, cycles, -1); }
  // "movj_to_pose_topic" to the tool pose of joints, without waiting.
  void moveToPoseOf(const std::vector<double>& joints) {
    const Eigen::Matrix4d pose = robot_->getKinematics()->forwardKinematics(joints);
    const Eigen::Quaterniond q(Eigen::Matrix3d(pose.block<3, 3>(0, 0)));
    node_->movjToPoseCallback(
        f64({pose(0, 3), pose(1, 3), pose(2, 3), q.x(), q.y(), q.z(), q.w(), 1.0}));
  }
  // A stop and one idle cycle (which clears the stop flag) right when `line` is logged.
  void stopWhenLogged(const char* line) {
    LogHook::attach()->arm(line, [this] {
      stop();
      step();
    });
  }
  void stop() { node_->stopCallback(std_msgs::msg::String()); }
  void disableMotors() {
    std_msgs::msg::Bool off;
    node_->serveOnCallback(off);
    ASSERT_TRUE(stepUntil([this] { return queueIdle() && !interpolator_->getEnableFlag(); }));
  }
  void queueEnable() {
    std_msgs::msg::Bool on;
    on.data = true;
    node_->serveOnCallback(on);
  }

  // Velocity mode with joint 1 turning, then back to normal mode through the mode change while
  // its motor drifts at `drift` rad/s on its zero velocity command. The take-over holds it where
  // it is taken, it stays there for 5 s, and the next move starts from there.
  void leaveVelocityModeDrifting(double drift) {
    setMode(VELOCITYMODE);
    drive_motors_ = true;
    motors_[0]->setDrift(drift);
    jointVelocity({0.3, 0, 0, 0, 0, 0});
    step(10);
    setMode(NORMALMODE);
    ASSERT_TRUE(stepUntil([this] { return !interpolator_->isTakingOver(); }, 400));
    const double held = motors_[0]->position();
    step(1000);
    EXPECT_NEAR(motors_[0]->position(), held, 1e-9) << "left drifting on a zero velocity";
    markBaseline();
    log_->clear();
    moveAndWait(joints(0.0));
    EXPECT_FALSE(log_->contains(kClipped));
    EXPECT_NEAR(actualJoints()[0], 0.0, 0.01);
  }

  // The simulator link on, with a simulator that stands at `at`; its targets are kept.
  std::shared_ptr<SimulatorTargets> linkStillSimulator(const std::vector<double>& at) {
    auto sim = std::make_shared<SimulatorTargets>();
    interpolator_->status_publisher_ = sim;
    interpolator_->addPublishTopic(StatusItem::ISAACSIM_JOINT_CMD, SimulatorTargets::kTopic);
    std_msgs::msg::Bool on;
    on.data = true;
    node_->IsaacsimCallback(on);
    step();
    EXPECT_EQ(interpolator_->setIsaacsimJointState(at, joints(0.0), joints(0.0)), 0);
    step(2);
    return sim;
  }

  std::vector<std::vector<double>> writes_;
  std::vector<std::vector<double>> cycles_;
  std::vector<std::vector<double>> speeds_;  // per axis and cycle: the motor's velocity
  std::vector<double> farthest_;              // per axis: the largest |position| seen
  std::vector<bool> loop_busy_;  // per cycle: the loop ran a command in it or in the one before
  bool was_running_ = false;
  bool drive_motors_ = false;
  // Axes whose motor missed writes: they halt where their last target reached them.
  std::vector<std::size_t> halted_axes_;
};

TEST_P(MotorTargets, SmoothAndAsTheScenarioWants) {
  GetParam().play(*this);
  expectSmoothTargets();
}

const Row kRows[] = {
    // The move waits for the enable ahead of it (its start is known only then); a stop that
    // comes meanwhile, with the motors still off, refuses it once the wait is over.
    {"StopWhileAMoveWaitsForTheMotorsToComeOnRefusesIt",
     [](MotorTargets& t) {
       t.disableMotors();
       t.queueEnable();
       t.schedule(0, [&t] { t.stop(); });
       t.moveTo(t.joints(0.3));
       EXPECT_EQ(StatusLogger::instance()->statusMessage(),
                 "ROBOTSTATUS()>=RobotStatus::ERROR, movj erro!\n");
       ASSERT_TRUE(t.stepUntil([&t] { return t.queueIdle() && t.interpolator_->getEnableFlag(); }));
       t.step(100);
       EXPECT_TRUE(t.sentNoMotion());
       EXPECT_DOUBLE_EQ(t.actualJoints()[0], 0.0);
     }},
    {"EmergencyStopWhileAMoveWaitsForTheMotorsToComeOnRefusesIt",
     [](MotorTargets& t) {
       t.disableMotors();
       t.queueEnable();
       t.schedule(0, [&t] {
         t.emergencyStop(true);
         t.emergencyStop(false);  // over before the motors are on
       });
       t.moveTo(t.joints(0.3));
       ASSERT_TRUE(t.stepUntil([&t] { return t.queueIdle() && t.interpolator_->getEnableFlag(); }));
       t.step(100);
       EXPECT_TRUE(t.sentNoMotion());
       EXPECT_DOUBLE_EQ(t.actualJoints()[0], 0.0);
     }},
    {"MoveQueuedUnderTheEmergencyStopFailsUnsent",
     [](MotorTargets& t) {
       t.emergencyStop(true);
       t.step(2);  // the stop it requested is long done
       // As a handler that waited for the queue would push it.
       ASSERT_EQ(t.node_->computeTrajCmd(t.joints(0.3), false, 1.0, 1.0, t.node_->noteStops()), 0);
       t.step(100);
       EXPECT_TRUE(t.queueIdle());
       EXPECT_TRUE(t.sentNoMotion());
       EXPECT_TRUE(t.log_->contains("Emergency stop mode, command rejected."));
     }},
    {"SendErrorMidMoveBrakesAndALaterStopMovesNothing",
     [](MotorTargets& t) {
       t.moveTo(t.joints(1.0));
       ASSERT_TRUE(t.stepUntil([&t] { return t.actualJoints()[0] >= 0.5; }));
       t.motors_[0]->failNextCalls(FakeMotor::Op::kSetPositionVelocity, 1, -1);
       ASSERT_TRUE(t.stepUntil([&t] { return t.queueIdle(); }, 200));
       const double at = t.actualJoints()[0];
       EXPECT_LT(at, 0.7);  // braked within 0.1 rad of 0.5 and a bit
       // A tool command, then a stop: nothing left to brake from.
       t.node_->ctrlIOCallback(t.i32({1, 1}));
       t.step(2);
       t.stop();
       t.step(100);
       EXPECT_NEAR(t.actualJoints()[0], at, 1e-9);
     }},
    {"ToolCommandRightBehindSetHomeHoldsTheHomedArm",
     [](MotorTargets& t) {
       t.moveAndWait(t.joints(0.7));
       t.node_->setHomeCallback(std_msgs::msg::String());
       t.node_->ctrlIOCallback(t.i32({1, 1}));
       t.step();  // homed: the motors read 0 where they read 0.7
       t.markBaseline();
       t.log_->clear();
       t.step(30);
       EXPECT_FALSE(t.log_->contains(kClipped));
       EXPECT_NEAR(t.lastTarget(0), 0.0, 1e-9);
     }},
    {"JoystickAfterJointSetHomeStartsFromTheHomedJoint",
     [](MotorTargets& t) {
       t.moveAndWait(t.joints(0.7));
       t.node_->jointSethomeCallback(t.i32({1, 0, 0, 0, 0}));
       t.markBaseline();  // joint 1 reads 0 where it read 0.7
       t.enterJoystick(true);
       t.joystick(0.5);
       t.step(2);
       EXPECT_NEAR(t.lastTarget(0), kJoystickStep / 2, 1e-9);
     }},
    {"JoystickAfterVelocityModeStartsWhereTheArmIs",
     [](MotorTargets& t) {
       t.setMode(VELOCITYMODE);
       t.jointVelocity({0.3, 0, 0, 0, 0, 0});
       t.step(5);
       t.motors_[0]->setPosition(0.5);  // where the velocity took it
       t.step(2);
       t.jointVelocity({-0.3, 0, 0, 0, 0, 0});
       t.step(2);
       t.markBaseline();
       t.enterJoystick(true);
       t.step();  // the loop takes the arm from velocity mode, with a hold where it reads
       t.joystick(0.5);
       t.step(2);
       EXPECT_NEAR(t.lastTarget(0), 0.5 + kJoystickStep / 2, 1e-9);
     }},
    {"JoystickModeEntryTakesTheToolPoseAfresh",
     [](MotorTargets& t) {
       t.moveAndWait(kArm);
       t.enterJoystick(false);
       t.joystick(0.2);
       ASSERT_TRUE(t.log_->contains("The ref joint angle is"));
       t.step(2);
       t.setMode(NORMALMODE);
       std::vector<double> turned = kArm;
       turned[0] += 0.1;
       t.moveAndWait(turned);
       t.log_->clear();
       t.setMode(TELEOPERATORJOYSTICKMODE);  // the space stays Cartesian
       t.joystick(0.2);
       ASSERT_TRUE(t.log_->contains("The ref joint angle is"));
       t.step(2);
       EXPECT_FALSE(t.log_->contains(kClipped));
       EXPECT_NEAR(t.lastTarget(0), turned[0], 0.003);
     }},
    {"JoystickBurstMovesOneStepPerCycle",
     [](MotorTargets& t) {
       t.enterJoystick(true);
       t.log_->clear();
       for (int sample = 0; sample < 10; ++sample) t.joystick(1.0);  // a full topic queue
       t.step();
       EXPECT_NEAR(t.lastTarget(0), kJoystickStep, 1e-9);
       EXPECT_NEAR(t.interpolator_->getCurrentReferenceJoint().pos[0], kJoystickStep, 1e-9);
       EXPECT_EQ(t.log_->count(kClipped), 1);
       t.joystick(1.0);
       t.step();
       EXPECT_NEAR(t.lastTarget(0), 2 * kJoystickStep, 1e-9);
     }},
    {"OutageAfterAStopLeavesTheStopToItsRecover",
     [](MotorTargets& t) {
       t.stop();
       t.step(2);
       t.motors_[0]->failNextCalls(FakeMotor::Op::kGetPosition, 1, -1);
       t.step(20);  // offline, back, recovered
       EXPECT_EQ(ROBOTSTATUS(), RobotStatus::ERROR);
       EXPECT_TRUE(t.interpolator_->getStopMoveFlag());
       EXPECT_FALSE(t.interpolator_->getMotorDownline());
       t.moveTo(t.joints(0.3));
       t.step(100);
       EXPECT_TRUE(t.sentNoMotion());
       t.node_->recoverCallback(std_msgs::msg::Bool());
       ASSERT_LT(ROBOTSTATUS(), RobotStatus::ERROR);
       t.moveAndWait(t.joints(0.3));
       EXPECT_NEAR(t.actualJoints()[0], 0.3, 0.01);
     }},
    {"OutageInVelocityModeStopsEveryMotorThatAnswers",
     [](MotorTargets& t) {
       t.setMode(VELOCITYMODE);
       t.jointVelocity(std::vector<double>(6, 0.3));
       t.step(2);
       t.motors_[1]->failNextCalls(FakeMotor::Op::kGetPosition, 1, -1);
       t.motors_[1]->failNextCalls(FakeMotor::Op::kSetVelocity, 1, -1);  // misses the stop
       t.step();
       ASSERT_TRUE(t.interpolator_->getMotorDownline());
       for (std::size_t axis = 0; axis < t.motors_.size(); ++axis) {
         EXPECT_EQ(t.motors_[axis]->velocity(), axis == 1 ? 0.3 : 0.0) << "axis " << axis + 1;
       }
       t.step(10);  // recovered
       ASSERT_FALSE(t.interpolator_->getMotorDownline());
       for (const auto& motor : t.motors_) EXPECT_EQ(motor->velocity(), 0.0);
       EXPECT_TRUE(t.interpolator_->isReferenceAtRest());
     }},
    // A stop and an idle cycle between a queued move's checks and its push: the loop refuses
    // the move, whose stop count is older than the stop.
    {"StopBetweenAQueuedMovesCheckAndItsPushFailsIt",
     [](MotorTargets& t) {
       t.stopWhenLogged("TrapezoidPlannerInput");
       t.moveTo(t.joints(0.3));
       ASSERT_TRUE(LogHook::attach()->fired());
       t.step(100);
       EXPECT_TRUE(t.queueIdle());
       EXPECT_TRUE(t.sentNoMotion());
       EXPECT_TRUE(t.log_->contains("A stop came after the cmd was checked, command rejected."));
       EXPECT_EQ(ROBOTSTATUS(), RobotStatus::ERROR);
     }},
    {"StopBetweenAPoseMovesCheckAndItsPushFailsIt",
     [](MotorTargets& t) {
       t.moveAndWait(kArm);
       t.markBaseline();
       std::vector<double> target = kArm;
       target[0] += 0.1;
       t.stopWhenLogged("TrapezoidPlannerInput");
       t.moveToPoseOf(target);
       ASSERT_TRUE(LogHook::attach()->fired());
       t.step(100);
       EXPECT_TRUE(t.queueIdle());
       EXPECT_TRUE(t.sentNoMotion());
       EXPECT_TRUE(t.log_->contains("A stop came after the cmd was checked, command rejected."));
     }},
    {"StopBetweenAVelocityChecksAndItsWriteRefusesIt",
     [](MotorTargets& t) {
       t.setMode(VELOCITYMODE);
       const StopMark stops = t.node_->noteStops();  // as the handler notes it
       t.stop();
       t.step();
       EXPECT_EQ(t.interpolator_->setJointVelocityCmd(std::vector<double>(6, 0.3), stops), -3);
       for (const auto& motor : t.motors_) EXPECT_EQ(motor->velocity(), 0.0);
     }},
    // Judged by arrival: requests that arrived before a stop and run after it (and after a
    // recover that arrived after the stop) are refused, however long they waited.
    {"VelocityThatArrivedBeforeAStopIsRefusedAfterALaterRecover",
     [](MotorTargets& t) {
       t.setMode(VELOCITYMODE);
       const std::int64_t stop_arrival = arrivalClockNowNs();
       {
         RequestArrival::Scope arrived(stop_arrival);
         t.stop();
       }
       t.step();
       {
         RequestArrival::Scope arrived(stop_arrival + 1000);
         t.recover();
       }
       ASSERT_LT(ROBOTSTATUS(), RobotStatus::ERROR);
       RequestArrival::Scope arrived(stop_arrival - 1000);
       t.jointVelocity(std::vector<double>(6, 0.3));
       for (const auto& motor : t.motors_) EXPECT_EQ(motor->velocity(), 0.0);
       EXPECT_TRUE(t.log_->contains("A stop came after the cmd was checked, command rejected."));
     }},
    {"MovesThatArrivedBeforeAStopAreRefusedAfterALaterRecover",
     [](MotorTargets& t) {
       const std::int64_t stop_arrival = arrivalClockNowNs();
       {
         RequestArrival::Scope arrived(stop_arrival);
         t.stop();
       }
       t.step();
       {
         RequestArrival::Scope arrived(stop_arrival + 1000);
         t.recover();
       }
       ASSERT_LT(ROBOTSTATUS(), RobotStatus::ERROR);
       RequestArrival::Scope arrived(stop_arrival - 1000);
       auto request = std::make_shared<quillrun_protocol::srv::OneObjectiveJoint::Request>();
       auto response = std::make_shared<quillrun_protocol::srv::OneObjectiveJoint::Response>();
       request->data = t.joints(0.3);
       request->data_size = 6;
       request->velocity_scale = 1.0;
       request->acceleration_scale = 1.0;
       t.node_->OneObjectiveJointCmdSrvCallback(request, response);
       EXPECT_EQ(response->result, -1);
       t.moveTo(t.joints(0.3));
       t.step(100);
       EXPECT_TRUE(t.queueIdle());
       EXPECT_TRUE(t.sentNoMotion());
       EXPECT_TRUE(t.log_->contains("A stop came after the cmd was checked, command rejected."));
     }},
    // The stop latch outlives an outage: the outage's recovery clears only its own.
    {"StopDuringAnOutageSurvivesItsRecovery",
     [](MotorTargets& t) {
       t.outage(3);
       t.step();
       ASSERT_TRUE(t.interpolator_->getMotorDownline());
       t.stop();
       t.step(20);  // back and recovered
       ASSERT_FALSE(t.interpolator_->getMotorDownline());
       EXPECT_EQ(ROBOTSTATUS(), RobotStatus::ERROR);
       EXPECT_TRUE(StatusLogger::instance()->isErrorLatched(ErrorCause::kStopRequest));
       t.moveTo(t.joints(0.3));
       t.step(100);
       EXPECT_TRUE(t.sentNoMotion());
       t.recover();
       ASSERT_LT(ROBOTSTATUS(), RobotStatus::ERROR);
       t.moveAndWait(t.joints(0.3));
       EXPECT_NEAR(t.actualJoints()[0], 0.3, 0.01);
     }},
    {"StopBeforeTheOutageRecoverySurvivesIt",
     [](MotorTargets& t) {
       t.outage(1);
       t.step(3);  // answering again, not yet recovered
       ASSERT_TRUE(t.interpolator_->getMotorDownline());
       t.stop();
       t.step(20);
       ASSERT_FALSE(t.interpolator_->getMotorDownline());
       EXPECT_EQ(ROBOTSTATUS(), RobotStatus::ERROR);
       EXPECT_TRUE(t.interpolator_->getStopMoveFlag());
       t.moveTo(t.joints(0.3));
       t.step(100);
       EXPECT_TRUE(t.sentNoMotion());
     }},
    // A recover right after the outage ends waits for the outage's own recovery, which still
    // stops the motor that missed the outage's zero velocity.
    {"RecoverRightAfterAnOutageStillStopsTheVelocityMotor",
     [](MotorTargets& t) {
       t.setMode(VELOCITYMODE);
       t.jointVelocity({0.5, 0, 0, 0, 0, 0});
       t.step(2);
       t.outage(1);
       t.motors_[0]->failNextCalls(FakeMotor::Op::kSetVelocity, 4, -1);  // misses every stop until now
       t.step(3);  // back for two cycles
       ASSERT_EQ(t.motors_[0]->velocity(), 0.5);
       t.recover();
       EXPECT_LT(ROBOTSTATUS(), RobotStatus::ERROR);
       t.step();
       EXPECT_FALSE(t.interpolator_->getMotorDownline());
       EXPECT_EQ(t.motors_[0]->velocity(), 0.0);
       EXPECT_TRUE(t.interpolator_->isReferenceAtRest());
     }},
    // A blocking move sent while another runs is planned once that one has ended: from where its
    // failure left the arm, not from its goal.
    {"BlockingMoveBehindAFailedMoveStartsWhereTheArmStopped",
     [](MotorTargets& t) {
       t.moveTo(t.joints(1.0));
       ASSERT_TRUE(t.stepUntil([&t] { return t.actualJoints()[0] >= 0.3; }));
       t.schedule(5, [&t] {
         t.motors_[0]->failNextCalls(FakeMotor::Op::kSetPositionVelocity, 1, -1);
       });
       t.node_->movjCallback(t.f64(t.withTail(t.joints(0.2), {1.0, 1.0, 1.0})));
       EXPECT_FALSE(t.log_->contains("block cmd FAILED!"));
       EXPECT_LT(ROBOTSTATUS(), RobotStatus::ERROR);
       for (double q : t.actualJoints()) EXPECT_NEAR(q, 0.2, 0.01);
     }},
    // Homing moves where the arm reads: a move sent behind it waits for it and starts from the
    // homed joints.
    {"MoveBehindSetHomeStartsFromTheHomedArm",
     [](MotorTargets& t) {
       t.moveAndWait(t.joints(0.7));
       t.node_->setHomeCallback(std_msgs::msg::String());
       t.moveTo(t.joints(0.2));
       t.markBaseline();  // homed: the motors read 0 where they read 0.7
       t.log_->clear();
       ASSERT_TRUE(t.stepUntil([&t] { return t.queueIdle(); }));
       EXPECT_FALSE(t.log_->contains("planned velocity"));
       EXPECT_FALSE(t.log_->contains(kClipped));
       for (double q : t.actualJoints()) EXPECT_NEAR(q, 0.2, 0.01);
     }},
    {"JoystickAfterADirectEnableStartsWhereTheArmIs",
     [](MotorTargets& t) {
       t.motors_[0]->setEnabled(false);
       t.step(2);
       t.motors_[0]->setPosition(0.5);  // pushed by hand
       t.step(2);
       t.markBaseline();
       t.node_->jointEnableCallback(t.i32({1, 0, 0, 0, 0, 1}));
       ASSERT_TRUE(t.interpolator_->getEnableFlag());
       t.enterJoystick(true);
       t.joystick(0.5);
       t.step(2);
       EXPECT_NEAR(t.lastTarget(0), 0.5 + kJoystickStep / 2, 1e-9);
     }},
    {"JoystickHeldAgainstALimitLeavesTheNextMoveItsStart",
     [](MotorTargets& t) {
       t.moveAndWait({3.05, 0, 0, 0, 0, 0});
       t.enterJoystick(true);
       for (int sample = 0; sample < 30; ++sample) {  // pushes on past the limit
         t.joystick(1.0);
         t.step();
       }
       EXPECT_DOUBLE_EQ(t.lastTarget(0), kLimit);
       EXPECT_DOUBLE_EQ(t.interpolator_->getWrittenJoints()[0], kLimit);
       EXPECT_DOUBLE_EQ(t.interpolator_->getCurrentReferenceJoint().pos[0], kLimit);
       t.setMode(NORMALMODE);
       t.log_->clear();
       t.moveAndWait(t.joints(0.0));
       EXPECT_FALSE(t.log_->contains(kStepTooFast));
       EXPECT_NEAR(t.actualJoints()[0], 0.0, 0.01);
     }},
    {"MoveBeyondALimitEndsThereAndTheNextMoveRuns",
     [](MotorTargets& t) {
       t.moveAndWait({3.3, 0, 0, 0, 0, 0});
       EXPECT_TRUE(t.log_->contains("The axis 1 target 3.3 is beyond its limits"));
       EXPECT_NEAR(t.actualJoints()[0], kLimit, 1e-3);  // within the arrival threshold
       EXPECT_LE(t.farthest_[0], kLimit);
       t.log_->clear();
       t.moveAndWait(t.joints(0.0));
       EXPECT_FALSE(t.log_->contains(kStepTooFast));
       EXPECT_NEAR(t.actualJoints()[0], 0.0, 0.01);
     }},
    {"VelocityModeBringsEachJointToRestAtItsLimit",
     [](MotorTargets& t) {
       t.moveAndWait({2.9, -2.9, 0, 0, 0, 0});
       t.setMode(VELOCITYMODE);
       t.drive_motors_ = true;
       t.jointVelocity({1.0, -1.0, 0, 0, 0, 0});
       t.step(20);  // 0.1 rad from the limits at full speed: braking starts about here
       t.log_->clear();
       t.jointVelocity({0.5, -0.5, 0, 0, 0, 0});  // more, in the middle of it: past the maximum
       EXPECT_TRUE(t.log_->contains("beyond its max_joint_vel"));
       const std::size_t braking = t.recordedCycles();
       t.step(100);
       EXPECT_LE(t.farthest_[0], kLimit + 1e-9);
       EXPECT_LE(t.farthest_[1], kLimit + 1e-9);
       EXPECT_NEAR(t.motors_[0]->position(), kLimit, 1e-6);
       EXPECT_NEAR(t.motors_[1]->position(), -kLimit, 1e-6);
       EXPECT_EQ(t.motors_[0]->velocity(), 0.0);
       t.expectVelocityFallsGently(0, braking);
       t.expectVelocityFallsGently(1, braking);

       t.jointVelocity({-1.5, 1.5, 0, 0, 0, 0});  // back inside: followed
       t.step(10);
       EXPECT_DOUBLE_EQ(t.motors_[0]->velocity(), -0.5);
       EXPECT_NEAR(t.motors_[0]->position(), kLimit - 0.025, 1e-6);
       t.jointVelocity({0.5, -0.5, 0, 0, 0, 0});  // at rest again
       t.step(2);
       t.drive_motors_ = false;
       const double at = t.motors_[0]->position();
       t.markBaseline();
       t.enterJoystick(true);
       t.step();  // the loop takes the arm from velocity mode
       t.joystick(0.5);
       t.step(2);
       EXPECT_NEAR(t.lastTarget(0), at + kJoystickStep / 2, 1e-9);
     }},
    {"SendFailingOnOneAxisLeavesTheOthersBraking",
     [](MotorTargets& t) {
       t.moveFullSpeed();
       t.log_->clear();
       t.halted_axes_ = {0};
       const std::size_t failed = t.recordedCycles();
       const std::size_t written = t.writes_[1].size();
       t.motors_[0]->setError(FakeMotor::Op::kSetPositionVelocity, -1);
       ASSERT_TRUE(t.stepUntil([&t] { return t.queueIdle(); }, 200));
       t.motors_[0]->setError(FakeMotor::Op::kSetPositionVelocity, 0);
       EXPECT_EQ(t.log_->count(kBraking), 41);  // 1 rad/s at 5 rad/s²
       // Every braking cycle wrote axes 2 to 6, which rest only once the braking ends.
       EXPECT_GE(t.writes_[1].size() - written, 41u);
       EXPECT_GE(t.actualJoints()[1], t.actualJoints()[0] + 0.09);
       t.expectNoSpeedUpFrom(failed);
     }},
    {"ShortSendGlitchDrivesNoAxisOnAgain",
     [](MotorTargets& t) {
       t.moveFullSpeed();
       t.halted_axes_ = {0};
       const std::size_t failed = t.recordedCycles();
       t.motors_[0]->failNextCalls(FakeMotor::Op::kSetPositionVelocity, 4, -1);
       ASSERT_TRUE(t.stepUntil([&t] { return t.queueIdle(); }, 200));
       t.expectNoSpeedUpFrom(failed);
     }},
    {"MotorSwitchingItselfOffLeavesTheOthersBraking",
     [](MotorTargets& t) {
       t.moveFullSpeed();
       t.log_->clear();
       t.motors_[2]->setEnabled(false);
       t.motors_[2]->setFollowCommands(false);  // off: it drives nothing
       t.halted_axes_ = {2};
       t.step();
       EXPECT_EQ(t.statusMessage(), "enable is OFF, the trajectory can not be executed!\n");
       t.step(10);
       t.stop();  // in the middle of the braking: refused, the braking goes on
       ASSERT_TRUE(t.stepUntil([&t] { return t.queueIdle(); }, 200));
       EXPECT_EQ(t.log_->count(kBraking), 41);
       EXPECT_GT(t.actualJoints()[0], t.actualJoints()[2] + 0.09);
     }},
    {"TrajectoryAtTheTimeLimitBrakes",
     [](MotorTargets& t) {
       auto* cmd = new AllAxisesJointPlanCmd(t.robot_);
       std::vector<TrajectoryInterface*> planners;
       for (int axis = 0; axis < 6; ++axis) planners.push_back(new LateRamp());
       cmd->setTrajInterfacePtrs(planners);
       ASSERT_TRUE(t.interpolator_->pushCmdIntoQueue(cmd));
       ASSERT_TRUE(t.stepUntil([&t] { return t.log_->contains(kBraking); }, 41000));
       EXPECT_NEAR(t.actualJoints()[0], 0.1875, 0.003);  // moving at 0.5 rad/s
       EXPECT_EQ(t.statusMessage(), "time is over 20s or collision!\n");
       t.step(3);
       t.node_->recoverCallback(std_msgs::msg::Bool());  // waits for the braking to end
       EXPECT_TRUE(t.queueIdle());
       EXPECT_TRUE(t.interpolator_->isReferenceAtRest());
       EXPECT_TRUE(t.log_->contains("Stop finish!!!"));
     }},
    {"SimulatorLinkSwitchedOnMidBrakingStepsNoAxisBack",
     [](MotorTargets& t) {
       t.moveFullSpeed();
       t.stop();
       t.step(5);
       const std::size_t braking = t.recordedCycles();
       // No simulator state has come yet: the actual joints are the last the motors read.
       t.interpolator_->setIsaacsimEnable(true);
       ASSERT_TRUE(t.stepUntil([&t] { return t.queueIdle(); }, 200));
       EXPECT_GE(t.recordedCycles() - braking, 30u);  // 41 periods in all, 5 before the switch
       const std::vector<double>& c = t.cycles_[0];
       for (std::size_t k = braking; k < c.size(); ++k) ASSERT_GE(c[k], c[k - 1]) << "cycle " << k;
       t.expectNoSpeedUpFrom(braking);
       t.interpolator_->setIsaacsimEnable(false);
     }},
    {"StopAfterAnOutageDroppedAMoveMovesNothing",
     [](MotorTargets& t) {
       t.moveFullSpeed();
       t.halted_axes_ = {0, 1, 2, 3, 4, 5};  // offline motors take no targets: the arm halts
       t.motors_[1]->failNextCalls(FakeMotor::Op::kGetPosition, 1, -1);
       t.step(3);  // the move is dropped at speed; the motors answer again
       const std::size_t dropped = t.recordedCycles();
       const double at = t.actualJoints()[0];
       auto* io = new SetIoCmd(t.robot_);
       io->setIoStatusFlag(1, 1);
       ASSERT_TRUE(t.interpolator_->pushCmdIntoQueue(io));
       t.stop();  // the loop meets it running the tool command
       t.step(60);
       EXPECT_DOUBLE_EQ(t.actualJoints()[0], at);
       t.expectNoSpeedUpFrom(dropped);
     }},
    // Axis 1 turns at 0.5 rad/s and its writes fail across the change to joystick mode: the
    // change waits until it has taken its stop and rests, and the first sample starts there.
    {"JoystickAfterAVelocityStopMissedAcrossAModeChangeStartsWhereTheMotorRests",
     [](MotorTargets& t) {
       t.setMode(VELOCITYMODE);
       t.drive_motors_ = true;
       t.jointVelocity({0.5, 0, 0, 0, 0, 0});
       t.step(10);
       t.motors_[0]->setError(FakeMotor::Op::kSetVelocity, -1);
       t.schedule(30, [&t] { t.motors_[0]->setError(FakeMotor::Op::kSetVelocity, 0); });
       t.enterJoystick(true);
       EXPECT_EQ(t.motors_[0]->velocity(), 0.0);
       t.step(5);
       const double rest = t.motors_[0]->position();
       EXPECT_GT(rest, 0.09);  // it turned on while its stop failed
       t.markBaseline();
       t.joystick(0.5);
       t.step(2);
       EXPECT_NEAR(t.lastTarget(0), rest + kJoystickStep / 2, 1e-9);
     }},
    // A mode change that did not wait for it: the motor that owes its stop is taken from the arm
    // only once it has taken the stop and rests; position commands meanwhile are refused.
    {"MotorOwingItsStopIsTakenFromTheArmOnlyAtRest",
     [](MotorTargets& t) {
       t.setMode(VELOCITYMODE);
       t.drive_motors_ = true;
       t.jointVelocity({0.5, 0, 0, 0, 0, 0});
       t.step(10);
       t.motors_[0]->setError(FakeMotor::Op::kSetVelocity, -1);
       t.jointVelocity({-0.5, 0, 0, 0, 0, 0});  // the stop it misses
       ASSERT_EQ(t.robot_->setWorkMode(TELEOPERATORJOYSTICKMODE), 0);
       std_msgs::msg::Bool joint_space;
       joint_space.data = true;
       t.node_->TeleopSpaceExchangeCallback(joint_space);
       t.step(3);
       t.log_->clear();
       t.joystick(0.5);
       EXPECT_TRUE(t.log_->contains("The axis 1 still turns or owes its stop"));
       t.motors_[0]->setError(FakeMotor::Op::kSetVelocity, 0);
       t.step(20);
       const double rest = t.motors_[0]->position();
       EXPECT_GT(rest, 0.03);
       t.markBaseline();
       t.joystick(0.5);
       t.step(2);
       EXPECT_NEAR(t.lastTarget(0), rest + kJoystickStep / 2, 1e-9);
       // A move planned from the record follows the motor's rest too.
       t.setMode(NORMALMODE);
       t.log_->clear();
       t.moveAndWait(t.joints(0.0));
       EXPECT_FALSE(t.log_->contains(kStepTooFast));
     }},
    // A take-over's time limit holds in velocity mode too: a creeping motor is taken after it,
    // and the mode change goes through.
    {"MotorCreepingAboveTheRestSpeedIsTakenAndHeldWhenVelocityModeEnds",
     [](MotorTargets& t) { t.leaveVelocityModeDrifting(0.08); }},
    {"MotorDriftingBelowTheRestSpeedIsHeldWhenVelocityModeEnds",
     [](MotorTargets& t) { t.leaveVelocityModeDrifting(0.04); }},
    // Velocity mode left straight away while joint 1 creeps on its zero velocity: a blocking
    // move waits for its take-over, then runs from where it is held.
    {"BlockingMoveWaitsForAPendingTakeOver",
     [](MotorTargets& t) {
       t.setMode(VELOCITYMODE);
       t.drive_motors_ = true;
       t.motors_[0]->setDrift(0.08);
       t.jointVelocity({0.3, 0, 0, 0, 0, 0});
       t.step(10);
       t.jointVelocity({-0.3, 0, 0, 0, 0, 0});
       ASSERT_EQ(t.robot_->setWorkMode(NORMALMODE), 0);
       t.log_->clear();
       EXPECT_EQ(t.node_->computeTrajCmd(t.joints(0.3), true, 1.0, 1.0, t.node_->noteStops()), 0);
       EXPECT_LT(ROBOTSTATUS(), RobotStatus::ERROR);
       EXPECT_FALSE(t.log_->contains("command rejected"));
       EXPECT_FALSE(t.log_->contains(kClipped));  // planned from where the motor is held
       EXPECT_NEAR(t.actualJoints()[0], 0.3, 0.01);
       t.markBaseline();  // the hold went where velocity had turned the motor: no step to judge
     }},
    // A simulator that stands still gives the actual joints: each motor is still guarded by,
    // and taken from, its own position.
    {"VelocityModeWithAStillSimulatorKeepsTheMotorsInsideTheirLimits",
     [](MotorTargets& t) {
       t.moveAndWait({2.9, 0, 0, 0, 0, 0});
       t.linkStillSimulator(t.joints(0.0));
       t.setMode(VELOCITYMODE);
       t.drive_motors_ = true;
       t.jointVelocity({1.0, 0, 0, 0, 0, 0});
       t.step(100);
       EXPECT_LE(t.farthest_[0], kLimit + 1e-9);
       EXPECT_NEAR(t.motors_[0]->position(), kLimit, 1e-6);
       t.drive_motors_ = false;
       t.setMode(NORMALMODE);
       t.markBaseline();
       EXPECT_NEAR(t.interpolator_->getWrittenJoints()[0], t.motors_[0]->position(), 1e-9);
       t.log_->clear();
       t.moveAndWait(t.joints(0.0));
       EXPECT_FALSE(t.log_->contains(kStepTooFast));
       EXPECT_NEAR(t.motors_[0]->position(), 0.0, 1e-9);
     }},
    {"JointTargetsForTheSimulatorAreClampedAndClipped",
     [](MotorTargets& t) {
       auto sim = t.linkStillSimulator({3.05, 0, 0, 0, 0, 0});
       t.enterJoystick(true);
       t.step(2);
       sim->take();
       ASSERT_EQ(t.interpolator_->setJointPositionCmd({10.0, 0, 0, 0, 0, 0}), 0);
       for (int sample = 0; sample < 20; ++sample) {
         t.joystick(1.0);
         t.step();
       }
       const auto targets = sim->take();
       ASSERT_EQ(targets.size(), 21u);
       double last = 3.05;
       for (const auto& q : targets) {
         ASSERT_LE(q[0], kLimit);
         ASSERT_LE(std::fabs(q[0] - last), kMaxStep * (1.0 + 1e-9)) << q[0] << " after " << last;
         last = q[0];
       }
       EXPECT_DOUBLE_EQ(last, kLimit);
       EXPECT_TRUE(t.sentNoMotion());  // the motors get none of them
     }},
};

INSTANTIATE_TEST_SUITE_P(Rows, MotorTargets, ::testing::ValuesIn(kRows),
                         ScenarioName());

}  // namespace
