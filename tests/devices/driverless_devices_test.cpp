/*
 * Checks the drivers that run without their hardware. A damiaoMotor keeps the settings it was
 * built with. Its initMotor fails with a message that starts with its id and device, and every
 * other call fails without touching its outputs. A ServoGripper built from a YAML node with
 * unreadable or absent settings takes defaults and leaves the node as it was.
 */
#include <gtest/gtest.h>

#include "damiao_motor.h"
#include "servo_gripper.h"

namespace {

// Every operation other than initMotor fails quietly; initMotor names the device.
void expectEveryMotorCallFails(MotorInterface& motor) {
  // These are seeded with values a successful read would overwrite, so the final checks show that
  // failing reads leave their outputs untouched.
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
  // Capture has to start before initMotor so its diagnostic is collected; GetCapturedStderr ends
  // the capture.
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
  // rfind(prefix, 0) == 0 checks only that the message begins with the prefix; the id prints in
  // hex, as 0x12.
  EXPECT_EQ(initMessage(motor, result).rfind("damiaoMotor id 0x12 on \"/dev/ttyACM0\": ", 0), 0u);
  EXPECT_NE(result, 0);
  expectEveryMotorCallFails(motor);
}

// Unreadable or absent settings take defaults; the caller's node is not changed.
TEST(DriverlessToolTest, BadSettingsTakeDefaults) {
  // id is a sequence, baudrate is not a number and no device is given, so each of the three falls
  // back to its default.
  const YAML::Node node = YAML::Load("{type: gripper, id: [1], baudrate: fast}");
  ServoGripper gripper(node);
  EXPECT_EQ(gripper.devName(), "");
  EXPECT_EQ(gripper.id(), 0);
  EXPECT_EQ(gripper.baudrate(), 115200u);
  // The size is still 3, which shows that reading the settings added no keys to the caller's node.
  EXPECT_EQ(node.size(), 3u);
}

}  // namespace
