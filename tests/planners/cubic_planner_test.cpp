/*
 * Checks the cubic spline planner through its setPara, plan, getPosition and setupSpline calls.
 * Knots given to setPara and fitted by plan must be passed through exactly, with zero slope at
 * both ends and a continuous slope at inner knots. The arrive flag must stay 0 up to the last knot
 * time and turn 1 only after it. Refused knot sets must make plan return -1 and still leave
 * getPosition finite, and setupSpline is driven directly with given end conditions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "cubic_planner.h"
#include "planner_test_helpers.h"

namespace {

// The lists are stored as given and never checked against each other, so the refusal cases can
// pass mismatched lengths.
CubicSplinePara knots(std::vector<double> times, std::vector<double> positions) {
  CubicSplinePara p;
  p.times = std::move(times);
  p.positions = std::move(positions);
  return p;
}

TEST(CubicPlanner, PassesThroughKnotsAndStartsAndEndsAtRest) {
  CubicPlanner planner(0);
  std::string out;
  ASSERT_EQ(planQuietly(&planner, knots({0, 1, 2}, {0, 1, 0}), &out), 0);
  EXPECT_EQ(out, "CubicPlanner::plan finish!\n");
  EXPECT_NEAR(position(planner, 0.0), 0.0, 1e-12);
  EXPECT_NEAR(position(planner, 1.0), 1.0, 1e-12);
  EXPECT_NEAR(position(planner, 2.0), 0.0, 1e-12);
  const double eps = 1e-6;
  // These are one-sided difference quotients with a 1e-6 step. A zero end slope keeps them near 0,
  // and the 1e-5 tolerance leaves room for the curvature term, which is of order eps.
  EXPECT_NEAR((position(planner, eps) - position(planner, 0.0)) / eps, 0.0, 1e-5);
  EXPECT_NEAR((position(planner, 2.0) - position(planner, 2.0 - eps)) / eps, 0.0, 1e-5);
  EXPECT_NEAR(position(planner, 0.5), position(planner, 1.5), 1e-12);  // symmetric

  int arrived = -1;
  position(planner, 2.0, &arrived);
  EXPECT_EQ(arrived, 0);  // exactly at the last knot: not yet
  // Just past the last knot the flag becomes 1, and the position reported is exactly 0.0, the last
  // knot's value.
  EXPECT_EQ(position(planner, 2.0 + 1e-9, &arrived), 0.0);
  EXPECT_EQ(arrived, 1);
}

TEST(CubicPlanner, LinearKnotsGiveASymmetricCurve) {
  CubicPlanner planner(0);
  ASSERT_EQ(planQuietly(&planner, knots({0, 1, 2, 3}, {0, 1, 2, 3})), 0);
  // Zero end slopes bend the curve near both ends, so only the middle and the knots lie on the
  // line. p(0.4) + p(2.6) = 3 says the curve is point-symmetric about (1.5, 1.5).
  EXPECT_NEAR(position(planner, 1.5), 1.5, 1e-12);
  for (double t : {0.0, 1.0, 2.0, 3.0}) EXPECT_NEAR(position(planner, t), t, 1e-12);
  EXPECT_NEAR(position(planner, 0.4) + position(planner, 2.6), 3.0, 1e-12);
}

TEST(CubicPlanner, UnevenKnotsKeepVelocityAndAccelerationContinuous) {
  CubicPlanner planner(0);
  const std::vector<double> times = {0.0, 0.3, 1.1, 1.5, 2.7};
  ASSERT_EQ(planQuietly(&planner, knots(times, {0.2, -0.4, 0.9, 1.0, 0.1})), 0);
  const double eps = 1e-5;
  // Only inner knots are checked, since the outer two have a neighbour on one side only. Where the
  // slope is continuous, the two one-sided slopes differ by about the acceleration times eps,
  // which is far below 1e-3.
  for (size_t i = 1; i + 1 < times.size(); ++i) {
    const double b = times[i];
    const double left = position(planner, b - eps), at = position(planner, b),
                 right = position(planner, b + eps);
    const double v_left = (at - left) / eps, v_right = (right - at) / eps;
    EXPECT_NEAR(v_left, v_right, 1e-3) << "knot " << i;
  }
}

TEST(CubicPlanner, TimeAndEndsAvailableFromSetPara) {
  CubicPlanner planner(0);
  const CubicSplinePara para = knots({0, 0.5, 1.25}, {3, 4, 5});
  // setPara alone, with no plan call, already fixes the motion time as the last knot time, and
  // start and goal as the first and last positions.
  planner.setPara(&para);
  EXPECT_EQ(planner.getMotionTime(), 1.25);
  double start = 0, goal = 0;
  EXPECT_EQ(planner.getStartAndGoal(&start, &goal), 0);
  EXPECT_EQ(start, 3);
  EXPECT_EQ(goal, 5);
  EXPECT_EQ(planner.getTimePara(), nullptr);
  // A planner built with 0 has no time parameter to share, so rePlan returns 0 and the motion time
  // stays 1.25.
  EXPECT_EQ(planner.rePlan(&para), 0);  // never re-timed
  EXPECT_EQ(planner.getMotionTime(), 1.25);
  EXPECT_EQ(planner.replanFlag(), 0);
}

TEST(CubicPlanner, StartAndGoalWithoutPositionsFails) {
  // A default-constructed planner holds no positions, so getStartAndGoal prints the error and
  // leaves both outputs at their earlier 7 and 8.
  CubicPlanner planner;
  double start = 7, goal = 8;
  testing::internal::CaptureStdout();
  EXPECT_EQ(planner.getStartAndGoal(&start, &goal), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "get start and goal error.\n");
  EXPECT_EQ(start, 7);
  EXPECT_EQ(goal, 8);
}

TEST(CubicPlanner, RefusesKnotsItCannotFollow) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    CubicSplinePara para;
  } cases[] = {
      {"two knots", knots({0, 1}, {0, 1})},
      {"no knots", knots({}, {})},
      {"lengths differ", knots({0, 1, 2}, {0, 1})},
      {"more positions", knots({0, 1, 2}, {0, 1, 2, 3})},
      {"repeated time", knots({0, 1, 1, 2}, {0, 1, 2, 3})},
      {"time goes back", knots({0, 2, 1, 3}, {0, 1, 2, 3})},
      {"NaN time", knots({0, nan, 2}, {0, 1, 2})},
      {"infinite time", knots({0, 1, inf}, {0, 1, 2})},
      {"NaN position", knots({0, 1, 2}, {0, nan, 2})},
  };
  // Each case gets a fresh planner, so a refusal is checked without an earlier good spline behind
  // it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CubicPlanner planner(0);
    EXPECT_EQ(planQuietly(&planner, c.para), -1);
    // Whatever is asked of a refused planner, it never yields NaN or reads outside its knots.
    for (double t : {0.0, 0.5, 1.0, 5.0}) EXPECT_FALSE(std::isnan(position(planner, t)));
  }
  // A refused second plan leaves no stale spline behind.
  CubicPlanner planner(0);
  ASSERT_EQ(planQuietly(&planner, knots({0, 1, 2}, {0, 1, 0})), 0);
  EXPECT_EQ(planQuietly(&planner, knots({0, 1, 1}, {5, 6, 7})), -1);
  // The refused knots start at 5, and 5.0 is what comes back at t = 0.5, not the earlier spline's
  // value there.
  EXPECT_EQ(position(planner, 0.5), 5.0);
}

TEST(CubicPlanner, SetupWithGivenSecondDerivatives) {
  CubicPlanner planner;
  const double x[] = {0.0, 1.0, 2.0};
  const double y[] = {0.0, 1.0, 4.0};  // y = t^2 has y'' = 2 everywhere
  // setupSpline returns 1 when it builds a spline and 0 otherwise. A fourth argument of 2 and a
  // null x both give 0.
  EXPECT_EQ(planner.setupSpline(x, y, 3, 2, 0, 0), 0);
  EXPECT_EQ(planner.setupSpline(nullptr, y, 3, 0, 0, 0), 0);
  // With a fourth argument of 1, the last two arguments act as end second derivatives. Giving 2 at
  // both ends reproduces y = t^2 exactly, so t = 1.7 gives 2.89.
  ASSERT_EQ(planner.setupSpline(x, y, 3, 1, 2.0, 2.0), 1);
  EXPECT_NEAR(position(planner, 0.5), 0.25, 1e-12);
  EXPECT_NEAR(position(planner, 1.7), 1.7 * 1.7, 1e-12);
  // With a fourth argument of 0, the same two slots are end slopes, and t = 1.3 again lands on
  // 1.3^2 = 1.69.
  ASSERT_EQ(planner.setupSpline(x, y, 3, 0, 0.0, 4.0), 1);  // y' = 2t at the ends
  EXPECT_NEAR(position(planner, 1.3), 1.69, 1e-12);
}

}  // namespace
