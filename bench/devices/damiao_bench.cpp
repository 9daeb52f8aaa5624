#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "damiao_motor.h"
#include "release_together.h"
#include "sim_damiao_adapter.h"

namespace {

constexpr int kMotors = 6;

// Six motors on one simulated adapter, initialised and enabled.
struct SixMotors {
  SixMotors() {
    for (int i = 1; i <= kMotors; ++i) {
      sim.addMotor(i, 0x10 + i);
      motors.push_back(std::make_unique<damiaoMotor>(4340, i, 1, 0x10 + i, sim.devicePath(),
                                                     false, 20.0f, 1.0f));
      if (motors.back()->initMotor() != 0) std::abort();
      motors.back()->setEnableStatus(true);
    }
    sim.waitUntil(
        [&] {
          for (int i = 1; i <= kMotors; ++i) {
            if (!sim.motor(i).enabled) return false;
          }
          return true;
        },
        std::chrono::seconds(2));
  }
  SimDamiaoAdapter sim;
  std::vector<std::unique_ptr<damiaoMotor>> motors;
};

// What the control loop does with every motor in one 5 ms cycle: enable state, position,
// velocity and torque read back, then the next position and velocity target written. The time
// reported is the wall time of those calls in the calling thread; the rest of the period is
// slept, as the loop does, while the bus threads and the simulated adapter work.
void runCycles(benchmark::State& state, bool silent) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kPeriod = std::chrono::milliseconds(5);
  SixMotors six;
  six.sim.setSilent(silent);
  double t = 0.0;
  int failures = 0;
  uint64_t taken_before = 0;
  for (int i = 1; i <= kMotors; ++i) taken_before += six.sim.motor(i).commands;
  auto next_cycle = Clock::now();
  for (auto _ : state) {
    t += 0.005;
    const double target = 0.3 * std::sin(t);
    const double speed = 0.3 * std::cos(t);
    const auto start = Clock::now();
    for (auto& m : six.motors) {
      bool enabled = false;
      double position = 0, velocity = 0, torque = 0;
      failures += m->getEnableStatus(&enabled) != 0;
      failures += m->getMotorPosition(&position) != 0;
      failures += m->getVelocity(&velocity) != 0;
      failures += m->getTorque(&torque) != 0;
      failures += m->setMotorPosition(target, speed) != 0;
      benchmark::DoNotOptimize(position);
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    next_cycle += kPeriod;
    std::this_thread::sleep_until(next_cycle);
  }
  state.counters["failed_calls_per_cycle"] =
      benchmark::Counter(failures, benchmark::Counter::kAvgIterations);
  // Flow control must cost a healthy bus nothing: each motor takes every cycle's target (a
  // target replaced before it left is lost to its motor).
  uint64_t taken = 0;
  for (int i = 1; i <= kMotors; ++i) taken += six.sim.motor(i).commands;
  state.counters["targets_taken_per_motor_cycle"] = benchmark::Counter(
      static_cast<double>(taken - taken_before) / kMotors, benchmark::Counter::kAvgIterations);
}

void BM_DamiaoSixMotorCycle(benchmark::State& state) { runCycles(state, false); }
void BM_DamiaoSixMotorCycleSilentAdapter(benchmark::State& state) { runCycles(state, true); }

// Shutdown on a stalled adapter: each of the six motors has a disable queued that cannot leave;
// the time to destroy them all, which closes the bus. Its waits run together, bounded by the
// bus's flush timeout.
void BM_DamiaoSixMotorCloseStalledAdapter(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    SixMotors six;
    six.sim.setStalled(true);
    for (auto& m : six.motors) m->setEnableStatus(false);
    const auto start = Clock::now();
    six.motors.clear();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    six.sim.setStalled(false);
  }
}

// Shutdown as the robot does it with two stalled adapters, three motors on each and a disable
// queued for every motor: the time to release them all. Each bus waits for its queued frames
// within its own bound; the two waits run together.
void BM_DamiaoTwoStalledAdaptersClose(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  constexpr int kPerAdapter = 3;
  for (auto _ : state) {
    SimDamiaoAdapter sims[2];
    std::vector<std::shared_ptr<damiaoMotor>> motors;
    for (auto& sim : sims) {
      for (int i = 1; i <= kPerAdapter; ++i) {
        sim.addMotor(i, 0x10 + i);
        motors.push_back(std::make_shared<damiaoMotor>(4340, i, 1, 0x10 + i, sim.devicePath(),
                                                       false, 20.0f, 1.0f));
        if (motors.back()->initMotor() != 0) std::abort();
      }
    }
    for (auto& sim : sims) sim.setStalled(true);
    for (auto& m : motors) m->setEnableStatus(false);
    std::vector<std::shared_ptr<void>> owners(motors.begin(), motors.end());
    motors.clear();
    const auto start = Clock::now();
    releaseTogether(std::move(owners));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    for (auto& sim : sims) sim.setStalled(false);
  }
}

BENCHMARK(BM_DamiaoTwoStalledAdaptersClose)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);
BENCHMARK(BM_DamiaoSixMotorCloseStalledAdapter)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);
BENCHMARK(BM_DamiaoSixMotorCycle)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(1000);
BENCHMARK(BM_DamiaoSixMotorCycleSilentAdapter)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(1000);

}  // namespace

int main(int argc, char** argv) {
  setenv("ROS_LOCALHOST_ONLY", "1", 0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
