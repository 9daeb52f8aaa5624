/*
 * Drives the command node's joint moves through the fixture: the movj topic, the pose topic, the
 * OneObjectiveJoint service, and computeTrajCmd called directly. The fixture steps the control
 * loop in cycles and records log lines, the robot status and the command queue. Each test reads
 * back the planner's logged input line to see where a move was planned from and with which limits.
 * It reads the queue count to see what was accepted. A handler's waits are counted in loop cycles,
 * so times such as 5 s become cycle counts.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "arrival_clock.h"
#include "command_node_fixture.h"
#include "kinematics_interface.h"
#include "request_arrival.h"

namespace {

// Used both as a non-finite target and as a scale that must be replaced.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Sample arm: max_joint_vel 1.0 and max_joint_acc 2.0 on every axis.
constexpr double kMaxVel = 1.0;
constexpr double kMaxAcc = 2.0;

using JointMoves = CommandNodeFixture;

// Builds the exact line the planner logs: start, target, max velocity, acceleration, and the same
// acceleration negated, followed by a period.
std::string plannerInput(double q0, double q1, double vmax, double acc) {
  return fmt::format("TrapezoidPlannerInput:{},{},{},{},{}.", q0, q1, vmax, acc, -acc);
}

// One row of the movj topic table: the extra values, whether a command gets queued, the scales the
// planner must receive, and which replacement record the status must show.
struct TopicCase {
  const char* name;
  std::vector<double> tail;  // values after six targets of 0.2 (or the whole array when short)
  bool short_array;          // tail replaces the array
  bool queued;
  double velocity_scale;
  double acceleration_scale;
  bool velocity_record;
  bool acceleration_record;
};
// Test listings show the case by name.
void PrintTo(const TopicCase& c, std::ostream* os) { *os << c.name; }

class MovjTopic : public CommandNodeFixture, public ::testing::WithParamInterface<TopicCase> {};

// The accepted lengths in the table are seven, eight and nine values: six targets, then velocity
// scale, acceleration scale and block flag. Six or ten values queue nothing.
TEST_P(MovjTopic, LengthAndScalesDecideWhatIsQueued) {
  const TopicCase& c = GetParam();
  enableMotors();
  log_->clear();
  // A short row stands for the whole message; the others append their tail to six targets of 0.2.
  const std::vector<double> data = c.short_array ? c.tail : withTail(joints(0.2), c.tail);

  node_->movjCallback(f64(data));

  // Asserted so that an unqueued case stops before the planner and status checks.
  ASSERT_EQ(interpolator_->getCmdQueueCount(), c.queued ? 1u : 0u);
  if (!c.queued) return;
  EXPECT_TRUE(log_->contains(
      plannerInput(0.0, 0.2, c.velocity_scale * kMaxVel, c.acceleration_scale * kMaxAcc)));
  // When both scales are replaced, the status holds the acceleration record, so that record is
  // checked first.
  if (c.acceleration_record) {
    EXPECT_EQ(statusMessage(),
              "acceleration scale > 1.0 or < 0.0 error, we reset acceleration scale 0.5!\n");
  } else if (c.velocity_record) {
    EXPECT_EQ(statusMessage(), "velocity scale > 1.0 or < 0.0 error, we reset velocity scale 0.5!\n");
  }
  // A warning record never blocks the next request.
  EXPECT_LT(ROBOTSTATUS(), RobotStatus::ERROR);
}

// OneScale shows that a lone scale also sets the acceleration. A scale above 1, zero or NaN falls
// back to 0.5. A block flag of 0 queues without waiting.
INSTANTIATE_TEST_SUITE_P(
    Table, MovjTopic,
    ::testing::Values(
        TopicCase{"OneScale", {0.3}, false, true, 0.3, 0.3, false, false},
        TopicCase{"AccelerationZeroReplaced", {1.0, 0.0}, false, true, 1.0, 0.5, false, true},
        TopicCase{"BothOutOfRange", {2.0}, false, true, 0.5, 0.5, true, true},
        TopicCase{"NaNScaleReplaced", {kNaN, 0.4}, false, true, 0.5, 0.4, true, false},
        TopicCase{"BlockValueZeroOnlyQueues", {0.2, 0.4, 0.0}, false, true, 0.2, 0.4, false,
                  false},
        TopicCase{"SixValues", {0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, true, false, 0, 0, false, false},
        TopicCase{"TenValues", {0.5, 0.5, 1.0, 7.0}, false, false, 0, 0, false, false}),
    [](const ::testing::TestParamInfo<TopicCase>& info) { return info.param.name; });

// Six values carry no scale, so the length check fails and is recorded as WARN, not ERROR.
TEST_F(JointMoves, WrongLengthIsRecordedAsWarning) {
  enableMotors();
  node_->movjCallback(f64(joints(0.2)));
  EXPECT_EQ(statusMessage(), "MOVJ get data size is ERROR\n");
  EXPECT_EQ(ROBOTSTATUS(), RobotStatus::WARN);
}

// Both NaN and infinity are refused before anything reaches the queue.
TEST_F(JointMoves, NonFiniteTargetIsRefused) {
  enableMotors();
  std::vector<double> data = withTail(joints(0.2), {0.5});
  data[3] = kNaN;
  node_->movjCallback(f64(data));
  data[3] = std::numeric_limits<double>::infinity();
  node_->movjCallback(f64(data));
  EXPECT_TRUE(interpolator_->isCmdQueueEmpty());
}

// After three cycles the arm sits between 0 and 0.2, yet the second move is planned from 0.2, the
// end of the queued move.
TEST_F(JointMoves, SecondMoveStartsWhereTheQueuedOneEnds) {
  enableMotors();
  node_->movjCallback(f64(withTail(joints(0.2), {1.0})));
  step(3);  // the first move is running
  node_->movjCallback(f64(withTail(joints(-0.1), {1.0})));

  EXPECT_TRUE(log_->contains(plannerInput(0.2, -0.1, kMaxVel, kMaxAcc)));
  EXPECT_EQ(interpolator_->getCmdQueueCount(), 2u);

  ASSERT_TRUE(stepUntil([this] { return queueIdle(); }));
  for (double q : actualJoints()) EXPECT_NEAR(q, -0.1, 0.01);
}

// Without enableMotors, the fixture's enable command is still queued. The handler lets cycles run
// until it is gone, then plans from the arm's reading of 0.0. A count of 1 shows that only the
// move remains.
TEST_F(JointMoves, MoveBehindAMotorCommandWaitsForItAndStartsFromTheArm) {
  // The node's own enable command is still queued: where the arm reads once it has run is known
  // only then.
  log_->clear();
  node_->movjCallback(f64(withTail(joints(0.2), {1.0})));
  EXPECT_GT(cycle_, 0);
  EXPECT_TRUE(interpolator_->getEnableFlag());
  EXPECT_TRUE(log_->contains(plannerInput(0.0, 0.2, kMaxVel, kMaxAcc)));
  EXPECT_EQ(interpolator_->getCmdQueueCount(), 1u);
}

// The move to 3.0 at scale 0.05 keeps the enable queued through the whole wait. The count of 2 is
// that move plus the enable.
TEST_F(JointMoves, MoveBehindAMotorCommandThatStaysQueuedIsRefusedAfterItsWait) {
  // The enable waits behind a long move: the handler's wait for it ends, the move is not sent.
  enableMotors();
  node_->movjCallback(f64(withTail(joints(3.0), {0.05})));
  std_msgs::msg::Bool on;
  on.data = true;
  node_->serveOnCallback(on);
  log_->clear();
  const int sent_at = cycle_;
  node_->movjCallback(f64(withTail(joints(0.2), {1.0})));
  EXPECT_TRUE(log_->contains("A motor command is still queued after 5 s, the move is refused."));
  EXPECT_FALSE(log_->contains(plannerInput(3.0, 0.2, kMaxVel, kMaxAcc)));
  EXPECT_EQ(interpolator_->getCmdQueueCount(), 2u);
  // 5 s divided by 5 ms cycles is 1000 cycles.
  EXPECT_GE(cycle_ - sent_at, 1000);  // 5 s of 5 ms cycles
}

// Nine values with block flag 1.0, so the handler waits (sleeps_ grows) until the move has ended.
TEST_F(JointMoves, BlockingMoveReturnsAtTheTarget) {
  enableMotors();
  node_->movjCallback(f64(withTail(joints(0.3), {1.0, 1.0, 1.0})));

  EXPECT_GT(sleeps_, 0);
  for (double q : actualJoints()) EXPECT_NEAR(q, 0.3, 0.01);
  // Released on return: the next cycle deletes it.
  step(1);
  EXPECT_TRUE(interpolator_->isCmdQueueEmpty());
}

// The blocking move lets cycles run until the earlier non-blocking move has finished.
TEST_F(JointMoves, BlockingMoveWaitsForTheQueueToEmpty) {
  enableMotors();
  node_->movjCallback(f64(withTail(joints(0.2), {1.0})));
  const int queued_at = cycle_;
  node_->movjCallback(f64(withTail(joints(0.4), {1.0, 1.0, 1.0})));
  EXPECT_GT(cycle_, queued_at);
  for (double q : actualJoints()) EXPECT_NEAR(q, 0.4, 0.01);
  // Planned once the first had ended: from where its last step left the arm.
  const std::string input = log_->lastMatching("TrapezoidPlannerInput:");
  ASSERT_FALSE(input.empty());
  // The first field after the colon is the start; std::stod stops at the following comma.
  EXPECT_NEAR(std::stod(input.substr(input.find(':') + 1)), 0.2, 1e-4);
  EXPECT_NE(input.find(",0.4,"), std::string::npos);
}

// A zero-distance move is still queued, runs, and is gone after one cycle without an error status.
TEST_F(JointMoves, TargetEqualToStartStillRunsAndSucceeds) {
  enableMotors();
  node_->movjCallback(f64(withTail(joints(0.0), {1.0, 1.0, 1.0})));
  step(1);
  EXPECT_TRUE(interpolator_->isCmdQueueEmpty());
  EXPECT_LT(ROBOTSTATUS(), RobotStatus::ERROR);
}

// Calling computeTrajCmd directly runs no cycle, so nothing is taken off the queue. The call after
// kQueueCapacity accepted moves is refused, and the count stays at capacity.
TEST_F(JointMoves, FullQueueRefusalIsReported) {
  enableMotors();
  // No cycle runs: 100 moves fill the queue.
  for (std::size_t i = 0; i < Interpolator::kQueueCapacity; ++i) {
    ASSERT_EQ(node_->computeTrajCmd(joints(0.1), false, 0.5, 0.5, node_->noteStops()),
              RobotCmdRosTwoWrapper::kMoveOk);
  }
  EXPECT_EQ(node_->computeTrajCmd(joints(0.1), false, 0.5, 0.5, node_->noteStops()),
            RobotCmdRosTwoWrapper::kMoveQueueFull);
  EXPECT_EQ(interpolator_->getCmdQueueCount(), Interpolator::kQueueCapacity);
}

TEST_F(JointMoves, PlanningFailureQueuesNothing) {
  enableMotors();
  // A zero velocity limit on one axis leaves no trapezoid to plan, so the call reports
  // kMovePlanFailed and nothing is queued.
  robot_->getRobotPara().axis_paras[2].max_joint_vel = 0.0;  // no trapezoid can be planned
  EXPECT_EQ(node_->computeTrajCmd(joints(0.1), false, 0.5, 0.5, node_->noteStops()),
            RobotCmdRosTwoWrapper::kMovePlanFailed);
  EXPECT_TRUE(log_->contains("planAllJoints Failed,error code = "));
  EXPECT_TRUE(interpolator_->isCmdQueueEmpty());
}

// ---------------------------------------------------------------- the service

using Service = quillrun_protocol::srv::OneObjectiveJoint;

// Request and response are held as shared pointers, the form the service callback takes.
struct ServiceCall {
  std::shared_ptr<Service::Request> request = std::make_shared<Service::Request>();
  std::shared_ptr<Service::Response> response = std::make_shared<Service::Response>();
};

// Scales default to 1.0, so limits equal the axis maxima unless a test passes others.
ServiceCall makeCall(std::vector<double> data, int data_size, double vel = 1.0, double acc = 1.0) {
  ServiceCall call;
  call.request->data = std::move(data);
  call.request->data_size = data_size;
  call.request->velocity_scale = vel;
  call.request->acceleration_scale = acc;
  return call;
}

TEST_F(JointMoves, ServiceMovesAndAnswersSuccess) {
  enableMotors();
  // Longer than the axis count: only the first six values count.
  ServiceCall call = makeCall({0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 9.0}, 6);
  node_->OneObjectiveJointCmdSrvCallback(call.request, call.response);
  // A result of 0 means success; -1 means refused and -2 means the move ran but failed.
  EXPECT_EQ(call.response->result, 0);
  EXPECT_EQ(call.response->message, "movj cmd success.");
  EXPECT_TRUE(log_->contains("The service cmd continue time is "));
  for (double q : actualJoints()) EXPECT_NEAR(q, 0.25, 0.01);
}

// One malformed service request, named for the test listing.
struct RefusedRequest {
  const char* name;
  std::vector<double> data;
  int data_size;
};
// Test listings show the case by name.
void PrintTo(const RefusedRequest& c, std::ostream* os) { *os << c.name; }

class ServiceRefusal : public CommandNodeFixture,
                       public ::testing::WithParamInterface<RefusedRequest> {};

TEST_P(ServiceRefusal, AnswersRefuseAndMovesNothing) {
  enableMotors();
  const RefusedRequest& c = GetParam();
  ServiceCall call = makeCall(c.data, c.data_size);
  node_->OneObjectiveJointCmdSrvCallback(call.request, call.response);
  EXPECT_EQ(call.response->result, -1);
  EXPECT_EQ(call.response->message, "movj cmd refuse.");
  // No sleep shows the refusal happened before any wait.
  EXPECT_EQ(sleeps_, 0);
  EXPECT_TRUE(interpolator_->isCmdQueueEmpty());
}

// Covers a size below the six axes, data shorter than its declared size, a negative size, and a
// NaN target.
INSTANTIATE_TEST_SUITE_P(
    Table, ServiceRefusal,
    ::testing::Values(RefusedRequest{"DataSizeFive", std::vector<double>(6, 0.1), 5},
                      RefusedRequest{"DataShorterThanDataSize", {0.1, 0.1, 0.1}, 6},
                      RefusedRequest{"NegativeDataSize", {0.1}, -1},
                      RefusedRequest{"NaNTarget", {0.1, 0.1, kNaN, 0.1, 0.1, 0.1}, 6}),
    [](const ::testing::TestParamInfo<RefusedRequest>& info) { return info.param.name; });

// In emergency stop the refusal comes before the move is timed, so no timing line is logged.
TEST_F(JointMoves, ServiceInEmergencyStopRefusesWithoutTimeLine) {
  enableMotors();
  emergencyStop(true);
  log_->clear();
  ServiceCall call = makeCall(joints(0.1), 6);
  node_->OneObjectiveJointCmdSrvCallback(call.request, call.response);
  EXPECT_EQ(call.response->result, -1);
  EXPECT_TRUE(log_->contains("Emergency stop mode, command rejected."));
  EXPECT_FALSE(log_->contains("The service cmd continue time is "));
}

TEST_F(JointMoves, ServiceMoveStoppedAnswersFailed) {
  enableMotors();
  // The stop arrives while the blocking move is still under way.
  schedule(40, [this] { node_->stopCallback(std_msgs::msg::String()); });
  ServiceCall call = makeCall(joints(1.0), 6, 0.5, 0.5);
  node_->OneObjectiveJointCmdSrvCallback(call.request, call.response);

  EXPECT_EQ(call.response->result, -2);
  EXPECT_EQ(call.response->message, "movj cmd failed.");
  EXPECT_TRUE(log_->contains("CMD_EXE_FAILED unlockCurCmdBlock."));
  EXPECT_EQ(statusMessage(), "block cmd FAILED!\n");
  EXPECT_EQ(ROBOTSTATUS(), RobotStatus::ERROR);
  ASSERT_TRUE(stepUntil([this] { return queueIdle(); }));
  // The arm stopped well short of the 1.0 target.
  for (double q : actualJoints()) EXPECT_LT(q, 0.9);  // braked well short of the target
}

// A recover sent right after the stop that fails a blocking move is handled only once the move's
// handler has returned (they share the default group). The failure carries the stop's arrival,
// so that one recover clears it.
struct StoppedBlockingMove {
  const char* name;
  // Starts one kind of blocking move on the node, which the scheduled stop then fails.
  void (*send)(RobotCmdRosTwoWrapper& node, Robot& robot);
};
// Test listings show the case by name.
void PrintTo(const StoppedBlockingMove& c, std::ostream* os) { *os << c.name; }

class RecoverAfterStoppedMove : public CommandNodeFixture,
                                public ::testing::WithParamInterface<StoppedBlockingMove> {};

TEST_P(RecoverAfterStoppedMove, OneRecoverSentRightAfterTheStopClearsTheFailure) {
  enableMotors();
  std::int64_t recover_sent = 0;
  // Stamps the recover with the arrival clock's time right after the stop, inside the same
  // scheduled step.
  schedule(40, [this, &recover_sent] {
    node_->stopCallback(std_msgs::msg::String());
    recover_sent = arrivalClockNowNs();
  });
  GetParam().send(*node_, *robot_);
  // A zero stamp would mean the stop never fired during the move.
  ASSERT_NE(recover_sent, 0);
  ASSERT_EQ(statusMessage(), "block cmd FAILED!\n");

  // The recover is handled now, but with the arrival time it had right after the stop.
  RequestArrival::Scope recover_arrival(recover_sent);
  node_->recoverCallback(std_msgs::msg::Bool());

  EXPECT_LT(ROBOTSTATUS(), RobotStatus::ERROR);
  // No error latch is left over once the recover has cleared the failure.
  EXPECT_EQ(StatusLogger::instance()->errorLatches(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecoverAfterStoppedMove,
    ::testing::Values(
        StoppedBlockingMove{"Service",
                            [](RobotCmdRosTwoWrapper& node, Robot&) {
                              ServiceCall call = makeCall(std::vector<double>(6, 1.0), 6, 0.5, 0.5);
                              node.OneObjectiveJointCmdSrvCallback(call.request, call.response);
                              // The stopped service move answers failed, as in
                              // ServiceMoveStoppedAnswersFailed.
                              EXPECT_EQ(call.response->result, -2);
                            }},
        StoppedBlockingMove{"BlockingTopic",
                            [](RobotCmdRosTwoWrapper& node, Robot&) {
                              std_msgs::msg::Float64MultiArray msg;
                              // Targets of 1.0, scales of 0.5, and block flag 1.0.
                              msg.data = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0.5, 0.5, 1.0};
                              node.movjCallback(msg);
                            }},
        StoppedBlockingMove{"BlockingPoseTopic",
                            [](RobotCmdRosTwoWrapper& node, Robot& robot) {
                              // The pose target is the forward kinematics of all joints at 0.8, so
                              // it is reachable.
                              const Eigen::Matrix4d pose = robot.getKinematics()->forwardKinematics(
                                  std::vector<double>(6, 0.8));
                              const Eigen::Quaterniond q(Eigen::Matrix3d(pose.block<3, 3>(0, 0)));
                              std_msgs::msg::Float64MultiArray msg;
                              // Position, then quaternion x y z w, then the two scales and the
                              // block flag: ten values.
                              msg.data = {pose(0, 3), pose(1, 3), pose(2, 3), q.x(), q.y(),
                                          q.z(),      q.w(),      0.5,        0.5,   1.0};
                              node.movjToPoseCallback(msg);
                            }}),
    [](const ::testing::TestParamInfo<StoppedBlockingMove>& info) { return info.param.name; });

}  // namespace
