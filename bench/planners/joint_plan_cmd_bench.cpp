#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "all_axises_joint_plan_cmd.h"
#include "buffered_stdout_main.h"
#include "stdout_silencer.h"
#include "trapezoid_planner.h"
#include "zentarc.h"

namespace {

std::shared_ptr<Robot> sampleArm() {
  StdoutSilencer quiet;
  return std::make_shared<Zentarc>(std::string(ARM_BENCH_CONFIG_DIR) + "/tervane_6axis.yaml");
}

// Trapezoid parameters for every axis: each moves from 0 to its own target.
void setSampleTargets(AllAxisesJointPlanCmd* cmd, int axes) {
  for (int i = 0; i < axes; ++i) {
    TrapezoidPara para;
    para.q1 = -0.7 + 0.45 * i;
    para.vmax = 0.5;
    para.aa = 1.0;
    para.ad = -1.0;
    cmd->setAxisTrajectoryPara(i, &para);
  }
}

// A whole joint move as the command node builds it: command, six planners, parameters,
// planning and re-timing, then destruction.
void BM_JointMoveCommandBuildAndPlan(benchmark::State& state) {
  const std::shared_ptr<Robot> robot = sampleArm();
  const int axes = robot->getRobotPara().axis_num;
  StdoutSilencer quiet;
  for (auto _ : state) {
    AllAxisesJointPlanCmd cmd(robot);
    std::vector<TrajectoryInterface*> planners;
    for (int i = 0; i < axes; ++i) planners.push_back(new TrapezoidPlanner(1));
    cmd.setTrajInterfacePtrs(planners);
    setSampleTargets(&cmd, axes);
    benchmark::DoNotOptimize(cmd.planAllJoints());
  }
}
BENCHMARK(BM_JointMoveCommandBuildAndPlan);

// What the control loop asks of a running joint move every cycle.
void BM_JointMoveCommandCycle(benchmark::State& state) {
  const std::shared_ptr<Robot> robot = sampleArm();
  const int axes = robot->getRobotPara().axis_num;
  AllAxisesJointPlanCmd cmd(robot);
  std::vector<TrajectoryInterface*> planners;
  for (int i = 0; i < axes; ++i) planners.push_back(new TrapezoidPlanner(1));
  cmd.setTrajInterfacePtrs(planners);
  {
    StdoutSilencer quiet;
    setSampleTargets(&cmd, axes);
    cmd.planAllJoints();
  }
  std::vector<double> joints(axes), start(axes), goal(axes);
  double t = 0.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cmd.calAllJointsPostion(joints, t));
    benchmark::DoNotOptimize(cmd.getAllJointsStartAndGoal(start, goal));
    t = t < 6.0 ? t + 0.005 : 0.0;
  }
}
BENCHMARK(BM_JointMoveCommandCycle);

}  // namespace

// Planning prints progress lines: stdout fully buffered unless ARM_BENCH_LINE_BUFFERED=1.
int main(int argc, char** argv) { return bufferedStdoutBenchMain(argc, argv); }
