// Round-trip time of a OneObjectiveJoint service call to another process (the same binary
// started with --service-peer), reported as median and 99th percentile.
#include <benchmark/benchmark.h>

#include <quillrun_protocol/srv/one_objective_joint.hpp>
#include <rclcpp/rclcpp.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "latency_percentiles.h"
#include "peer_process.h"
#include "ros2_bench_main.h"

namespace {

using quillrun_protocol::srv::OneObjectiveJoint;
using namespace std::chrono_literals;

// Path this binary was started as, given to PeerProcess so the service peer runs the same program.
std::string g_self_path;

// The peer answers each request with the number of values it carried, so the six-value request
// below gets 6.
int run_service_peer() {
  auto node = std::make_shared<rclcpp::Node>("service_bench_peer");
  auto service = node->create_service<OneObjectiveJoint>(
      "bench_service", [](const std::shared_ptr<OneObjectiveJoint::Request> request,
                          std::shared_ptr<OneObjectiveJoint::Response> response) {
        response->result = static_cast<int32_t>(request->data.size());
      });
  rclcpp::spin(node);
  return 0;
}

// Waits up to 20 s for the service, then times each call from before async_send_request until its
// future completes on this thread's executor, at most 5 s. A missing reply stops the loop, but the
// round trips already measured are still reported.
void BM_ServiceRoundTripTwoProcesses(benchmark::State& state) {
  PeerProcess peer(g_self_path, "--service-peer");
  auto node = std::make_shared<rclcpp::Node>("service_bench_caller");
  auto client = node->create_client<OneObjectiveJoint>("bench_service");
  if (!client->wait_for_service(20s)) {
    state.SkipWithError("the service peer did not come up");
    return;
  }
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  auto request = std::make_shared<OneObjectiveJoint::Request>();
  request->data = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto future = client->async_send_request(request);
    if (executor.spin_until_future_complete(future, 5s) != rclcpp::FutureReturnCode::SUCCESS) {
      state.SkipWithError("a reply did not arrive");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  // The node leaves the executor before percentiles are reported from the microsecond samples.
  executor.remove_node(node);
  report_percentiles(state, micros);
}
// A fixed 2000 calls; the iteration time is the benchmark's own clock, not the per-call samples.
BENCHMARK(BM_ServiceRoundTripTwoProcesses)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Stored first, so the benchmark can start this program again as its service peer.
  g_self_path = argv[0];
  return ros2BenchMain(argc, argv, "119", "--service-peer", run_service_peer);
}
