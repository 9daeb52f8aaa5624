// Stepped control loop: status update, publication, motor-offline path and its recovery.
#include <cmath>

#include "loop_fixture.h"
#include "low_pass_filter.h"
#include "robot.h"

// A good cycle publishes one message per item, in item order, although sixteen topics were
// created; the tool pose at index 12 and the TCP pose at index 10 are checked against each other
// below.
TEST_F(LoopTest, OneGoodCyclePublishesFifteenItemsInItemOrder) {
  const auto created = publisher_->createdTopics();
  ASSERT_EQ(created.size(), 16u);
  EXPECT_EQ(created.front(), (std::pair<std::string, std::string>{"current_actual_joint", "joints"}));
  EXPECT_EQ(created[3], (std::pair<std::string, std::string>{"dynamic_torque_estimate", "doubles"}));
  EXPECT_EQ(created[9], (std::pair<std::string, std::string>{"ctrl_io_tool", "ints"}));
  EXPECT_EQ(created[14], (std::pair<std::string, std::string>{"motor_downline", "bool"}));

  step();
  const auto messages = publisher_->take();
  const std::vector<std::string> expected = {
      "current_actual_joint", "current_reference_joint", "dynamic_torque_estimate",
      "is_collision_flag", "enable_flag", "tcp_pose", "collision_data", "unnormal_flag",
      "gripper_task_state", "ctrl_io_tool", "cur_tcp_pose", "ref_tcp_pose", "cur_tool_pose",
      "ref_tool_pose", "motor_downline"};
  ASSERT_EQ(messages.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(messages[i].topic, expected[i]);
  EXPECT_EQ(messages[0].joints.pos.size(), 6u);
  EXPECT_EQ(messages[4].values, std::vector<double>{1.0});  // all motors enabled
  // The tool IO channel reads all zeros while no tool command has run yet.
  EXPECT_EQ(messages[9].values, (std::vector<double>{0, 0, 0}));
  // Tool pose = TCP pose shifted 0.1785 along the TCP's z axis (column-major 4x4 data).
  const auto& tcp = messages[10].values;
  const auto& tool = messages[12].values;
  // In column-major 4x4 data, entries 12 to 14 hold the translation and entries 8 to 10 the z
  // column, so each tool coordinate is the TCP coordinate plus 0.1785 times that axis component.
  for (int r = 0; r < 3; ++r) {
    EXPECT_NEAR(tool[12 + r], tcp[12 + r] + 0.1785 * tcp[8 + r], 1e-12);
  }
}

TEST_F(LoopTest, TopicRegistrationEdgeCases) {
  loop_->addPublishTopic(24, "not_an_item");
  // A second topic for item 0 adds a created topic, 16 to 17, but the cycle still sends one
  // message for that item, now under the later name, so the count stays fifteen.
  loop_->addPublishTopic(0, "second_actual_joint");
  EXPECT_EQ(publisher_->createdTopics().size(), 17u);  // item 24 creates nothing
  step();
  const auto messages = publisher_->take();
  ASSERT_EQ(messages.size(), 15u);
  EXPECT_EQ(messages[0].topic, "second_actual_joint");
}

// Ten idle cycles leave the status at DEBUG, so nothing higher was recorded.
TEST_F(LoopTest, IdleCycleRecordsNothing) {
  step(10);
  EXPECT_EQ(ROBOTSTATUS(), RobotStatus::DEBUG);
}

TEST_F(LoopTest, MotorReadFailureDropsQueueAndRecoversInSeventhGoodCycle) {
  step();
  ASSERT_TRUE(loop_->pushCmdIntoQueue(makeJointMove(zeros(), {0.3, 0, 0, 0, 0, 0})));
  ASSERT_TRUE(loop_->pushCmdIntoQueue(makeJointMove(zeros(), zeros())));
  step(20);
  const Eigen::MatrixXd pose_before = loop_->getTcpPose();
  publisher_->take();

  // A torque read failing in this cycle drops both queued moves, resets the TCP pose to identity
  // and publishes only the motor_downline item, with value 1.0.
  motors_[2]->failNextCalls(FakeMotor::Op::kGetTorque, 1, 5);
  step();
  EXPECT_TRUE(loop_->isCmdQueueEmpty());
  EXPECT_EQ(loop_->getLoopState(), WAITINGSTATE);
  EXPECT_EQ(ROBOTSTATUS(), RobotStatus::ERROR);
  EXPECT_EQ(statusCode(), 12);
  EXPECT_EQ(statusMessage(), "peroid update status error!");
  EXPECT_EQ(log_->count("[WARN] Peroid update status error, motor is downline!!!!"), 1);
  EXPECT_TRUE(loop_->getTcpPose().isIdentity());
  EXPECT_FALSE(pose_before.isIdentity());
  const auto offline = publisher_->take();
  ASSERT_EQ(offline.size(), 1u);
  EXPECT_EQ(offline[0].topic, "motor_downline");
  EXPECT_EQ(offline[0].values, std::vector<double>{1.0});

  // Each following good cycle raises the down-line count by one while the flag stays set, and full
  // fifteen-item publication is back already.
  for (int good = 1; good <= 6; ++good) {
    step();
    EXPECT_TRUE(loop_->getMotorDownline()) << good;
    EXPECT_EQ(loop_->getDownlineCount(), good);
    EXPECT_EQ(publisher_->take().size(), 15u);
  }
  // The motor stops following commands and is moved, so the recovered reference at 0.123 is shown
  // to come from the actual reading, with every velocity zeroed.
  motors_[0]->setFollowCommands(false);
  motors_[0]->setPosition(0.123);
  step();  // the seventh good cycle recovers
  EXPECT_FALSE(loop_->getMotorDownline());
  EXPECT_EQ(loop_->getDownlineCount(), 0);
  EXPECT_EQ(ROBOTSTATUS(), RobotStatus::INFO);
  EXPECT_EQ(statusCode(), 0);
  EXPECT_EQ(statusMessage(), "Recover robot status to INFO.");
  EXPECT_FALSE(StatusLogger::instance()->recover_flag_.load());
  const JointData ref = loop_->getCurrentReferenceJoint();
  EXPECT_DOUBLE_EQ(ref.pos[0], 0.123);
  for (double v : ref.vel) EXPECT_EQ(v, 0.0);
}

// The recovery is the outage's own: it runs in the seventh good cycle even when the status fell
// meanwhile by other means.
TEST_F(LoopTest, MotorOfflineRecoveryRunsEvenWhenTheStatusFellMeanwhile) {
  // One failing position read, then six good cycles with the flag still set; the seventh clears it
  // although the status was reset in between.
  step();
  motors_[0]->failNextCalls(FakeMotor::Op::kGetPosition, 1, 3);
  step();
  EXPECT_TRUE(loop_->getMotorDownline());
  resetRobotStatus();
  step(6);
  EXPECT_TRUE(loop_->getMotorDownline());
  step();
  EXPECT_FALSE(loop_->getMotorDownline());
  EXPECT_LT(ROBOTSTATUS(), RobotStatus::ERROR);
}

TEST_F(LoopTest, SimulatorModeTakesActualJointsFromSimulator) {
  loop_->setIsaacsimEnable(true);
  ASSERT_EQ(loop_->setIsaacsimJointState({0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, std::vector<double>(6, 0.0),
                                         {}),
            0);
  // Actual joints come from the simulator state, yet each cycle still reads the motor position
  // once.
  const int reads_before = motors_[0]->callCount(FakeMotor::Op::kGetPosition);
  step();
  EXPECT_EQ(loop_->getCurrentActualJoint(), (std::vector<double>{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}));
  EXPECT_EQ(motors_[0]->callCount(FakeMotor::Op::kGetPosition), reads_before + 1);
}

TEST(LowPassFilterTest, PassesFirstSampleAndStepsWithBilinearCoefficients) {
  LowPassFilter filter(2);
  // The first sample passes unchanged; afterwards a step from 0 to 1 moves the output only part of
  // the way, while the channel held at 3.0 stays there.
  EXPECT_EQ(filter.filter({0.0, 3.0}), (std::vector<double>{0.0, 3.0}));
  const std::vector<double> y = filter.filter({1.0, 3.0});
  EXPECT_DOUBLE_EQ(y[0], 0.04500316558786);
  EXPECT_NEAR(y[1], 3.0, 1e-12);
  std::vector<double> out;
  filter.filterInto({1.0}, out);  // a short input leaves the other channel's state alone
  // The output keeps the filter's two channels even for a one-value input.
  EXPECT_EQ(out.size(), 2u);
}
