#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

// Reports the median and the 99th percentile of the measured times (sorted in place) as the
// counters median_us and p99_us; nothing when no time was measured.
inline void report_percentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}
