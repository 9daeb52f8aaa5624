// Start state of a new motion while the loop is stepped: where the queue stands decides between
// the actual joints, one control period ahead of the reference, the queued goals, or a refusal.

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "command_node_fixture.h"

namespace {

enum class Expect {
  kActualAtRest,    // the actual joints, zero velocity
  kOneCycleAhead,   // reference position + reference velocity * 0.005, reference velocity
  kLastGoalAtRest,  // the newest queued move's goal, zero velocity
  kGoalReached,     // the single move's goal, (nearly) at rest
  kUnchanged,       // result -1, outputs as they were
};

struct StartStateCase {
  const char* name;
  int moves;             // joint moves queued, the m-th to 0.3 * m on every axis
  bool motor_cmd_last;   // a motor command queued after them
  int cycles_before;     // loop cycles before the queue is read
  bool finish_between;   // the loop runs the queue empty between the queue read and the rest
  int result;
  Expect expect;
};

void PrintTo(const StartStateCase& c, std::ostream* os) { *os << c.name; }

class NewMotionStartState : public CommandNodeFixture,
                            public ::testing::WithParamInterface<StartStateCase> {};

TEST_P(NewMotionStartState, FollowsTheQueue) {
  const StartStateCase& c = GetParam();
  enableMotors();
  for (int m = 1; m <= c.moves; ++m) {
    ASSERT_EQ(node_->computeTrajCmd(joints(0.3 * m), false, 0.5, 0.5, node_->noteStops()),
              RobotCmdRosTwoWrapper::kMoveOk);
  }
  if (c.motor_cmd_last) {
    std_msgs::msg::Bool on;
    on.data = true;
    node_->serveOnCallback(on);
  }
  step(c.cycles_before);

  const std::vector<double> sentinel_pos = {9.0, 9.0};
  const std::vector<double> sentinel_vel = {8.0};
  std::vector<double> pos = sentinel_pos;
  std::vector<double> vel = sentinel_vel;
  int result = 0;
  if (c.finish_between) {
    const std::size_t queued = interpolator_->getCmdQueueCount();
    const int last_type = interpolator_->getLastQueuedCmdType();
    ASSERT_TRUE(stepUntil([this] { return queueIdle(); }));
    result = node_->newMotionStartStateFor(queued, last_type, pos, vel);
  } else {
    result = node_->getNewMotionCmdStartJointState(pos, vel);
  }
  const JointData reference = interpolator_->getCurrentReferenceJoint();

  EXPECT_EQ(result, c.result);
  switch (c.expect) {
    case Expect::kUnchanged:
      EXPECT_EQ(pos, sentinel_pos);
      EXPECT_EQ(vel, sentinel_vel);
      return;
    case Expect::kActualAtRest:
      EXPECT_EQ(pos, actualJoints());
      EXPECT_EQ(vel, std::vector<double>(kAxes, 0.0));
      return;
    case Expect::kLastGoalAtRest:
      EXPECT_EQ(pos, joints(0.3 * c.moves));
      EXPECT_EQ(vel, std::vector<double>(kAxes, 0.0));
      return;
    case Expect::kOneCycleAhead:
      ASSERT_EQ(pos.size(), static_cast<std::size_t>(kAxes));
      ASSERT_EQ(vel.size(), static_cast<std::size_t>(kAxes));
      for (int i = 0; i < kAxes; ++i) {
        EXPECT_GT(reference.vel[i], 0.1);  // mid-move
        EXPECT_DOUBLE_EQ(vel[i], reference.vel[i]);
        EXPECT_DOUBLE_EQ(pos[i], reference.pos[i] + reference.vel[i] * 0.005);
      }
      return;
    case Expect::kGoalReached:
      ASSERT_EQ(pos.size(), static_cast<std::size_t>(kAxes));
      ASSERT_EQ(vel.size(), static_cast<std::size_t>(kAxes));
      for (int i = 0; i < kAxes; ++i) {
        EXPECT_NEAR(pos[i], 0.3, 1e-3);
        EXPECT_NEAR(vel[i], 0.0, 0.05);
      }
      return;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NewMotionStartState,
    ::testing::Values(
        StartStateCase{"EmptyQueue", 0, false, 0, false, 0, Expect::kActualAtRest},
        StartStateCase{"OnlyAMotorCommand", 0, true, 0, false, 0, Expect::kActualAtRest},
        StartStateCase{"OneMoveRunning", 1, false, 40, false, 0, Expect::kOneCycleAhead},
        StartStateCase{"MoveWaitingBehindTheRunningOne", 2, false, 40, false, -1,
                       Expect::kUnchanged},
        StartStateCase{"MotorCommandBehindAMove", 1, true, 40, false, 0,
                       Expect::kLastGoalAtRest},
        StartStateCase{"MoveEndsBetweenTheReads", 1, false, 40, true, 0, Expect::kGoalReached}),
    [](const ::testing::TestParamInfo<StartStateCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
