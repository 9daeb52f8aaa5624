/*
 * Times the sample six-axis arm's dynamics and collision models. Both benchmarks share one
 * parameter set, read from the YAML file the first time it is needed. Each benchmark builds its
 * own model from that set and calls it once per iteration with fixed six-value inputs. One entry
 * changes each time, following the sine of a clock that advances 5 ms per iteration.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "collision_detector_tervane_bot_v5.h"
#include "dynamics_tervane_bot_v5.h"
#include "load_robot_para.h"

namespace {

// Loaded once, on the first call, and handed to every later caller; any loader result other than 0
// aborts the whole benchmark process.
std::shared_ptr<RobotPara> sampleArm() {
  static const std::shared_ptr<RobotPara> para = [] {
    auto loaded = std::make_shared<RobotPara>();
    LoadRobotPara loader;
    if (loader.loadRobotPara(ARM_CONFIG_DIR "/tervane_6axis.yaml", *loaded) != 0) std::abort();
    return loaded;
  }();
  return para;
}

// One joint-torque evaluation of the sample arm (filters, Newton-Euler, friction).
void BM_DynamicsJointTorque(benchmark::State& state) {
  DynamicsTervaneBotV5 model;
  model.initDynamicsPara(sampleArm());
  std::vector<double> q = {0.1, -0.4, 0.8, 0.2, -0.3, 0.5};
  const std::vector<double> qd = {0.3, -0.2, 0.1, 0.4, -0.5, 0.2};
  const std::vector<double> qdd = {1.0, -1.0, 0.5, 0.2, 0.1, -0.3};
  double t = 0.0;
  for (auto _ : state) {
    // Only joint 0 changes from one iteration to the next, following sin(t) between -1 and 1,
    // while t advances 0.005 per call.
    q[0] = std::sin(t);
    benchmark::DoNotOptimize(model.computeJointTorque(q, qd, qdd, t));
    t += 0.005;
  }
}
BENCHMARK(BM_DynamicsJointTorque);

// One collision-detection step of the sample arm, then the drag query of the same cycle.
void BM_CollisionDetectionStep(benchmark::State& state) {
  CollisionDetectorTervaneBotV5 detector;
  detector.initCollisionPara(sampleArm());
  // Model and measured torque differ by at most 0.2 on any joint, and the last two vectors passed
  // are all zeros.
  const std::vector<double> model_torque = {0.0, -5.0, -2.0, 0.1, 0.0, 0.0};
  std::vector<double> measured = {0.2, -4.8, -2.1, 0.0, 0.1, 0.0};
  const std::vector<double> q = {0.1, -0.4, 0.8, 0.2, -0.3, 0.5};
  const std::vector<double> zeros(6, 0.0);
  double t = 0.0;
  for (auto _ : state) {
    // Only joint 0's measured torque moves, between 0.1 and 0.3; both queries of one iteration see
    // the same inputs and time.
    measured[0] = 0.2 + 0.1 * std::sin(t);
    benchmark::DoNotOptimize(detector.detectCollision(model_torque, measured, q, zeros, zeros, t));
    benchmark::DoNotOptimize(detector.detectDragging(model_torque, measured, q, zeros, zeros, t));
    t += 0.005;
  }
}
BENCHMARK(BM_CollisionDetectionStep);

}  // namespace

BENCHMARK_MAIN();
