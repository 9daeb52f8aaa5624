// Seeded randomized invariants of the trapezoid planner: whatever the start, goal and limits, a
// successful plan stays within its limits, never yields NaN and ends exactly at the goal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "trapezoid_planner.h"

namespace {

// Wraps a fixed-seed 64-bit Mersenne Twister, so every run draws the same cases and a failure can
// be reproduced from its case number.
struct Rng {
  std::mt19937_64 engine;
  explicit Rng(unsigned seed) : engine(seed) {}
  // A fresh distribution per draw ties each call to its own bounds only.
  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(engine); }
};

// Starts and goals lie in [-3, 3], the limits are positive, and ad is negative. With moving_ends
// the end speeds are drawn within ±vmax, so the over-vmax refusal cannot arise.
TrapezoidPara randomPara(Rng* rng, bool moving_ends) {
  TrapezoidPara p;
  p.q0 = rng->uniform(-3.0, 3.0);
  p.q1 = rng->uniform(-3.0, 3.0);
  p.vmax = rng->uniform(0.05, 3.0);
  p.aa = rng->uniform(0.1, 10.0);
  p.ad = -rng->uniform(0.1, 10.0);
  if (moving_ends) {
    p.v0 = rng->uniform(-p.vmax, p.vmax);
    p.v1 = rng->uniform(-p.vmax, p.vmax);
  }
  return p;
}

// Runs plan with its printout captured and dropped, keeping hundreds of plans off the test log.
int planSilently(TrapezoidPlanner* planner) {
  testing::internal::CaptureStdout();
  const int result = planner->plan();
  testing::internal::GetCapturedStdout();
  return result;
}

int rePlanSilently(TrapezoidPlanner* planner, void* time_para) {
  testing::internal::CaptureStdout();
  const int result = planner->rePlan(time_para);
  testing::internal::GetCapturedStdout();
  return result;
}

// Samples the whole motion; velocity and acceleration from finite differences.
void expectWithinLimits(const TrapezoidPlanner& planner, double vmax, double amax,
                        bool ends_at_rest = true) {
  const double tall = planner.getMotionTime();
  ASSERT_TRUE(std::isfinite(tall));
  ASSERT_GT(tall, 0.0);
  // The step is tall / 2000 but never below 1e-3. A 0.5 s move is therefore sampled every 1e-3,
  // and a 10 s move every 5e-3.
  const double dt = std::max(tall / 2000.0, 1e-3);
  int flag = 0;
  double prev2 = planner.getPosition(&flag, 0.0);
  double prev1 = planner.getPosition(&flag, dt);
  ASSERT_TRUE(std::isfinite(prev2) && std::isfinite(prev1));
  // A move that ends moving is held at its goal afterwards: then sample the motion itself only.
  const double end = ends_at_rest ? tall + 2.0 * dt : tall;
  for (double t = 2.0 * dt; t <= end; t += dt) {
    const double pos = planner.getPosition(&flag, t);
    ASSERT_TRUE(std::isfinite(pos)) << "t=" << t;
    const double vel = (pos - prev1) / dt;
    // Within one phase the position is quadratic, so the second difference gives its acceleration
    // exactly. Across a phase change it is a blend of both sides, still no larger than amax.
    const double acc = (pos - 2.0 * prev1 + prev2) / (dt * dt);
    // The first difference is an average velocity over dt, so it cannot exceed the profile's
    // largest speed.
    ASSERT_LE(std::fabs(vel), vmax * (1.0 + 1e-9) + 1e-9) << "t=" << t;
    ASSERT_LE(std::fabs(acc), amax * (1.0 + 1e-6) + 1e-6) << "t=" << t;
    prev2 = prev1;
    prev1 = pos;
  }
}

void expectEndsAtGoal(const TrapezoidPlanner& planner, double goal) {
  int flag = 0;
  // Equality is exact: at the motion time the goal itself must come back, not a rounded sum.
  EXPECT_EQ(planner.getPosition(&flag, planner.getMotionTime()), goal);
  EXPECT_EQ(flag, 1);
  EXPECT_NEAR(planner.getPosition(&flag, planner.getMotionTime() - 1e-7), goal, 1e-6);
}

TEST(TrapezoidRandom, SingleAxisStaysWithinLimitsAndEndsAtGoal) {
  Rng rng(20240607);
  int planned_moving = 0;
  for (int i = 0; i < 600; ++i) {
    // Even cases run from rest to rest, and odd cases start and end moving.
    const bool moving_ends = i % 2 == 1;
    const TrapezoidPara para = randomPara(&rng, moving_ends);
    SCOPED_TRACE(testing::Message() << "case " << i << " q0=" << para.q0 << " q1=" << para.q1
                                    << " v0=" << para.v0 << " v1=" << para.v1 << " vmax="
                                    << para.vmax << " aa=" << para.aa << " ad=" << para.ad);
    TrapezoidPlanner planner(1);
    planner.setPara(&para);
    const int result = planSilently(&planner);
    if (!moving_ends) {
      ASSERT_EQ(result, 0);  // from rest to rest every finite move can be planned
    } else if (result != 0) {
      // With end speeds within vmax, -2 (a move the limits cannot fit) is the only refusal
      // allowed.
      ASSERT_EQ(result, -2);
      continue;
    } else {
      ++planned_moving;
    }
    expectWithinLimits(planner, para.vmax, std::max(para.aa, -para.ad), para.v1 == 0.0);
    int flag = 0;
    EXPECT_NEAR(planner.getPosition(&flag, 0.0), para.q0, 1e-12);
    expectEndsAtGoal(planner, para.q1);
  }
  // This counts moving-end plans out of 300 odd cases.
  EXPECT_GT(planned_moving, 100);  // the moving-end branch was really exercised
}

TEST(TrapezoidRandom, RetimedAxesEndTogetherAtTheirGoals) {
  Rng rng(77);
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    std::vector<TrapezoidPlanner> axes(6);
    std::vector<TrapezoidPara> paras;
    size_t slowest = 0;
    for (size_t i = 0; i < axes.size(); ++i) {
      paras.push_back(randomPara(&rng, false));
      axes[i].setPara(&paras[i]);
      ASSERT_EQ(planSilently(&axes[i]), 0);
      // The comparison is strict, so among equal motion times the first axis stays the slowest.
      if (axes[i].getMotionTime() > axes[slowest].getMotionTime()) slowest = i;
    }
    const double common_time = axes[slowest].getMotionTime();
    for (size_t i = 0; i < axes.size(); ++i) {
      // The slowest axis already has the common timing and is not replanned.
      if (i != slowest) {
        ASSERT_EQ(rePlanSilently(&axes[i], axes[slowest].getTimePara()), 0);
      }
      // Exact equality: every retimed axis must take the slowest axis's motion time to the last
      // bit.
      EXPECT_EQ(axes[i].getMotionTime(), common_time);
      const TrapezoidTimePara& tp = axes[i].timePara();
      for (double v : {tp.Vv, tp.Ta, tp.Pa, tp.Td, tp.Pd, tp.Tv, tp.Pv, tp.acc, tp.dec, tp.Tall}) {
        ASSERT_TRUE(std::isfinite(v));
      }
      // Borrowed durations need not respect the axis's own limits, but the profile must stay a
      // trapezoid: never faster than its cruise velocity, no acceleration beyond its ramps.
      expectWithinLimits(axes[i], std::fabs(tp.Vv), std::max(std::fabs(tp.acc), std::fabs(tp.dec)));
      expectEndsAtGoal(axes[i], paras[i].q1);
    }
  }
}

TEST(TrapezoidRandom, RetimingToItsOwnTimingChangesNothing) {
  Rng rng(5);
  for (int i = 0; i < 200; ++i) {
    const TrapezoidPara para = randomPara(&rng, i % 2 == 1);
    TrapezoidPlanner planner(1);
    planner.setPara(&para);
    if (planSilently(&planner) != 0) continue;
    const TrapezoidTimePara own = planner.timePara();
    TrapezoidPlanner copy(1);
    copy.setPara(&para);
    ASSERT_EQ(planSilently(&copy), 0);
    // own is a by-value copy of the timing, and const_cast is needed only because rePlan takes a
    // non-const void pointer.
    ASSERT_EQ(rePlanSilently(&copy, const_cast<TrapezoidTimePara*>(&own)), 0);
    // About a hundred samples span the motion, each compared with the planner that was never
    // retimed.
    for (double t = 0.0; t <= own.Tall; t += own.Tall / 97.0) {
      int a = 0, b = 0;
      ASSERT_NEAR(copy.getPosition(&a, t), planner.getPosition(&b, t), 1e-9) << "case " << i;
    }
  }
}

}  // namespace
