#pragma once

#include <benchmark/benchmark.h>

#include <rclcpp/rclcpp.hpp>

#include <sched.h>

#include <cstdlib>
#include <cstring>
#include <string>

// ARM_BENCH_PIN_CPUS="a,b": the benchmark process runs on CPU a, its peer on CPU b (threads
// started later inherit it, the middleware's included).
inline void pinToBenchCpu(bool peer) {
  const char* cpus = std::getenv("ARM_BENCH_PIN_CPUS");
  if (cpus == nullptr) return;
  const std::string list = cpus;
  const size_t comma = list.find(',');
  if (comma == std::string::npos) return;
  const int cpu = std::atoi((peer ? list.substr(comma + 1) : list.substr(0, comma)).c_str());
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof(set), &set);
}

// main() of a ROS 2 benchmark that re-runs its own binary as a peer: DDS stays on loopback in the
// given domain; started with peer_flag it runs run_peer (which handles the signals), otherwise
// the benchmarks.
inline int ros2BenchMain(int argc, char** argv, const char* domain_id, const char* peer_flag,
                         int (*run_peer)()) {
  // Nothing leaves loopback, and this benchmark has a domain of its own.
  setenv("ROS_LOCALHOST_ONLY", "1", 0);
  setenv("ROS_DOMAIN_ID", domain_id, 1);
  const bool peer = argc > 1 && std::strcmp(argv[1], peer_flag) == 0;
  pinToBenchCpu(peer);
  const char* ros_argv[] = {argv[0]};
  rclcpp::init(1, ros_argv, rclcpp::InitOptions(),
               peer ? rclcpp::SignalHandlerOptions::All : rclcpp::SignalHandlerOptions::None);
  int status = 0;
  if (peer) {
    status = run_peer();
  } else {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  rclcpp::shutdown();
  return status;
}
