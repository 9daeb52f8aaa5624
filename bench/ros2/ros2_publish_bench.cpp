// Cost of one small publish (std_msgs/Int32, no subscriber) on its own, and after one 4 MB
// message on another topic: each writer sizes its encode buffer by its own largest message, so
// the two figures should match.
#include <benchmark/benchmark.h>

#include <rclcpp/rclcpp.hpp>
#include <std_msgs/msg/int32.hpp>
#include <std_msgs/msg/string.hpp>

#include <string>

#include "ros2_bench_main.h"

namespace {

void BM_Int32Publish(benchmark::State& state) {
  const bool after_large = state.range(0) != 0;
  auto node = std::make_shared<rclcpp::Node>("bench_publish");
  auto small = node->create_publisher<std_msgs::msg::Int32>("bench_small", 10);
  if (after_large) {
    auto large = node->create_publisher<std_msgs::msg::String>("bench_large", 10);
    std_msgs::msg::String big;
    big.data.assign(4 << 20, 'x');
    large->publish(big);
  }
  std_msgs::msg::Int32 message;
  for (auto _ : state) {
    ++message.data;
    small->publish(message);
  }
  state.SetLabel(after_large ? "after a 4 MB message on another topic" : "alone");
}

BENCHMARK(BM_Int32Publish)->Arg(0)->Arg(1);

int no_peer() { return 0; }

}  // namespace

int main(int argc, char** argv) { return ros2BenchMain(argc, argv, "217", "--no-peer", no_peer); }
