// Trajectory action latencies with the controller binary in its own process and a client here:
// from sending a goal to its first feedback, and from the trajectory's last point time to the
// result's arrival.

#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "controller_process.h"
#include "trajectory_client.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A short trajectory (0.15 s) of small moves, out on even runs and back on odd ones.
const std::vector<double> kTimes = {0.0, 0.05, 0.1, 0.15};

TrajectoryClient::Action::Goal shortGoal(int run) {
  const double from = run % 2 == 0 ? 0.0 : 0.02;
  const double to = run % 2 == 0 ? 0.02 : 0.0;
  std::vector<std::vector<double>> rows;
  for (std::size_t i = 0; i < kTimes.size(); ++i) {
    const double q = from + (to - from) * static_cast<double>(i) / (kTimes.size() - 1);
    rows.push_back(std::vector<double>(6, q));
  }
  return TrajectoryClient::goal(rows, kTimes);
}

// The controller and the client start with the first benchmark that needs them, so that listing
// the benchmarks starts nothing; main stops them after the run.
std::unique_ptr<ControllerProcess> controller;
std::unique_ptr<TrajectoryClient> client;
bool peers_failed = false;
int runs = 0;

bool startPeers() {
  if (client) return true;
  if (peers_failed) return false;
  peers_failed = true;
  controller = std::make_unique<ControllerProcess>(
      CONTROLLER_BINARY,
      std::vector<std::string>{"--robot-para-file",
                               std::string(ARM_SOURCE_DIR) + "/config/tervane_6axis.yaml"});
  if (!controller->waitForOutput("---robot_cmd_processor node init. ---", 30s)) {
    std::fprintf(stderr, "controller did not start\n%s\n", controller->output().c_str());
    return false;
  }
  const char* ros_argv[] = {"trajectory_action_bench"};
  rclcpp::init(1, ros_argv);
  auto trajectory_client = std::make_unique<TrajectoryClient>("trajectory_action_bench");
  if (!trajectory_client->waitForServer(20s)) {
    std::fprintf(stderr, "no action server\n");
    return false;
  }
  client = std::move(trajectory_client);
  peers_failed = false;
  return true;
}

void stopPeers() {
  client.reset();
  if (rclcpp::ok()) rclcpp::shutdown();
  if (controller) {
    controller->signal(SIGINT);
    controller->waitForExit(10s);
  }
  controller.reset();
}

struct GoalTimes {
  bool ok = false;
  Clock::duration to_first_feedback{};
  Clock::duration after_last_point{};
};

GoalTimes runGoal() {
  GoalTimes times;
  // Let the loop drop the previous command first; a goal meeting a busy queue waits 50 ms polls.
  std::this_thread::sleep_for(20ms);
  const auto sent = Clock::now();
  const auto id = client->send(shortGoal(runs++));
  const auto result = client->result(id, 10s);
  const auto ended = Clock::now();
  controller->output();  // keep the controller's output pipe from filling
  const auto first = client->firstFeedbackAt(id);
  if (!result || result->result->error_code != 102000000 || !first) return times;
  times.ok = true;
  times.to_first_feedback = *first - sent;
  // The first feedback leaves right after the push, before the loop starts the motion.
  const auto last_point =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kTimes.back()));
  times.after_last_point = ended - (*first + last_point);
  return times;
}

void BM_GoalToFirstFeedback(benchmark::State& state) {
  if (!startPeers()) {
    state.SkipWithError("controller or action server not available");
    return;
  }
  for (auto _ : state) {
    const GoalTimes times = runGoal();
    if (!times.ok) {
      state.SkipWithError("goal did not succeed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(times.to_first_feedback).count());
  }
}

void BM_LastPointTimeToResult(benchmark::State& state) {
  if (!startPeers()) {
    state.SkipWithError("controller or action server not available");
    return;
  }
  for (auto _ : state) {
    const GoalTimes times = runGoal();
    if (!times.ok) {
      state.SkipWithError("goal did not succeed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(times.after_last_point).count());
  }
}

BENCHMARK(BM_GoalToFirstFeedback)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_LastPointTimeToResult)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
  // Nothing leaves loopback, and this benchmark has a domain of its own; the controller inherits
  // both.
  setenv("ROS_LOCALHOST_ONLY", "1", 0);
  setenv("ROS_DOMAIN_ID", "170", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  stopPeers();
  benchmark::Shutdown();
  return peers_failed ? 1 : 0;
}
