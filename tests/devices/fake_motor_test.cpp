/*
 * Checks the scripting of the test doubles. In FakeMotor, scripted failures come before a standing
 * error, and every call is counted and recorded with its result. Follow flags decide whether
 * commands change the readings, and clearRecords resets the log. FakeCtrlIo records its commands
 * and status reads and returns scripted errors.
 */
#include "fake_motor.h"

#include <gtest/gtest.h>

#include "fake_ctrl_io.h"

namespace {

using Op = FakeMotor::Op;

TEST(FakeMotorTest, ScriptedFailuresThenStandingError) {
  FakeMotor motor;
  // The two scripted failures come before the standing error of 0: calls 1 and 2 return -7, call 3
  // succeeds, and call 4 returns the new standing error 4. All four calls are counted.
  motor.failNextCalls(Op::kGetPosition, 2, -7);
  motor.setError(Op::kGetPosition, 0);
  double position = 9.0;
  EXPECT_EQ(motor.getMotorPosition(&position), -7);
  EXPECT_EQ(motor.getMotorPosition(&position), -7);
  EXPECT_EQ(position, 9.0);
  EXPECT_EQ(motor.getMotorPosition(&position), 0);
  EXPECT_EQ(position, 0.0);
  motor.setError(Op::kGetPosition, 4);
  EXPECT_EQ(motor.getMotorPosition(&position), 4);
  EXPECT_EQ(motor.callCount(Op::kGetPosition), 4);
}

TEST(FakeMotorTest, RecordsCommandsAndFollowsThem) {
  // After a successful setMotorPosition(1.0, 0.5), velocity() below reports 0.5.
  FakeMotor motor(0.5, false);
  motor.failInit(1);
  EXPECT_EQ(motor.initMotor(), -1);
  EXPECT_EQ(motor.initMotor(), 0);
  EXPECT_EQ(motor.setEnableStatus(true), 0);
  EXPECT_EQ(motor.setMotorPosition(1.0, 0.5), 0);
  motor.setError(Op::kSetPosition, 3);
  EXPECT_EQ(motor.setMotorPosition(2.0), 3);  // failed: the reading stays
  EXPECT_EQ(motor.position(), 1.0);
  EXPECT_EQ(motor.velocity(), 0.5);
  EXPECT_TRUE(motor.enabled());

  // Failed calls are recorded too: init -1, init 0, enable, position with velocity, and position
  // with result 3, giving 5 records.
  const auto commands = motor.commands();
  ASSERT_EQ(commands.size(), 5u);
  EXPECT_EQ(commands[0].op, Op::kInit);
  EXPECT_EQ(commands[0].result, -1);
  EXPECT_EQ(commands[2].op, Op::kSetEnable);
  EXPECT_TRUE(commands[2].enable);
  EXPECT_EQ(commands[3].op, Op::kSetPositionVelocity);
  EXPECT_EQ(commands[3].position, 1.0);
  EXPECT_EQ(commands[4].result, 3);

  // With following off, the commands succeed but the readings keep their last values; setTorque
  // sets a reading directly.
  motor.setFollowCommands(false);
  motor.setEnableFollows(false);
  EXPECT_EQ(motor.setMotorVelocity(4.0), 0);
  EXPECT_EQ(motor.setEnableStatus(false), 0);
  EXPECT_EQ(motor.velocity(), 0.5);
  EXPECT_TRUE(motor.enabled());
  motor.setTorque(1.5);
  double torque = 0.0;
  EXPECT_EQ(motor.getTorque(&torque), 0);
  EXPECT_EQ(torque, 1.5);

  motor.clearRecords();
  EXPECT_TRUE(motor.commands().empty());
  EXPECT_EQ(motor.callCount(Op::kInit), 0);
}

TEST(FakeCtrlIoTest, ScriptsStatusAndErrors) {
  FakeCtrlIo device(1);
  // With this set, each setIoCmd resets the status to 0.
  device.setCommandClearsStatus(true);
  int status = -1;
  EXPECT_EQ(device.setIoCmd(2), 0);
  EXPECT_EQ(device.getIoStatus(&status), 0);
  EXPECT_EQ(status, 0);
  device.setStatus(1);
  device.setStatusError(-3);
  // The failing read leaves status at 0 even though the status was set to 1.
  EXPECT_EQ(device.getIoStatus(&status), -3);
  EXPECT_EQ(status, 0);
  device.setCmdError(-2);
  EXPECT_EQ(device.setIoCmd(5), -2);
  // The command that failed with -2 is still recorded, and both status reads are counted.
  EXPECT_EQ(device.commands(), (std::vector<int>{2, 5}));
  EXPECT_EQ(device.statusReads(), 2);
}

}  // namespace
