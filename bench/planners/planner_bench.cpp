/*
 * Times the single-axis trajectory planners in two ways: planning, and evaluating at one instant
 * as a control cycle would. Planning covers six trapezoid axes re-timed to the slowest, one
 * 100-knot cubic spline and one quintic segment. Evaluation covers six planned planners of each
 * kind. Parameters are set, and for evaluation the plans are made, outside the timed loop with
 * stdout sent to /dev/null. The planning benchmarks keep that silencer alive while they time.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "buffered_stdout_main.h"
#include "cubic_planner.h"
#include "quintic_planner.h"
#include "stdout_silencer.h"
#include "trapezoid_planner.h"

namespace {

constexpr int kAxes = 6;

TrapezoidPara jointMove(int axis) {
  TrapezoidPara p;
  p.q0 = 0.1 * axis;
  p.q1 = -0.7 + 0.45 * axis;
  p.vmax = 0.5 * (1.0 + 0.1 * axis);
  p.aa = 1.0 + 0.2 * axis;
  p.ad = -p.aa;
  return p;
}

// Knots are 0.05 apart on a sine, so 100 knots span 0 to 4.95, and phase gives each axis its own
// curve.
CubicSplinePara cubicKnots(int n, double phase) {
  CubicSplinePara p;
  for (int i = 0; i < n; ++i) {
    p.times.push_back(0.05 * i);
    p.positions.push_back(std::sin(0.1 * i + phase));
  }
  return p;
}

// One segment 0.42 long that starts and ends at rest.
QuinticSplinePara quinticKnots(double start, double goal) {
  QuinticSplinePara p;
  p.times = {0.0, 0.42};
  p.positions = {start, goal};
  p.velocities = {0.0, 0.0};
  p.accelerations = {0.0, 0.0};
  return p;
}

// Plans all six axes and re-times them to the slowest, as a joint move does.
int planSixAxes(std::vector<TrapezoidPlanner>& axes) {
  // The slowest is the first axis with the longest motion time. Any failed plan or re-plan returns
  // -1 at once and leaves the later axes untouched.
  int slowest = 0;
  for (int i = 0; i < kAxes; ++i) {
    if (axes[i].plan() != 0) return -1;
    if (axes[i].getMotionTime() > axes[slowest].getMotionTime()) slowest = i;
  }
  for (int i = 0; i < kAxes; ++i) {
    // Every other axis takes the slowest axis's time parameters.
    if (i != slowest && axes[i].rePlan(axes[slowest].getTimePara()) != 0) return -1;
  }
  return 0;
}

// Planning cost including the progress lines the planners print (sent to /dev/null).
void BM_SixAxisTrapezoidPlan(benchmark::State& state) {
  std::vector<TrapezoidPlanner> axes(kAxes);
  for (int i = 0; i < kAxes; ++i) {
    const TrapezoidPara para = jointMove(i);
    axes[i].setPara(&para);
  }
  StdoutSilencer quiet;
  // The same six planners are planned again on each iteration.
  for (auto _ : state) benchmark::DoNotOptimize(planSixAxes(axes));
}
BENCHMARK(BM_SixAxisTrapezoidPlan);


// The per-cycle cost: six planners evaluated at one instant.
template <typename Planner>
void evaluateSix(benchmark::State& state, std::vector<std::unique_ptr<Planner>>& planners, double period) {
  std::vector<double> joints(planners.size());
  double t = 0.0;
  for (auto _ : state) {
    int all_arrived = 1;
    for (size_t i = 0; i < planners.size(); ++i) {
      int arrived = 0;
      joints[i] = planners[i]->getPosition(&arrived, t);
      // Stays 1 only if every planner reported arrival.
      all_arrived &= arrived;
    }
    benchmark::DoNotOptimize(joints.data());
    benchmark::DoNotOptimize(all_arrived);
    // t steps 5 ms and wraps to 0 once it reaches period, so some evaluations fall after a move
    // ends; e.g. the quintic segment ends at 0.42 but t runs to about 0.45.
    t = t < period ? t + 0.005 : 0.0;
  }
}

void BM_EvaluateSixTrapezoids(benchmark::State& state) {
  std::vector<std::unique_ptr<TrapezoidPlanner>> planners;
  {
    StdoutSilencer quiet;
    for (int i = 0; i < kAxes; ++i) {
      planners.push_back(std::make_unique<TrapezoidPlanner>(1));
      const TrapezoidPara para = jointMove(i);
      planners.back()->setPara(&para);
      planners.back()->plan();
    }
  }
  evaluateSix(state, planners, 4.0);
}
BENCHMARK(BM_EvaluateSixTrapezoids);

void BM_EvaluateSixCubicSplines100Knots(benchmark::State& state) {
  std::vector<std::unique_ptr<CubicPlanner>> planners;
  {
    StdoutSilencer quiet;
    for (int i = 0; i < kAxes; ++i) {
      planners.push_back(std::make_unique<CubicPlanner>(0));
      const CubicSplinePara para = cubicKnots(100, 0.3 * i);
      planners.back()->setPara(&para);
      planners.back()->plan();
    }
  }
  evaluateSix(state, planners, 5.0);
}
BENCHMARK(BM_EvaluateSixCubicSplines100Knots);

void BM_EvaluateSixQuinticSegments(benchmark::State& state) {
  std::vector<std::unique_ptr<QuinticPlanner>> planners;
  {
    StdoutSilencer quiet;
    for (int i = 0; i < kAxes; ++i) {
      planners.push_back(std::make_unique<QuinticPlanner>(0));
      const QuinticSplinePara para = quinticKnots(0.1 * i, 0.5 - 0.2 * i);
      planners.back()->setPara(&para);
      planners.back()->plan();
    }
  }
  evaluateSix(state, planners, 0.45);
}
BENCHMARK(BM_EvaluateSixQuinticSegments);

void BM_CubicSplinePlan100Knots(benchmark::State& state) {
  CubicPlanner planner(0);
  const CubicSplinePara para = cubicKnots(100, 0.0);
  planner.setPara(&para);
  StdoutSilencer quiet;
  for (auto _ : state) benchmark::DoNotOptimize(planner.plan());
}
BENCHMARK(BM_CubicSplinePlan100Knots);

void BM_QuinticSegmentPlan(benchmark::State& state) {
  QuinticPlanner planner(0);
  const QuinticSplinePara para = quinticKnots(0.0, 1.0);
  planner.setPara(&para);
  StdoutSilencer quiet;
  for (auto _ : state) benchmark::DoNotOptimize(planner.plan());
}
BENCHMARK(BM_QuinticSegmentPlan);

}  // namespace

// Planning prints progress lines: stdout fully buffered unless ARM_BENCH_LINE_BUFFERED=1.
int main(int argc, char** argv) { return bufferedStdoutBenchMain(argc, argv); }
