/*
 * Checks the single-axis trapezoid planner for a start q0, goal q1, end velocities and limits. It
 * must produce the expected phase durations and distances, positions along them, and the arrive
 * flag with the exact goal at the end. Bad or unfittable input is refused with -1 or -2, while the
 * timing of the earlier good plan stays. rePlan must stretch an axis onto another planner's timing
 * so both end together, and phase boundaries must show no jump in position or velocity.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "planner_test_helpers.h"
#include "trapezoid_planner.h"

namespace {

// The defaults describe a rest-to-rest move with speed limit 1, acceleration 1 and an ad of -1,
// since ad is given as a negative number.
TrapezoidPara makePara(double q0, double q1, double vmax = 1.0, double aa = 1.0, double ad = -1.0,
                       double v0 = 0.0, double v1 = 0.0) {
  TrapezoidPara p;
  p.q0 = q0;
  p.q1 = q1;
  p.v0 = v0;
  p.v1 = v1;
  p.vmax = vmax;
  p.aa = aa;
  p.ad = ad;
  return p;
}

struct ProfileCase {
  const char* name;
  double q0, q1;
  // The expected values are named after the TrapezoidTimePara fields they are compared with.
  double Vv, Ta, Td, Tv, Tall, Pa, Pv, Pd;
};

// Every row uses the default limits. Going 0 to 1 spends exactly the 0.5 that each ramp to speed 1
// and back covers, so no cruise remains. Going 0 to 0.25 is too short for speed 1 and peaks at
// sqrt(0.25) = 0.5. Going backwards flips the sign of speed and distances but not of the times.
TEST(TrapezoidPlanner, ProfilesMatchTable) {
  const ProfileCase cases[] = {
      {"just reaches vmax", 0.0, 1.0, 1.0, 1.0, 1.0, 0.0, 2.0, 0.5, 0.0, 0.5},
      {"cruises", 0.0, 4.0, 1.0, 1.0, 1.0, 3.0, 5.0, 0.5, 3.0, 0.5},
      {"triangle", 0.0, 0.25, 0.5, 0.5, 0.5, 0.0, 1.0, 0.125, 0.0, 0.125},
      {"backwards", 1.0, -3.0, -1.0, 1.0, 1.0, 3.0, 5.0, -0.5, -3.0, -0.5},
      {"zero distance", 0.3, 0.3, 0.0, 0.05, 0.05, 0.05, 0.15, 0.0, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An argument of 1 is what replanFlag later reports, and planners built so hand out their
    // timing through getTimePara.
    TrapezoidPlanner planner(1);
    ASSERT_EQ(planQuietly(&planner, makePara(c.q0, c.q1)), 0);
    const TrapezoidTimePara& tp = planner.timePara();
    EXPECT_NEAR(tp.Vv, c.Vv, 1e-12);
    EXPECT_NEAR(tp.Ta, c.Ta, 1e-12);
    EXPECT_NEAR(tp.Td, c.Td, 1e-12);
    EXPECT_NEAR(tp.Tv, c.Tv, 1e-9);
    EXPECT_NEAR(tp.Tall, c.Tall, 1e-9);
    EXPECT_NEAR(tp.Pa, c.Pa, 1e-12);
    EXPECT_NEAR(tp.Pv, c.Pv, 1e-9);
    EXPECT_NEAR(tp.Pd, c.Pd, 1e-12);
    EXPECT_DOUBLE_EQ(planner.getMotionTime(), tp.Tall);
  }
}

TEST(TrapezoidPlanner, PrintsProgressInOrder) {
  TrapezoidPlanner planner(1);
  std::string out;
  ASSERT_EQ(planQuietly(&planner, makePara(0.0, 1.0), &out), 0);
  // The log echoes the inputs, then h, the signed distance q1 - q0, which the second plan prints
  // as -4.
  EXPECT_EQ(out,
            "TrapezoidPlanner::plan\narrive_max_v_flag:1\nv0:0\nv1:0\nvmax:1\naa:1\nad:-1\nh:1\n"
            "TrapezoidPlanner::plan finish!\n");
  ASSERT_EQ(planQuietly(&planner, makePara(0.0, -4.0), &out), 0);
  EXPECT_NE(out.find("h:-4\n"), std::string::npos);
}

TEST(TrapezoidPlanner, PositionAlongCruiseProfile) {
  TrapezoidPlanner planner(1);
  ASSERT_EQ(planQuietly(&planner, makePara(2.0, 6.0)), 0);
  // From 2 to 6 the axis speeds up at 1 for 1 s, covering 0.5, then cruises at 1 for 3 s and
  // brakes for 1 s. At t = 4.5 it is at 5.5 + 0.5 - 0.5 * 0.25 = 5.875, and from t = 5 on it stays
  // at 6.
  const struct {
    double t, pos;
    int arrived;
  } samples[] = {{0.0, 2.0, 0}, {1.0, 2.5, 0}, {2.5, 4.0, 0}, {4.0, 5.5, 0}, {4.5, 5.875, 0},
                 {5.0, 6.0, 1}, {7.0, 6.0, 1}};
  for (const auto& s : samples) {
    int arrived = -1;
    EXPECT_NEAR(planner.getPosition(&arrived, s.t), s.pos, 1e-12) << "t=" << s.t;
    EXPECT_EQ(arrived, s.arrived) << "t=" << s.t;
  }
  int arrived = -1;
  EXPECT_EQ(planner.getPosition(&arrived, 5.0), 6.0);  // exactly the goal, not a rounded sum
  // Within 1e-5 of the goal counts as arrived before the end.
  planner.getPosition(&arrived, 5.0 - 1e-3);
  // At 1e-3 before the end the axis is only 0.5 * 1e-6 short of 6, which is inside the 1e-5 band.
  EXPECT_EQ(arrived, 1);
  double start = 0, goal = 0;
  EXPECT_EQ(planner.getStartAndGoal(&start, &goal), 0);
  EXPECT_EQ(start, 2.0);
  EXPECT_EQ(goal, 6.0);
}

TEST(TrapezoidPlanner, ZeroDistanceHoldsStartAndHasArrived) {
  TrapezoidPlanner planner(1);
  ASSERT_EQ(planQuietly(&planner, makePara(0.7, 0.7)), 0);
  for (double t : {0.0, 0.05, 0.1, 0.149, 0.2}) {
    int arrived = 0;
    // The start comes back exactly, and the flag is 1 from t = 0, even before the 0.15 s motion
    // time has passed.
    EXPECT_EQ(planner.getPosition(&arrived, t), 0.7);
    EXPECT_EQ(arrived, 1);
  }
}

// Describes one refusal: the input, the expected return and, where given, the exact printed text.
struct RefusalCase {
  const char* name;
  TrapezoidPara para;
  int result;
  const char* output;  // nullptr: not checked
};

TEST(TrapezoidPlanner, RefusesBadInput) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // -1 marks input that can never be planned: non-finite numbers, limits that are zero or of the
  // wrong sign, or end speeds above vmax. -2 marks a move the limits cannot fit, such as 0.1 to go
  // while braking from speed 1 at rate 1 needs 0.5.
  const RefusalCase cases[] = {
      {"zero distance, moving", makePara(1, 1, 1, 1, -1, 0.1, 0), -2, "TrapezoidPlanner::plan\n"},
      {"v0 over vmax", makePara(0, 1, 1, 1, -1, 1.0001, 0), -1,
       "TrapezoidPlanner::plan\nYou set v0 over vmax, or v1 over vmax!\n"},
      {"v1 over vmax", makePara(0, 1, 1, 1, -1, 0, -1.5), -1, nullptr},
      {"too close forwards", makePara(0, 0.1, 1, 1, -1, 1, 0), -2, nullptr},
      {"too close backwards", makePara(0, -0.1, 1, 1, -1, -1, 0), -2, nullptr},
      // Needs 0.5 to brake from 1 at rate 1: the triangle formula would plan a position jump.
      {"cannot brake within the distance", makePara(0, 0.3, 1, 4, -1, 1, 0), -2, nullptr},
      {"NaN start", makePara(nan, 1), -1, nullptr},
      {"NaN goal", makePara(0, nan), -1, nullptr},
      {"infinite goal", makePara(0, inf), -1, nullptr},
      {"NaN v0", makePara(0, 1, 1, 1, -1, nan, 0), -1, nullptr},
      {"NaN v1", makePara(0, 1, 1, 1, -1, 0, nan), -1, nullptr},
      {"NaN vmax", makePara(0, 1, nan), -1, nullptr},
      {"infinite vmax", makePara(0, 1, inf), -1, nullptr},
      {"NaN aa", makePara(0, 1, 1, nan), -1, nullptr},
      {"NaN ad", makePara(0, 1, 1, 1, nan), -1, nullptr},
      {"zero vmax", makePara(0, 1, 0.0), -1, nullptr},
      {"negative vmax", makePara(0, 1, -1.0), -1, nullptr},
      {"zero aa", makePara(0, 1, 1, 0.0), -1, nullptr},
      {"zero ad", makePara(0, 1, 1, 1, 0.0), -1, nullptr},
      {"positive ad", makePara(0, 1, 1, 1, 1.0), -1, nullptr},
      {"overflowing timing", makePara(-1e308, 1e308, 1e-300, 1e-300, -1e-300), -1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrapezoidPlanner planner(1);
    // A failed plan keeps the timing of the previous good one.
    ASSERT_EQ(planQuietly(&planner, makePara(0.0, 4.0)), 0);
    std::string out;
    // The exact texts show the header is printed before any check, and that the zero-distance
    // refusal prints nothing more.
    EXPECT_EQ(planQuietly(&planner, c.para, &out), c.result);
    if (c.output != nullptr) {
      EXPECT_EQ(out, c.output);
    }
    // The 5.0 is the motion time of the 0 to 4 plan made just before.
    EXPECT_DOUBLE_EQ(planner.getMotionTime(), 5.0);
  }
  TrapezoidPlanner at_limit(1);
  // An end speed equal to vmax is accepted; only speeds strictly above it are refused.
  EXPECT_EQ(planQuietly(&at_limit, makePara(0, 4, 1, 1, -1, 1.0, 0)), 0);
}

TEST(TrapezoidPlanner, RetimedAxisEndsAtItsGoalAtTheCommonTime) {
  TrapezoidPlanner slow(1), fast(1), still(1);
  ASSERT_EQ(planQuietly(&slow, makePara(0.0, 4.0)), 0);
  ASSERT_EQ(planQuietly(&fast, makePara(1.0, 3.0)), 0);
  ASSERT_EQ(planQuietly(&still, makePara(-0.5, -0.5)), 0);
  testing::internal::CaptureStdout();
  // Both axes borrow the timing of the 0 to 4 axis, and what rePlan prints is kept off the test
  // log.
  ASSERT_EQ(fast.rePlan(slow.getTimePara()), 0);
  ASSERT_EQ(still.rePlan(slow.getTimePara()), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  // The borrowed durations are kept and only the speed changes. Ramps of 1 s around a 3 s cruise
  // cover 4 times the top speed, so moving 2 needs 0.5.
  EXPECT_NE(out.find("Ta=1.000000,Td=1.000000,Tall=5.000000,Tv=3.000000;\n"
                     "q0=1.000000,q1=3.000000,v0=0.000000,v1=0.000000;\nVv=0.500000;\n"),
            std::string::npos);

  EXPECT_DOUBLE_EQ(fast.timePara().Vv, 0.5);
  EXPECT_DOUBLE_EQ(fast.getMotionTime(), 5.0);
  int arrived = 0;
  EXPECT_NEAR(fast.getPosition(&arrived, 5.0 - 1e-9), 3.0, 1e-8);
  // At the common end time the goal comes back exactly, with the flag set.
  EXPECT_EQ(fast.getPosition(&arrived, 5.0), 3.0);
  EXPECT_EQ(arrived, 1);
  EXPECT_EQ(fast.getPosition(&arrived, 2.5), 2.0);  // symmetric profile: halfway at half time
  EXPECT_EQ(arrived, 0);

  EXPECT_DOUBLE_EQ(still.getMotionTime(), 5.0);
  // An axis with nothing to move still takes the common 5 s and holds -0.5 throughout.
  for (double t : {0.0, 0.5, 1.5, 4.5, 5.0}) EXPECT_EQ(still.getPosition(&arrived, t), -0.5);
}

TEST(TrapezoidPlanner, RePlanRefusesUnusableTiming) {
  TrapezoidPlanner planner(1);
  ASSERT_EQ(planQuietly(&planner, makePara(0.0, 1.0)), 0);
  // None of these three can give a usable motion, so each must return -1.
  TrapezoidTimePara bad;  // all durations zero: no time to move in
  TrapezoidTimePara nan_timing;
  nan_timing.Ta = std::numeric_limits<double>::quiet_NaN();
  testing::internal::CaptureStdout();
  EXPECT_EQ(planner.rePlan(nullptr), -1);
  EXPECT_EQ(planner.rePlan(&bad), -1);
  EXPECT_EQ(planner.rePlan(&nan_timing), -1);
  testing::internal::GetCapturedStdout();
  // The 2.0 is the motion time of the 0 to 1 plan, which survives all three refusals.
  EXPECT_DOUBLE_EQ(planner.getMotionTime(), 2.0);
}

// Position and velocity do not jump where one phase hands over to the next.
// At the end the velocity must be v1 (the position is held at the goal afterwards).
void expectContinuousAtBoundaries(const TrapezoidPlanner& planner, double vmax, double amax,
                                  double v1) {
  const TrapezoidTimePara& tp = planner.timePara();
  const double eps = 1e-6;
  // The end is the sum of the three phases, the point after which the position is held.
  const double end = tp.Ta + tp.Tv + tp.Td;
  for (double b : {tp.Ta, tp.Ta + tp.Tv, end}) {
    // This skips a boundary at time 0, left by a phase of zero length, where b - eps would fall
    // before the start.
    if (b < eps) continue;
    int flag = 0;
    const double before = planner.getPosition(&flag, b - eps);
    const double at = planner.getPosition(&flag, b);
    const double after = planner.getPosition(&flag, b + eps);
    // Over eps the position can change by at most vmax * eps, so a larger step is a jump.
    EXPECT_NEAR(at, before, vmax * eps + 1e-9) << "boundary " << b;
    const double v_left = (at - before) / eps;
    if (b == end) {
      EXPECT_NEAR(v_left, v1, amax * eps + 1e-6) << "end";
      continue;
    }
    EXPECT_NEAR(after, at, vmax * eps + 1e-9) << "boundary " << b;
    const double v_right = (after - at) / eps;
    // Each one-sided slope over eps differs from the velocity at the boundary by at most amax *
    // eps / 2, so the two differ by at most amax * eps. The factor 2 leaves room for rounding.
    EXPECT_NEAR(v_left, v_right, 2.0 * amax * eps + 1e-6) << "boundary " << b;
  }
}

TEST(TrapezoidPlanner, ContinuousAtEveryPhaseBoundary) {
  const TrapezoidPara paras[] = {
      makePara(0.0, 4.0),                    // cruise
      makePara(0.0, 0.25),                   // triangle
      makePara(0.0, -3.0, 1.5, 2.0, -0.5),   // uneven ramps, backwards
      makePara(0.0, 2.0, 1.0, 1.0, -1.0, 0.5, 0.2),  // starts and ends moving
  };
  for (const auto& para : paras) {
    TrapezoidPlanner planner(1);
    ASSERT_EQ(planQuietly(&planner, para), 0);
    // ad is negative, so -ad is compared with aa to get the larger acceleration limit.
    expectContinuousAtBoundaries(planner, para.vmax, std::max(para.aa, -para.ad), para.v1);
  }
  TrapezoidPlanner slow(1), retimed(1);
  ASSERT_EQ(planQuietly(&slow, makePara(0.0, 4.0)), 0);
  ASSERT_EQ(planQuietly(&retimed, makePara(0.0, -1.0)), 0);
  testing::internal::CaptureStdout();
  // The 0 to -1 axis borrows a 5 s timing, yet its own limits of 1 must still bound it.
  ASSERT_EQ(retimed.rePlan(slow.getTimePara()), 0);
  testing::internal::GetCapturedStdout();
  expectContinuousAtBoundaries(retimed, 1.0, 1.0, 0.0);
}

TEST(TrapezoidPlanner, AccessorsAndReplanFlag) {
  TrapezoidPlanner planner(1);
  EXPECT_EQ(planner.replanFlag(), 1);
  // A default-constructed planner reports 0.
  EXPECT_EQ(TrapezoidPlanner().replanFlag(), 0);
  EXPECT_NE(planner.getTimePara(), nullptr);
  const TrapezoidPara para = makePara(0.1, 0.9);
  planner.setPara(&para);
  // getPara returns an untyped pointer, so it is cast back to read q1.
  EXPECT_EQ(static_cast<TrapezoidPara*>(planner.getPara())->q1, 0.9);
  planner.setPara(nullptr);  // ignored
  // getGoal still gives 0.9 from the para set before the ignored null.
  EXPECT_EQ(planner.getGoal(), 0.9);
}

}  // namespace
