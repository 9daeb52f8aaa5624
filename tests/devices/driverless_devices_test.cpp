#include <gtest/gtest.h>

#include "damiao_motor.h"
#include "feetech_motor.h"
#include "servo_gripper.h"
#include "updown_lifter.h"

namespace {

// Every operation other than initMotor fails quietly; initMotor names the device.
void expectEveryMotorCallFails(MotorInterface& motor) {
  double value = 4.0;
  bool enabled = true;
  EXPECT_NE(motor.setMotorPosition(1.0), 0);
  EXPECT_NE(motor.setMotorPosition(1.0, 1.0), 0);
  EXPECT_NE(motor.setMotorPositionVelocityTorque(1.0, 1.0, 1.0), 0);
  EXPECT_NE(motor.getMotorPosition(&value), 0);
  EXPECT_NE(motor.setEnableStatus(true), 0);
  EXPECT_NE(motor.getEnableStatus(&enabled), 0);
  EXPECT_NE(motor.setHome(3000), 0);
  EXPECT_NE(motor.getTorque(&value), 0);
  EXPECT_NE(motor.getVelocity(&value), 0);
  EXPECT_NE(motor.setMotorVelocity(1.0), 0);
  EXPECT_EQ(value, 4.0);
  EXPECT_TRUE(enabled);
}

std::string initMessage(MotorInterface& motor, int& result) {
  testing::internal::CaptureStderr();
  result = motor.initMotor();
  return testing::internal::GetCapturedStderr();
}

TEST(DriverlessMotorTest, DamiaoKeepsSettingsAndRefusesToStartWithoutItsBus) {
  damiaoMotor motor(4310, 0x12, 1, 0x22, "/dev/ttyACM0", true, 20.0f, 0.5f);
  EXPECT_EQ(motor.motorModel(), 4310);
  EXPECT_EQ(motor.id(), 0x12u);
  EXPECT_EQ(motor.mode(), 1u);
  EXPECT_EQ(motor.masterId(), 0x22u);
  EXPECT_EQ(motor.devName(), "/dev/ttyACM0");
  EXPECT_TRUE(motor.inverse());
  EXPECT_FLOAT_EQ(motor.kp(), 20.0f);
  EXPECT_FLOAT_EQ(motor.kd(), 0.5f);
  int result = 0;
  EXPECT_EQ(initMessage(motor, result).rfind("damiaoMotor id 0x12 on \"/dev/ttyACM0\": ", 0), 0u);
  EXPECT_NE(result, 0);
  expectEveryMotorCallFails(motor);
}

TEST(DriverlessMotorTest, FeetechKeepsSettingsAndRefusesToStart) {
  std::string dev_name = "/dev/ttyUSB1";
  feetechMotor motor(3, 1000000, dev_name, false);
  EXPECT_EQ(motor.id(), 3u);
  EXPECT_EQ(motor.baudrate(), 1000000u);
  EXPECT_EQ(motor.devName(), "/dev/ttyUSB1");
  EXPECT_FALSE(motor.inverse());
  int result = 0;
  EXPECT_EQ(initMessage(motor, result),
            "feetechMotor id 0x3 on \"/dev/ttyUSB1\" at 1000000 baud: no driver for this motor "
            "is built in; use virtual devices (is_real_robot_flag: false)\n");
  EXPECT_NE(result, 0);
  expectEveryMotorCallFails(motor);
}

TEST(DriverlessToolTest, GripperReadsItsKeysAndFailsItsFirstCommand) {
  ServoGripper gripper(
      YAML::Load("{type: gripper, dev_name: /dev/ttyUSB2, id: 4, baudrate: 9600}"));
  EXPECT_EQ(gripper.devName(), "/dev/ttyUSB2");
  EXPECT_EQ(gripper.id(), 4);
  EXPECT_EQ(gripper.baudrate(), 9600u);
  testing::internal::CaptureStderr();
  EXPECT_NE(gripper.setIoCmd(1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ServoGripper id 4 on \"/dev/ttyUSB2\": no driver for this gripper is built in; "
            "command 1 not sent\n");
  int status = 5;
  EXPECT_NE(gripper.getIoStatus(&status), 0);
  EXPECT_EQ(status, 5);
}

TEST(DriverlessToolTest, LifterReadsItsKeysAndFailsItsFirstCommand) {
  const YAML::Node node = YAML::Load("{type: lifter, dev_name: /dev/ttyS0, id: 2}");
  UpdownLifter lifter(node);
  EXPECT_EQ(lifter.devName(), "/dev/ttyS0");
  EXPECT_EQ(lifter.id(), 2);
  testing::internal::CaptureStderr();
  EXPECT_NE(lifter.setIoCmd(0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "UpdownLifter id 2 on \"/dev/ttyS0\": no driver for this lifter is built in; "
            "command 0 not sent\n");
  int status = 5;
  EXPECT_NE(lifter.getIoStatus(&status), 0);
  EXPECT_EQ(status, 5);
}

// Unreadable or absent settings take defaults; the caller's node is not changed.
TEST(DriverlessToolTest, BadSettingsTakeDefaults) {
  const YAML::Node node = YAML::Load("{type: gripper, id: [1], baudrate: fast}");
  ServoGripper gripper(node);
  EXPECT_EQ(gripper.devName(), "");
  EXPECT_EQ(gripper.id(), 0);
  EXPECT_EQ(gripper.baudrate(), 115200u);
  EXPECT_EQ(node.size(), 3u);
  UpdownLifter lifter(YAML::Load("{type: lifter}"));
  EXPECT_EQ(lifter.devName(), "");
  EXPECT_EQ(lifter.id(), 0);
}

}  // namespace
