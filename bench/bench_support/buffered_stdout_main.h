#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// main() of a benchmark whose code prints progress lines. With stdout fully buffered the figures
// show the computing and formatting cost; run with ARM_BENCH_LINE_BUFFERED=1 to pay one write per
// line, as on a terminal.
inline int bufferedStdoutBenchMain(int argc, char** argv) {
  const char* line_buffered = std::getenv("ARM_BENCH_LINE_BUFFERED");
  const bool full = line_buffered == nullptr || std::string(line_buffered) != "1";
  std::setvbuf(stdout, nullptr, full ? _IOFBF : _IOLBF, 1 << 16);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
