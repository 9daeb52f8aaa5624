// The control thread's cost of the lifter's setIoCmd and getIoStatus, measured while the
// lifter's worker polls a simulated controller on a pty every 5 ms, once answering and once
// silent (the worker then sits in response time-outs). Each call's time goes into the median
// and 99th-percentile counters; the worst call is max_us and calls over 1 ms are counted in
// over_1ms. BM_EmptyCall measures nothing but the clock the same way: on a loaded machine its
// max_us and over_1ms show what the scheduler alone adds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "latency_percentiles.h"
#include "sim_updown_lifter.h"
#include "updown_lifter.h"

namespace {

// A lifter on a simulated controller, both running; answering() says whether the lifter has
// heard from the controller within a few seconds.
struct SimulatedSetup {
  SimUpdownLifter sim{1, SimUpdownLifter::Registers{16, 17, false, -1, -1}, 10};
  UpdownLifter lifter{YAML::Load("{type: lifter, dev_name: '" + sim.devicePath() +
                                 "', id: 1, target_register: 16, position_register: 17, "
                                 "positions: {0: 0, 1: 500}, response_timeout_ms: 20, "
                                 "poll_period_ms: 5}")};

  bool answering() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (lifter.getIoStatus(&status) != 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
};

template <typename Call>
void measure(benchmark::State& state, Call call) {
  std::vector<double> micros;
  micros.reserve(1 << 20);
  double worst = 0.0;
  int over_1ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    call();
    const double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    if (micros.size() < micros.capacity()) micros.push_back(us);
    if (us > worst) worst = us;
    if (us > 1000.0) ++over_1ms;
  }
  report_percentiles(state, micros);
  state.counters["max_us"] = worst;
  state.counters["over_1ms"] = over_1ms;
}

void BM_EmptyCall(benchmark::State& state) {
  int value = 0;
  measure(state, [&] { benchmark::DoNotOptimize(++value); });
}
BENCHMARK(BM_EmptyCall)->MinTime(2.0)->UseRealTime();

// state.range(0): 1 the controller answers, 0 it is silent.
void BM_LifterGetIoStatus(benchmark::State& state) {
  SimulatedSetup setup;
  if (!setup.answering()) return state.SkipWithError("the simulated lifter does not answer");
  setup.sim.setSilent(state.range(0) == 0);
  int status = 0;
  measure(state, [&] { benchmark::DoNotOptimize(setup.lifter.getIoStatus(&status)); });
}
BENCHMARK(BM_LifterGetIoStatus)->Arg(1)->Arg(0)->MinTime(2.0)->UseRealTime();

// Commands alternate between two named positions; every call wakes the worker.
void BM_LifterSetIoCmd(benchmark::State& state) {
  SimulatedSetup setup;
  if (!setup.answering()) return state.SkipWithError("the simulated lifter does not answer");
  int command = 0;
  measure(state, [&] {
    benchmark::DoNotOptimize(setup.lifter.setIoCmd(command));
    command ^= 1;
  });
}
BENCHMARK(BM_LifterSetIoCmd)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
