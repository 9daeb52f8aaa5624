/*
 * Checks the quintic spline planner, whose knots each carry a position, velocity and acceleration.
 * The planner must meet those values at every knot and keep a rest-to-rest segment symmetric. It
 * must also raise the arrive flag only after the last knot time and hold the last position from
 * then on. Knot sets it cannot follow make plan return -1, some with a logged reason, while
 * getPosition stays finite.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "planner_test_helpers.h"
#include "quintic_planner.h"

namespace {

// Velocities and accelerations are sized from times before times is moved out, so this order
// matters. Positions may still differ in length, which the refusal cases rely on.
QuinticSplinePara restKnots(std::vector<double> times, std::vector<double> positions) {
  QuinticSplinePara p;
  p.velocities.assign(times.size(), 0.0);
  p.accelerations.assign(times.size(), 0.0);
  p.times = std::move(times);
  p.positions = std::move(positions);
  return p;
}

TEST(QuinticPlanner, EdgeCleaningSegmentAtRestAtBothEnds) {
  QuinticPlanner planner(0);
  std::string out;
  ASSERT_EQ(planQuietly(&planner, restKnots({0.0, 0.42}, {0.0, 1.0}), &out), 0);
  EXPECT_EQ(out, "QuinticPlanner::plan finish!\n");
  EXPECT_NEAR(position(planner, 0.0), 0.0, 1e-9);
  // A rest-to-rest quintic is point-symmetric about its midpoint, so half the time (0.21) lands on
  // half the distance (0.5).
  EXPECT_NEAR(position(planner, 0.21), 0.5, 1e-9);
  EXPECT_NEAR(position(planner, 0.42), 1.0, 1e-9);
  const double e = 1e-4;
  for (double end : {0.0, 0.42}) {
    // Each sample sits e inside its end, so that t - e and t + e both stay within the motion.
    const double t = end == 0.0 ? e : end - e;
    const double centre = position(planner, t);
    const double vel = (position(planner, t + e) - position(planner, t - e)) / (2 * e);
    // The unique rest-to-rest quintic here has an end jerk of 60 * 1 / 0.42^3, about 810. The
    // acceleration e = 1e-4 from an end is therefore about 0.081, which fits under the 0.2
    // tolerance.
    const double acc = (position(planner, t + e) - 2 * centre + position(planner, t - e)) / (e * e);
    EXPECT_NEAR(vel, 0.0, 1e-3) << "end " << end;
    EXPECT_NEAR(acc, 0.0, 0.2) << "end " << end;  // |jerk| * e bounds the sampling error
  }
  int arrived = -1;
  position(planner, 0.42, &arrived);
  EXPECT_EQ(arrived, 0);
  // Past the last knot the position is exactly 1.0, the last knot's value, and the flag is 1.
  EXPECT_EQ(position(planner, 0.42 + 1e-9, &arrived), 1.0);
  EXPECT_EQ(arrived, 1);
}

TEST(QuinticPlanner, MeetsGivenVelocitiesAndAccelerationsAtInnerKnots) {
  QuinticSplinePara para;
  para.times = {0.0, 1.0, 2.0};
  para.positions = {0.0, 1.0, 3.0};
  para.velocities = {0.0, 1.5, 0.0};
  para.accelerations = {0.0, 0.5, 0.0};
  QuinticPlanner planner;
  ASSERT_EQ(planQuietly(&planner, para), 0);
  const double e = 1e-5;
  EXPECT_NEAR(position(planner, 1.0), 1.0, 1e-9);
  // The left and right one-sided slopes both match the given 1.5, so the two segments join with
  // the knot's velocity.
  EXPECT_NEAR((position(planner, 1.0) - position(planner, 1.0 - e)) / e, 1.5, 1e-3);
  EXPECT_NEAR((position(planner, 1.0 + e) - position(planner, 1.0)) / e, 1.5, 1e-3);
  EXPECT_NEAR(position(planner, 2.0), 3.0, 1e-9);
}

TEST(QuinticPlanner, TimesAfterSetParaAndNoRetiming) {
  QuinticPlanner planner(0);
  const QuinticSplinePara para = restKnots({0.0, 0.42}, {0.3, -0.2});
  planner.setPara(&para);
  // setPara alone sets the motion time to the last knot time; no plan call is needed.
  EXPECT_EQ(planner.getMotionTime(), 0.42);
  EXPECT_EQ(planner.getTimePara(), nullptr);
  // rePlan has no timing to take and returns 0, matching the nullptr from getTimePara.
  EXPECT_EQ(planner.rePlan(&para), 0);
  double start = 0, goal = 0;
  EXPECT_EQ(planner.getStartAndGoal(&start, &goal), 0);
  EXPECT_EQ(start, 0.3);
  EXPECT_EQ(goal, -0.2);
  QuinticPlanner empty;
  testing::internal::CaptureStdout();
  EXPECT_EQ(empty.getStartAndGoal(&start, &goal), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "get start and goal error.\n");
}

TEST(QuinticPlanner, RefusesKnotsItCannotFollow) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  QuinticSplinePara short_velocities = restKnots({0, 1, 2}, {0, 1, 2});
  short_velocities.velocities.pop_back();
  QuinticSplinePara nan_acceleration = restKnots({0, 1}, {0, 1});
  nan_acceleration.accelerations[1] = nan;
  const struct {
    const char* name;
    QuinticSplinePara para;
    const char* logged;  // expected in the log, or nullptr
  } cases[] = {
      {"time goes back", restKnots({0, 1, 0.5}, {0, 1, 2}), "the end time is before the start time!!"},
      {"repeated time", restKnots({0, 1, 1}, {0, 1, 2}),
       "The quintic spline planner failed! (Matrix is close to singular or not invertible.)"},
      {"one knot", restKnots({0}, {0}), nullptr},
      {"fewer positions", restKnots({0, 1, 2}, {0, 1}), nullptr},
      {"short velocities", short_velocities, nullptr},
      {"NaN time", restKnots({0, nan}, {0, 1}), nullptr},
      {"NaN acceleration", nan_acceleration, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuinticPlanner planner(0);
    std::string out;
    EXPECT_EQ(planQuietly(&planner, c.para, &out), -1);
    // Only two refusals print a known reason. For the others, only the -1 and the finite positions
    // are checked.
    if (c.logged != nullptr) {
      EXPECT_NE(out.find(c.logged), std::string::npos) << out;
    }
    // The sample times include 3.0, well past every knot set here, so reading beyond the knots is
    // covered.
    for (double t : {0.0, 0.25, 0.75, 3.0}) EXPECT_FALSE(std::isnan(position(planner, t)));
  }
}

}  // namespace
