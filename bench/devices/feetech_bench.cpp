// One control cycle's motor calls for six feetech servos on one simulated bus at 1 Mbaud, timed
// in the calling thread: the share of the 5 ms period the control loop spends on the motors.
// Goal: at most 0.5 ms per cycle whatever the bus does (answering, silent, reporting errors).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "feetech_motor.h"
#include "latency_percentiles.h"
#include "sim_feetech_bus.h"

namespace {

enum BusState { kAnswering = 0, kSilent = 1, kErrorBits = 2 };

struct SixServos {
  SimFeetechBus sim;
  std::vector<std::unique_ptr<feetechMotor>> motors;

  SixServos() {
    std::string path = sim.devicePath();
    for (unsigned id = 1; id <= 6; ++id) {
      sim.addServo(static_cast<uint8_t>(id));
      motors.push_back(std::make_unique<feetechMotor>(id, 1000000, path, false));
      if (motors.back()->initMotor() != 0) std::abort();
      motors.back()->setEnableStatus(true);
    }
  }
};

// What the loop does for each axis in one cycle: read enable, position, velocity, torque,
// then send the next position and velocity.
void controlCycle(SixServos& arm, double target) {
  for (auto& motor : arm.motors) {
    bool enabled = false;
    double position = 0.0, velocity = 0.0, torque = 0.0;
    benchmark::DoNotOptimize(motor->getEnableStatus(&enabled));
    benchmark::DoNotOptimize(motor->getMotorPosition(&position));
    benchmark::DoNotOptimize(motor->getVelocity(&velocity));
    benchmark::DoNotOptimize(motor->getTorque(&torque));
    benchmark::DoNotOptimize(motor->setMotorPosition(target, 0.5));
  }
}

void BM_FeetechSixServoCycle(benchmark::State& state) {
  SixServos arm;
  const auto bus = static_cast<BusState>(state.range(0));
  arm.sim.setSilent(bus == kSilent);
  for (uint8_t id = 1; id <= 6; ++id) {
    arm.sim.setErrorBits(id, bus == kErrorBits ? 0x04 : 0x00);
  }
  std::vector<double> micros;
  micros.reserve(100000);
  double target = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    controlCycle(arm, target);
    const auto stop = std::chrono::steady_clock::now();
    const std::chrono::duration<double> took = stop - start;
    state.SetIterationTime(took.count());
    micros.push_back(took.count() * 1e6);
    target = target > 0.5 ? 0.0 : target + 0.001;
    // The loop runs once per 5 ms; a shorter pause keeps the run short but lets the bus
    // thread work between cycles as it would.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  report_percentiles(state, micros);
}

}  // namespace

BENCHMARK(BM_FeetechSixServoCycle)
    ->ArgName("bus_answering0_silent1_errors2")
    ->Arg(kAnswering)
    ->Arg(kSilent)
    ->Arg(kErrorBits)
    ->Iterations(4000)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();

BENCHMARK_MAIN();
