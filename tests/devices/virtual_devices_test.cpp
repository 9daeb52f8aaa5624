/*
 * Exercises a simulated motor and gripper through calls that return 0 on success and anything else
 * on failure. Motors built on a ManualClock see time pass only when the test advances it, so
 * positions that come from velocity times elapsed time can be checked exactly. A small reader
 * fetches position, velocity, torque and enable state in one go, and an assertion helper pairs a
 * clock advance with that read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "manual_clock.h"
#include "virtual_gripper.h"
#include "virtual_motor.h"

namespace {

// Fields start at values no test expects after a successful read (-1 and true), so a getter that
// returns 0 without writing its output still fails a later check.
struct Reading {
  double position = -1.0;
  double velocity = -1.0;
  double torque = -1.0;
  bool enabled = true;
};

// Non-fatal EXPECTs let every getter be tried, and the partly filled Reading is still returned.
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

// Advances the clock, then checks where the motor stands and the velocity it reports.
void expectAfter(ManualClock& time, VirtualMotor& motor, double seconds, double position,
                 double velocity, const char* what) {
  // Position allows a few ulps because it is integrated from velocity and time; velocity and
  // torque must match exactly.
  time.advance(seconds);
  const Reading r = read(motor);
  EXPECT_DOUBLE_EQ(r.position, position) << what;
  EXPECT_EQ(r.velocity, velocity) << what;
  EXPECT_EQ(r.torque, 0.0) << what;
}

// Trace: all three commands are ignored while disabled, so after 1 s it is still at 0. Enabled at
// 0.5/s for 1 s it reaches 0.5. After disabling, 3 more seconds leave it at 0.5 with velocity 0,
// and re-enabling does not resume the 0.5/s command.
TEST(VirtualMotorTest, DisabledMotorHoldsItsPosition) {
  ManualClock time;
  VirtualMotor motor(1, true, time.clock());
  EXPECT_EQ(motor.setMotorPosition(1.0), 0);
  EXPECT_EQ(motor.setMotorPosition(1.0, 0.5), 0);
  EXPECT_EQ(motor.setMotorVelocity(2.0), 0);
  expectAfter(time, motor, 1.0, 0.0, 0.0, "commands while disabled");

  ASSERT_EQ(motor.setEnableStatus(true), 0);
  ASSERT_EQ(motor.setMotorVelocity(0.5), 0);
  time.advance(1.0);
  ASSERT_EQ(motor.setEnableStatus(false), 0);
  expectAfter(time, motor, 3.0, 0.5, 0.0, "switched off while turning: stops where it is");
  EXPECT_FALSE(read(motor).enabled);

  ASSERT_EQ(motor.setEnableStatus(true), 0);
  expectAfter(time, motor, 1.0, 0.5, 0.0, "switched on again: the old velocity is gone");
}

TEST(VirtualMotorTest, VelocityCommandsMoveItOverTime) {
  ManualClock time;
  VirtualMotor motor(1, true, time.clock());
  ASSERT_EQ(motor.setEnableStatus(true), 0);
  ASSERT_EQ(motor.setMotorVelocity(0.5), 0);
  expectAfter(time, motor, 2.0, 1.0, 0.5, "turning");
  ASSERT_EQ(motor.setMotorVelocity(-1.0), 0);
  expectAfter(time, motor, 0.25, 0.75, -1.0, "turning back");
  ASSERT_EQ(motor.setMotorVelocity(0.0), 0);
  expectAfter(time, motor, 5.0, 0.75, 0.0, "zero velocity is the stop of velocity mode");

  ASSERT_EQ(motor.setMotorVelocity(1.0), 0);
  time.advance(0.25);
  ASSERT_EQ(motor.setMotorPosition(2.0), 0);
  expectAfter(time, motor, 1.0, 2.0, 0.0, "a position target ends velocity mode");

  ASSERT_EQ(motor.setMotorVelocity(1.0), 0);
  time.advance(0.5);
  ASSERT_EQ(motor.setHome(3000), 0);
  expectAfter(time, motor, 1.0, 0.0, 0.0, "homing zeroes the present position and stands");
}

// The velocity of position targets: the commanded one when given, else the finite difference
// of the targets over the time between them; 0 once the targets stop coming.
TEST(VirtualMotorTest, PositionTargetsReportTheirVelocity) {
  ManualClock time;
  VirtualMotor motor(1, true, time.clock());
  ASSERT_EQ(motor.setEnableStatus(true), 0);

  // A commanded velocity is reported as given, at once, with no earlier target to difference
  // against.
  ASSERT_EQ(motor.setMotorPosition(1.25, -0.5), 0);
  Reading r = read(motor);
  EXPECT_EQ(r.position, 1.25);
  EXPECT_EQ(r.velocity, -0.5);

  // Twice the hold time with no target puts the motor at rest, so the next pair of targets starts
  // a fresh difference.
  time.advance(VirtualMotor::kPositionHoldSeconds * 2);
  ASSERT_EQ(motor.setMotorPosition(1.0), 0);
  time.advance(0.005);
  // (1.01 - 1.0) / 0.005 s gives the 2.0 checked below.
  ASSERT_EQ(motor.setMotorPosition(1.01), 0);
  r = read(motor);
  EXPECT_EQ(r.position, 1.01);
  EXPECT_NEAR(r.velocity, 2.0, 1e-9);

  // A second call within a fraction of a millisecond joins the next difference.
  time.advance(0.0001);
  ASSERT_EQ(motor.setMotorPosition(1.02), 0);
  EXPECT_NEAR(read(motor).velocity, 2.0, 1e-9);
  // This is 0.0049 s after the 1.02 call and 0.005 s after 1.01: (1.0 - 1.01) / 0.005 = -2.0, so
  // the folded 1.02 target does not count. Measured from it, the result would be about -4.08.
  time.advance(0.0049);
  ASSERT_EQ(motor.setMotorPosition(1.0), 0);
  EXPECT_NEAR(read(motor).velocity, -2.0, 1e-9);

  // With no target for twice the hold time, the position stays at the last target and the velocity
  // falls to 0.
  time.advance(VirtualMotor::kPositionHoldSeconds * 2);
  r = read(motor);
  EXPECT_EQ(r.position, 1.0);
  EXPECT_EQ(r.velocity, 0.0);

  // The first target after a rest is a jump, not a motion measured from long ago.
  ASSERT_EQ(motor.setMotorPosition(3.0), 0);
  EXPECT_EQ(read(motor).velocity, 0.0);

  // The torque argument is accepted, but the reported torque stays 0; position and velocity come
  // from the call.
  ASSERT_EQ(motor.setMotorPositionVelocityTorque(0.1, 0.2, 3.0), 0);
  r = read(motor);
  EXPECT_EQ(r.position, 0.1);
  EXPECT_EQ(r.velocity, 0.2);
  EXPECT_EQ(r.torque, 0.0);
}

// A non-finite command is refused and leaves the reported state untouched.
TEST(VirtualMotorTest, RefusesNonFiniteCommandsAndNullPointers) {
  VirtualMotor motor(1, true);
  ASSERT_EQ(motor.setEnableStatus(true), 0);
  ASSERT_EQ(motor.setMotorPosition(0.5, 0.25), 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Each setter refuses a non-finite value in any of its arguments, and the position read
  // afterwards is still the last accepted 0.5.
  EXPECT_NE(motor.setMotorPosition(nan), 0);
  EXPECT_NE(motor.setMotorPosition(1.0, inf), 0);
  EXPECT_NE(motor.setMotorPositionVelocityTorque(1.0, 1.0, nan), 0);
  EXPECT_NE(motor.setMotorVelocity(-inf), 0);
  EXPECT_EQ(read(motor).position, 0.5);
  EXPECT_NE(motor.getMotorPosition(nullptr), 0);
  EXPECT_NE(motor.getVelocity(nullptr), 0);
  EXPECT_NE(motor.getTorque(nullptr), 0);
  EXPECT_NE(motor.getEnableStatus(nullptr), 0);
}

TEST(VirtualMotorTest, OfflineMotorFailsEveryCall) {
  // An online flag of false makes every call fail, and the outputs keep 7.0 and true, so nothing
  // is written on failure.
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

// The control thread and executor threads share one motor (run in the TSan build too). One
// writer sends rising targets while others read and switch power on: every read succeeds, the
// positions seen never go back, and the motor ends at the last target, enabled.
TEST(VirtualMotorTest, ToleratesConcurrentCallers) {
  // 4000 steps of 0.001 end at 4.0, the final position checked below.
  constexpr int kTargets = 4000;
  constexpr double kStep = 0.001;
  VirtualMotor motor(1, true);
  ASSERT_EQ(motor.setEnableStatus(true), 0);
  std::atomic<bool> writing{true};
  std::atomic<int> failures{0};
  std::atomic<int> backwards{0};

  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 1; i <= kTargets; ++i) {
      // Alternating calls with and without a commanded velocity exercise both setMotorPosition
      // forms under contention.
      const int result =
          (i % 2 == 0) ? motor.setMotorPosition(i * kStep, 1.0) : motor.setMotorPosition(i * kStep);
      if (result != 0) ++failures;
    }
    writing = false;
  });
  threads.emplace_back([&] {
    double last = 0.0;
    while (writing) {
      double position = -1.0;
      if (motor.getMotorPosition(&position) != 0) ++failures;
      if (position < last) ++backwards;
      last = position;
    }
  });
  threads.emplace_back([&] {
    while (writing) {
      double velocity = 0.0;
      double torque = 0.0;
      bool enabled = false;
      if (motor.getVelocity(&velocity) != 0 || !std::isfinite(velocity)) ++failures;
      if (motor.getTorque(&torque) != 0) ++failures;
      if (motor.getEnableStatus(&enabled) != 0 || !enabled) ++failures;
      if (motor.setEnableStatus(true) != 0) ++failures;  // already on: no change
    }
  });
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(backwards.load(), 0);
  const Reading r = read(motor);
  EXPECT_DOUBLE_EQ(r.position, kTargets * kStep);
  EXPECT_TRUE(r.enabled);
}

// Any command value is accepted, negative included, and the status read afterwards is 1; a null
// status pointer is refused.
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
