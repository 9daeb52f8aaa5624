// The write stage on the six-axis sample arm (limits ±3.1 rad, max_joint_vel 1 rad/s,
// emergency_stop_acc 5 rad/s²) with scripted motors: what each motor is sent and what is recorded.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "fake_motor.h"
#include "joint_write_stage.h"
#include "zentarc.h"

namespace {

constexpr double kPeriod = 0.005;
constexpr double kLimit = 3.1;
constexpr double kStopAcc = 5.0;

class WriteStage : public ::testing::Test {
 protected:
  void SetUp() override {
    robot_ = std::make_shared<Zentarc>(std::string(ARM_CONFIG_DIR) + "/tervane_6axis.yaml");
    for (AxisPara& axis : robot_->getRobotPara().axis_paras) {
      auto motor = std::make_shared<FakeMotor>(0.0, true);
      motors_.push_back(motor);
      axis.motor = motor;
    }
    stage_ = std::make_unique<JointWriteStage>(robot_, kPeriod);
  }

  std::shared_ptr<Robot> robot_;
  std::vector<std::shared_ptr<FakeMotor>> motors_;
  std::unique_ptr<JointWriteStage> stage_;
};

TEST_F(WriteStage, ClampsThenClipsAgainstWhatWasWritten) {
  stage_->takeFromArm({3.098, 0, 0, 0, 0, 0});
  std::vector<double> targets = {3.3, 0.2, 0, 0, 0, 0};
  ASSERT_EQ(stage_->writePositions(targets), 0);
  // Clamped to 3.1 first, which is within one step of 3.098; axis 2 is clipped to one step.
  EXPECT_DOUBLE_EQ(motors_[0]->position(), kLimit);
  EXPECT_DOUBLE_EQ(stage_->written()[0], kLimit);
  EXPECT_NEAR(stage_->written()[1], 0.005, 1e-9);
  EXPECT_EQ(targets, stage_->written());
}

TEST_F(WriteStage, EveryMotorIsWrittenAndEachRecordsWhatItTook) {
  stage_->takeFromArm(std::vector<double>(6, 0.0));
  motors_[1]->setError(FakeMotor::Op::kSetPositionVelocity, 7);
  std::vector<double> targets(6, 0.004);
  EXPECT_EQ(stage_->writePositionVelocity(targets, std::vector<double>(6, 0.8)), 7);
  for (std::size_t axis = 0; axis < motors_.size(); ++axis) {
    EXPECT_EQ(motors_[axis]->callCount(FakeMotor::Op::kSetPositionVelocity), 1) << axis;
    EXPECT_DOUBLE_EQ(stage_->written()[axis], axis == 1 ? 0.0 : 0.004) << axis;
    EXPECT_EQ(stage_->missedLastWrite(axis), axis == 1) << axis;
  }
}

TEST_F(WriteStage, ANonFiniteTargetIsRefusedWhole) {
  stage_->takeFromArm(std::vector<double>(6, 0.0));
  std::vector<double> targets(6, 0.001);
  targets[3] = std::nan("");
  EXPECT_EQ(stage_->writePositions(targets), -1);
  for (const auto& motor : motors_) EXPECT_EQ(motor->callCount(FakeMotor::Op::kSetPosition), 0);
  EXPECT_EQ(stage_->written(), std::vector<double>(6, 0.0));
}

// A joint driven by velocity toward a limit, the motor turning at what it is sent: from each
// start it comes to rest exactly at the limit, never past it, each velocity at most one period
// of emergency_stop_acc below the one before.
struct Approach {
  double start;
  double velocity;
};

class VelocityApproach : public WriteStage, public ::testing::WithParamInterface<Approach> {};

TEST_P(VelocityApproach, RestsAtTheLimitBrakingNoHarderThanAllowed) {
  const Approach a = GetParam();
  std::vector<double> positions(6, 0.0);
  positions[0] = a.start;
  std::vector<double> velocities(6, 0.0);
  velocities[0] = a.velocity;
  ASSERT_EQ(stage_->writeVelocities(velocities, positions), 0);
  double sent = motors_[0]->velocity();
  const double limit = a.velocity > 0 ? kLimit : -kLimit;
  for (int cycle = 0; cycle < 2000; ++cycle) {
    positions[0] += sent * kPeriod;
    ASSERT_LE(std::fabs(positions[0]), kLimit + 1e-12) << "cycle " << cycle;
    ASSERT_EQ(stage_->keepVelocitiesInsideLimits(positions), 0);
    const double now = motors_[0]->velocity();
    ASSERT_LE(std::fabs(sent) - std::fabs(now), kStopAcc * kPeriod * (1.0 + 1e-9))
        << "cycle " << cycle << ": " << sent << " then " << now;
    ASSERT_LE(std::fabs(now), std::fabs(sent));  // never faster
    sent = now;
  }
  EXPECT_NEAR(positions[0], limit, 1e-9);
  EXPECT_EQ(sent, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Starts, VelocityApproach,
                         ::testing::Values(Approach{0.0, 1.0}, Approach{2.95, 1.0},
                                           Approach{3.0999, 1.0}, Approach{3.09, 0.3},
                                           Approach{-2.9, -0.7}, Approach{-3.1, -0.5}));

TEST_F(WriteStage, AVelocityBackInsideIsFollowedAtOrBeyondTheLimit) {
  std::vector<double> positions(6, 0.0);
  positions[0] = kLimit + 0.1;  // pushed past it
  std::vector<double> velocities(6, 0.0);
  velocities[0] = 0.5;
  ASSERT_EQ(stage_->writeVelocities(velocities, positions), 0);
  EXPECT_EQ(motors_[0]->velocity(), 0.0);
  velocities[0] = -0.5;
  ASSERT_EQ(stage_->writeVelocities(velocities, positions), 0);
  EXPECT_EQ(motors_[0]->velocity(), -0.5);
}

// A take-over whose hold a motor misses is not done: that motor would stay on its velocity
// command. Positions wait, and the next try holds it at the reading it then takes.
TEST_F(WriteStage, AMissedTakeOverHoldIsWrittenAgainAtTheNewReading) {
  const std::vector<double> rest(6, 0.0);
  std::vector<double> joints = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  motors_[1]->failNextCalls(FakeMotor::Op::kSetPosition, 1, -1);
  stage_->takeFromArm(joints, rest, true);
  EXPECT_EQ(stage_->pendingAxis(), 1);
  EXPECT_DOUBLE_EQ(motors_[0]->position(), 0.1);
  std::vector<double> targets = joints;
  EXPECT_EQ(stage_->writePositions(targets), -1);
  EXPECT_EQ(motors_[1]->callCount(FakeMotor::Op::kSetPosition), 1);

  joints[1] = 0.21;  // it drifted meanwhile
  EXPECT_TRUE(stage_->takePendingAxis(1, joints, 0.0, true));
  EXPECT_EQ(stage_->pendingAxis(), -1);
  EXPECT_DOUBLE_EQ(motors_[1]->position(), 0.21);
  EXPECT_DOUBLE_EQ(stage_->written()[1], 0.21);
  targets = joints;
  EXPECT_EQ(stage_->writePositions(targets), 0);
}

}  // namespace
