#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "virtual_gripper.h"
#include "virtual_motor.h"

namespace {

struct Reading {
  double position = -1.0;
  double velocity = -1.0;
  double torque = -1.0;
  bool enabled = true;
};

Reading read(VirtualMotor& motor) {
  Reading r;
  EXPECT_EQ(motor.getMotorPosition(&r.position), 0);
  EXPECT_EQ(motor.getVelocity(&r.velocity), 0);
  EXPECT_EQ(motor.getTorque(&r.torque), 0);
  EXPECT_EQ(motor.getEnableStatus(&r.enabled), 0);
  return r;
}

TEST(VirtualMotorTest, StartsDisabledAtZero) {
  VirtualMotor motor(3, true);
  EXPECT_EQ(motor.id(), 3u);
  EXPECT_EQ(motor.initMotor(), 0);
  const Reading r = read(motor);
  EXPECT_EQ(r.position, 0.0);
  EXPECT_EQ(r.velocity, 0.0);
  EXPECT_EQ(r.torque, 0.0);
  EXPECT_FALSE(r.enabled);
}

TEST(VirtualMotorTest, ReportsCommandsBackAndHomesToZero) {
  VirtualMotor motor(1, true);
  ASSERT_EQ(motor.setEnableStatus(true), 0);
  EXPECT_TRUE(read(motor).enabled);

  ASSERT_EQ(motor.setMotorPosition(1.25, -0.5), 0);
  Reading r = read(motor);
  EXPECT_EQ(r.position, 1.25);
  EXPECT_EQ(r.velocity, -0.5);
  EXPECT_EQ(r.torque, 0.0);

  ASSERT_EQ(motor.setMotorPosition(0.75), 0);
  r = read(motor);
  EXPECT_EQ(r.position, 0.75);
  EXPECT_EQ(r.velocity, 0.0);

  ASSERT_EQ(motor.setMotorVelocity(2.0), 0);
  r = read(motor);
  EXPECT_EQ(r.position, 0.75);
  EXPECT_EQ(r.velocity, 2.0);

  ASSERT_EQ(motor.setMotorPositionVelocityTorque(0.1, 0.2, 3.0), 0);
  r = read(motor);
  EXPECT_EQ(r.position, 0.1);
  EXPECT_EQ(r.torque, 0.0);

  ASSERT_EQ(motor.setHome(3000), 0);
  r = read(motor);
  EXPECT_EQ(r.position, 0.0);
  EXPECT_EQ(r.velocity, 0.0);

  ASSERT_EQ(motor.setEnableStatus(false), 0);
  EXPECT_FALSE(read(motor).enabled);
}

// A non-finite command is refused and leaves the reported state untouched.
TEST(VirtualMotorTest, RefusesNonFiniteCommandsAndNullPointers) {
  VirtualMotor motor(1, true);
  ASSERT_EQ(motor.setMotorPosition(0.5, 0.25), 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_NE(motor.setMotorPosition(nan), 0);
  EXPECT_NE(motor.setMotorPosition(1.0, inf), 0);
  EXPECT_NE(motor.setMotorPositionVelocityTorque(1.0, 1.0, nan), 0);
  EXPECT_NE(motor.setMotorVelocity(-inf), 0);
  const Reading r = read(motor);
  EXPECT_EQ(r.position, 0.5);
  EXPECT_EQ(r.velocity, 0.25);
  EXPECT_NE(motor.getMotorPosition(nullptr), 0);
  EXPECT_NE(motor.getVelocity(nullptr), 0);
  EXPECT_NE(motor.getTorque(nullptr), 0);
  EXPECT_NE(motor.getEnableStatus(nullptr), 0);
}

TEST(VirtualMotorTest, OfflineMotorFailsEveryCall) {
  VirtualMotor motor(2, false);
  double value = 7.0;
  bool enabled = true;
  EXPECT_NE(motor.initMotor(), 0);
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
  EXPECT_EQ(value, 7.0);
  EXPECT_TRUE(enabled);
}

// The control thread and executor threads share one motor; run under TSan to see races.
TEST(VirtualMotorTest, ToleratesConcurrentCallers) {
  VirtualMotor motor(1, true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&motor, t] {
      for (int i = 0; i < 2000; ++i) {
        double value = 0.0;
        bool enabled = false;
        switch ((i + t) % 5) {
          case 0:
            motor.setMotorPosition(i * 0.001, 1.0);
            break;
          case 1:
            motor.getMotorPosition(&value);
            break;
          case 2:
            motor.setEnableStatus(i % 2 == 0);
            break;
          case 3:
            motor.getEnableStatus(&enabled);
            break;
          default:
            motor.getVelocity(&value);
            break;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  double position = -1.0;
  EXPECT_EQ(motor.getMotorPosition(&position), 0);
  EXPECT_GE(position, 0.0);
  EXPECT_LT(position, 2.0);
}

TEST(VirtualGripperTest, ReportsEveryCommandFinished) {
  VirtualGripper gripper;
  EXPECT_EQ(gripper.setIoCmd(1), 0);
  EXPECT_EQ(gripper.setIoCmd(-40), 0);
  int status = 0;
  EXPECT_EQ(gripper.getIoStatus(&status), 0);
  EXPECT_EQ(status, 1);
  EXPECT_NE(gripper.getIoStatus(nullptr), 0);
}

}  // namespace
