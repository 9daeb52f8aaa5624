/*
 * Times the sample arm's kinematics on one fixed joint vector: forward kinematics, the end pose,
 * the Jacobian, all inverse solutions and the one nearest a seed. makeSampleArm builds a fresh
 * solver for each benchmark from the sample arm's parameters and MDH values, with stdout silenced.
 * The inverse benchmarks solve for the pose that forwardKinematics gives at kJoints, so that pose
 * is reachable, and the nearest search is seeded with kJoints itself.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "sample_arm.h"
#include "stdout_silencer.h"
#include "zentarc_kinematics.h"

namespace {

ZentarcKinematics makeSampleArm() {
  StdoutSilencer quiet;
  ZentarcKinematics kin(sample_arm::robotPara());
  const MdhPara mdh = sample_arm::mdh();
  kin.setMdhPara(mdh.zds, mdh.xas, mdh.alphas, mdh.qzeros);
  return kin;
}

const std::vector<double> kJoints = {0.3, 0.2, 1.0, 0.5, 0.7, -1.0};

void BM_ForwardKinematics(benchmark::State& state) {
  ZentarcKinematics kin = makeSampleArm();
  for (auto _ : state) benchmark::DoNotOptimize(kin.forwardKinematics(kJoints));
}
BENCHMARK(BM_ForwardKinematics);

void BM_ComputeEndPose(benchmark::State& state) {
  ZentarcKinematics kin = makeSampleArm();
  for (auto _ : state) benchmark::DoNotOptimize(kin.computeEndPose(kJoints));
}
BENCHMARK(BM_ComputeEndPose);

void BM_Jacobian(benchmark::State& state) {
  ZentarcKinematics kin = makeSampleArm();
  // One forward pass at kJoints runs before timing, so every getJacobian call is timed after a
  // forward pass at that configuration.
  kin.forwardKinematics(kJoints);
  for (auto _ : state) benchmark::DoNotOptimize(kin.getJacobian());
}
BENCHMARK(BM_Jacobian);

void BM_AllIkSolutions(benchmark::State& state) {
  ZentarcKinematics kin = makeSampleArm();
  const Eigen::Matrix4d pose = kin.forwardKinematics(kJoints);
  std::vector<std::vector<double>> solutions;
  StdoutSilencer quiet;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kin.getAllIkSolutions(pose, solutions));
    benchmark::ClobberMemory();
  }
  state.counters["solutions"] = static_cast<double>(solutions.size());
}
BENCHMARK(BM_AllIkSolutions);

void BM_NearestIk(benchmark::State& state) {
  ZentarcKinematics kin = makeSampleArm();
  const Eigen::Matrix4d pose = kin.forwardKinematics(kJoints);
  std::vector<double> joints;
  StdoutSilencer quiet;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kin.inverseKinematics(pose, kJoints, joints, true));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_NearestIk);

}  // namespace

BENCHMARK_MAIN();
