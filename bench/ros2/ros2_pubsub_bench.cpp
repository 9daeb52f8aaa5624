// Publish-to-callback latency and throughput of the ROS 2 layer for the controller's two
// status payloads (6-value Float64MultiArray, 6-joint JointState), in one process and
// between two processes (this binary re-run as an echo peer; latency there is a round trip).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/joint_state.hpp>
#include <std_msgs/msg/float64_multi_array.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "latency_percentiles.h"
#include "peer_process.h"
#include "ros2_bench_main.h"
#include "spinning_thread.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ArrayMsg = std_msgs::msg::Float64MultiArray;
using JointsMsg = sensor_msgs::msg::JointState;

// Depth of every queue in Loop and the echo peer, and the number of samples one throughput
// iteration publishes, so a whole burst fits in a queue.
constexpr int kBurst = 1000;
// Path this binary was started as (argv[0]), handed to each PeerProcess so the echo peer is this
// same program.
std::string g_self_path;

// The sequence number rides in a field the payload does not otherwise use.
void set_sequence(ArrayMsg& m, uint32_t seq) { m.layout.data_offset = seq; }
uint32_t sequence_of(const ArrayMsg& m) { return m.layout.data_offset; }
// JointState carries the sequence number in its stamp's nanoseconds. The connection values
// UINT32_MAX - 1 and UINT32_MAX stay apart from the small numbers the measurements use.
void set_sequence(JointsMsg& m, uint32_t seq) { m.header.stamp.nanosec = seq; }
uint32_t sequence_of(const JointsMsg& m) { return m.header.stamp.nanosec; }

// The unused pointer only selects the overload, so callers write sample(static_cast<T*>(nullptr))
// to get the fixed payload for T.
ArrayMsg sample(ArrayMsg*) {
  ArrayMsg m;
  m.data = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  return m;
}

JointsMsg sample(JointsMsg*) {
  JointsMsg m;
  m.header.frame_id = "arm_base_link";
  for (int i = 1; i <= 6; ++i) {
    m.name.push_back("joint" + std::to_string(i));
    m.position.push_back(0.1 * i);
    m.velocity.push_back(0.01 * i);
    m.effort.push_back(1.0 * i);
  }
  return m;
}

template <typename T>
const char* topic_suffix() {
  // Any type other than ArrayMsg gets "joints", which keeps the two payload types on separate
  // topics.
  return std::is_same_v<T, ArrayMsg> ? "array" : "joints";
}

// Counts received samples and remembers the newest sequence number.
struct Arrivals {
  std::mutex mutex;
  std::condition_variable changed;
  // Holds UINT32_MAX until the first sample arrives. measure_latency numbers from 1, so neither
  // this value nor the connection sample's UINT32_MAX - 1 satisfies its wait.
  uint32_t last = UINT32_MAX;
  uint64_t count = 0;

  void record(uint32_t seq) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      last = seq;
      ++count;
    }
    changed.notify_all();
  }
  // The predicate runs with mutex held, so it may read last and count directly. The result is the
  // predicate's final value, false when the timeout passed first.
  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, done);
  }
};

// A node that publishes on one topic and listens on another, spun on its own thread.
template <typename T>
class Loop {
 public:
  // The node name comes from a process-wide counter (bench_1, bench_2, ...), so Loops made one
  // after another never share a name. When both topics are equal, the node hears its own samples.
  Loop(const std::string& out_topic, const std::string& in_topic)
      : node_(std::make_shared<rclcpp::Node>("bench_" + std::to_string(++counter_))),
        publisher_(node_->create_publisher<T>(out_topic, rclcpp::QoS(kBurst))),
        subscription_(node_->create_subscription<T>(
            in_topic, rclcpp::QoS(kBurst), [this](const T& m) { arrivals_.record(sequence_of(m)); })) {
    executor_.add_node(node_);
    spinner_.emplace(executor_);
  }
  ~Loop() {
    // The spinner is reset first, ahead of the executor, node and arrivals that its callbacks use.
    spinner_.reset();
  }

  // Publishes until the first sample comes back (endpoints of a new process match late).
  bool connect() {
    // Every connection sample carries UINT32_MAX - 1, and any arrival ends the loop. Each try
    // waits 100 ms, so about 200 tries fit in the 20 s.
    T message = sample(static_cast<T*>(nullptr));
    const auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline) {
      set_sequence(message, UINT32_MAX - 1);
      publisher_->publish(message);
      if (arrivals_.wait_for([this] { return arrivals_.count > 0; }, 100ms)) {
        drain();
        return true;
      }
    }
    return false;
  }

  // Lets stragglers of earlier runs arrive before anything is measured.
  void drain() {
    // Returns once count stays unchanged across one 20 ms sleep, so it takes at least 20 ms even
    // with nothing in flight.
    uint64_t seen = 0;
    do {
      seen = arrivals_.count;
      std::this_thread::sleep_for(20ms);
    } while (arrivals_.count != seen);
  }

  std::shared_ptr<rclcpp::Publisher<T>>& publisher() { return publisher_; }
  Arrivals& arrivals() { return arrivals_; }

 private:
  static inline std::atomic<int> counter_{0};
  std::shared_ptr<rclcpp::Node> node_;
  std::shared_ptr<rclcpp::Publisher<T>> publisher_;
  std::shared_ptr<rclcpp::Subscription<T>> subscription_;
  Arrivals arrivals_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::optional<SpinningThread> spinner_;
};

template <typename T>
void measure_latency(benchmark::State& state, Loop<T>& loop) {
  // Each iteration publishes seq and waits up to 5 s for exactly that number to be the newest
  // arrival. The span from just before publish to the wake-up is both the manual iteration time
  // and one percentile sample in microseconds. A lost sample ends the run without percentiles.
  T message = sample(static_cast<T*>(nullptr));
  std::vector<double> micros;
  uint32_t seq = 0;
  for (auto _ : state) {
    set_sequence(message, ++seq);
    const auto start = Clock::now();
    loop.publisher()->publish(message);
    if (!loop.arrivals().wait_for([&] { return loop.arrivals().last == seq; }, 5s)) {
      state.SkipWithError("sample lost");
      return;
    }
    const std::chrono::duration<double> took = Clock::now() - start;
    state.SetIterationTime(took.count());
    micros.push_back(took.count() * 1e6);
  }
  report_percentiles(state, micros);
}

template <typename T>
void measure_throughput(benchmark::State& state, Loop<T>& loop) {
  // Each iteration publishes kBurst samples back to back, then waits up to 20 s for count to rise
  // by kBurst. Sequence numbers are not checked, so any arrivals count. Items processed is
  // iterations times 1000.
  T message = sample(static_cast<T*>(nullptr));
  for (auto _ : state) {
    const uint64_t before = loop.arrivals().count;
    for (int i = 0; i < kBurst; ++i) {
      set_sequence(message, static_cast<uint32_t>(i));
      loop.publisher()->publish(message);
    }
    if (!loop.arrivals().wait_for([&] { return loop.arrivals().count >= before + kBurst; }, 20s)) {
      state.SkipWithError("samples lost");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
}

template <typename T>
void BM_SameProcessLatency(benchmark::State& state) {
  const std::string topic = std::string("bench_local_") + topic_suffix<T>();
  Loop<T> loop(topic, topic);
  if (!loop.connect()) return state.SkipWithError("no match");
  measure_latency(state, loop);
}

template <typename T>
void BM_SameProcessThroughput(benchmark::State& state) {
  const std::string topic = std::string("bench_local_") + topic_suffix<T>();
  Loop<T> loop(topic, topic);
  if (!loop.connect()) return state.SkipWithError("no match");
  measure_throughput(state, loop);
}

template <typename T>
void BM_TwoProcessRoundTrip(benchmark::State& state) {
  PeerProcess peer(g_self_path, "--echo-peer");
  // Publishes on bench_ping_ and listens on bench_pong_. The echo peer republishes each ping as a
  // pong, so each measured latency is a full round trip.
  Loop<T> loop(std::string("bench_ping_") + topic_suffix<T>(), std::string("bench_pong_") + topic_suffix<T>());
  if (!loop.connect()) return state.SkipWithError("peer did not answer");
  measure_latency(state, loop);
}

template <typename T>
void BM_TwoProcessThroughput(benchmark::State& state) {
  PeerProcess peer(g_self_path, "--echo-peer");
  Loop<T> loop(std::string("bench_ping_") + topic_suffix<T>(), std::string("bench_pong_") + topic_suffix<T>());
  if (!loop.connect()) return state.SkipWithError("peer did not answer");
  measure_throughput(state, loop);
}

// Ping-pong as a plain rclcpp program runs it: each pong's callback publishes the next ping, so
// only the two executors and the middleware sit in the loop. Set ARM_BENCH_PIN_CPUS=a,b to pin
// this process to CPU a and the echo peer to CPU b.
template <typename T>
class PingPong {
 public:
  explicit PingPong(int round_trips)
      : node_(std::make_shared<rclcpp::Node>("bench_ping_pong")),
        publisher_(node_->create_publisher<T>(std::string("bench_ping_") + topic_suffix<T>(),
                                              rclcpp::QoS(10))),
        subscription_(node_->create_subscription<T>(
            std::string("bench_pong_") + topic_suffix<T>(), rclcpp::QoS(10),
            [this](const T& m) { on_pong(m); })),
        message_(sample(static_cast<T*>(nullptr))),
        target_(round_trips) {
    micros_.reserve(static_cast<size_t>(round_trips));
    executor_.add_node(node_);
    spinner_.emplace(executor_);
  }
  ~PingPong() {
    spinner_.reset();
  }

  // Pings until the peer answers, then lets stragglers arrive.
  bool connect() {
    const auto deadline = Clock::now() + 20s;
    // Sends a UINT32_MAX ping every 100 ms until on_pong sees a pong while not running, or until
    // 20 s pass. The following 100 ms sleep lets answers to the extra pings arrive before run.
    while (Clock::now() < deadline && arrivals_.wait_for([this] { return connected_; }, 100ms) == false) {
      send(UINT32_MAX);
    }
    std::this_thread::sleep_for(100ms);
    return connected_;
  }

  // Round trip times in microseconds; empty when a pong was lost.
  std::vector<double> run() {
    {
      // running_ is set under the mutex that on_pong takes, so the first pong after send(0) counts
      // as a measured reply, not a connection answer.
      std::lock_guard<std::mutex> lock(arrivals_.mutex);
      running_ = true;
    }
    send(0);
    // Waits up to 60 s for on_pong to clear running_ after the last round trip; a timeout returns
    // an empty vector, which the caller reports as a lost pong.
    if (!arrivals_.wait_for([this] { return !running_; }, 60s)) return {};
    return micros_;
  }

 private:
  void send(uint32_t seq) {
    set_sequence(message_, seq);
    sent_at_ = Clock::now();
    publisher_->publish(message_);
  }

  void on_pong(const T& m) {
    // The arrival time is taken before the lock, so time spent waiting for the mutex does not
    // enter the round trip.
    const auto now = Clock::now();
    std::unique_lock<std::mutex> lock(arrivals_.mutex);
    if (!running_) {
      connected_ = true;
      lock.unlock();
      arrivals_.changed.notify_all();
      return;
    }
    const uint32_t seq = sequence_of(m);
    // A measured pong must carry the count of round trips already recorded, so replies to send(0),
    // send(1), ... come back as 0, 1, .... A late answer to a connection ping carries UINT32_MAX
    // and is dropped.
    if (seq != micros_.size()) return;  // a straggler of the connection pings
    micros_.push_back(std::chrono::duration<double, std::micro>(now - sent_at_).count());
    // The next ping leaves from this callback on the executor's thread, after the lock is
    // released. With target 2000, pongs 0 to 1998 each send the next ping, and pong 1999 ends the
    // run.
    if (micros_.size() < static_cast<size_t>(target_)) {
      lock.unlock();
      send(seq + 1);
      return;
    }
    running_ = false;
    lock.unlock();
    arrivals_.changed.notify_all();
  }

  std::shared_ptr<rclcpp::Node> node_;
  std::shared_ptr<rclcpp::Publisher<T>> publisher_;
  std::shared_ptr<rclcpp::Subscription<T>> subscription_;
  T message_;
  const int target_;
  Clock::time_point sent_at_;
  std::vector<double> micros_;
  // Only its mutex and condition variable are used here; record is never called, so count and last
  // never change.
  Arrivals arrivals_;
  bool connected_ = false;
  bool running_ = false;
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::optional<SpinningThread> spinner_;
};

// A busy loop at the default priority on the CPUs this process may use (with
// ARM_BENCH_PIN_CPUS=a,a: the one CPU both sides share), for the case of a contended CPU.
class BusyLoop {
 public:
  // The thread starts in the initializer list and reads stop_ at once. stop_ is declared before
  // thread_, so it is already false when the thread begins.
  BusyLoop()
      : thread_([this] {
          while (!stop_.load(std::memory_order_relaxed)) {
          }
        }) {}
  ~BusyLoop() {
    stop_ = true;
    thread_.join();
  }
  BusyLoop(const BusyLoop&) = delete;
  BusyLoop& operator=(const BusyLoop&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Argument busy_loop: 1 runs a BusyLoop while the round trips are measured.
template <typename T>
void BM_TwoProcessPingPong(benchmark::State& state) {
  constexpr int kRoundTrips = 2000;
  PeerProcess peer(g_self_path, "--echo-peer");
  PingPong<T> ping_pong(kRoundTrips);
  if (!ping_pong.connect()) return state.SkipWithError("peer did not answer");
  std::optional<BusyLoop> busy;
  // The busy loop starts only after connect, so it competes with the measured round trips alone.
  if (state.range(0) != 0) busy.emplace();
  std::vector<double> micros;
  for (auto _ : state) {
    micros = ping_pong.run();
    if (micros.empty()) return state.SkipWithError("pong lost");
    double total = 0;
    for (double m : micros) total += m;
    // Manual iteration time is the mean round trip in seconds. For example, 2000 round trips
    // totalling 50,000 µs give 25 µs, that is 2.5e-5 s.
    state.SetIterationTime(total * 1e-6 / static_cast<double>(micros.size()));
  }
  report_percentiles(state, micros);
}

BENCHMARK_TEMPLATE(BM_SameProcessLatency, ArrayMsg)->UseManualTime()->Iterations(2000);
BENCHMARK_TEMPLATE(BM_SameProcessLatency, JointsMsg)->UseManualTime()->Iterations(2000);
BENCHMARK_TEMPLATE(BM_SameProcessThroughput, ArrayMsg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_SameProcessThroughput, JointsMsg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_TwoProcessRoundTrip, ArrayMsg)->UseManualTime()->Iterations(2000);
BENCHMARK_TEMPLATE(BM_TwoProcessRoundTrip, JointsMsg)->UseManualTime()->Iterations(2000);
// Argument 0 runs without the BusyLoop and 1 with it; each variant makes a single run call of 2000
// round trips.
BENCHMARK_TEMPLATE(BM_TwoProcessPingPong, ArrayMsg)->ArgName("busy_loop")->Arg(0)->Arg(1)->UseManualTime()->Iterations(1);
BENCHMARK_TEMPLATE(BM_TwoProcessPingPong, JointsMsg)->ArgName("busy_loop")->Arg(0)->Arg(1)->UseManualTime()->Iterations(1);
BENCHMARK_TEMPLATE(BM_TwoProcessThroughput, ArrayMsg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_TwoProcessThroughput, JointsMsg)->Unit(benchmark::kMillisecond)->UseRealTime();

template <typename T>
std::shared_ptr<rclcpp::SubscriptionBase> echo(const std::shared_ptr<rclcpp::Node>& node,
                                               std::shared_ptr<rclcpp::Publisher<T>>& out) {
  // out is filled here and captured by reference, so the caller's publisher pointer must outlive
  // the returned subscription.
  out = node->create_publisher<T>(std::string("bench_pong_") + topic_suffix<T>(), rclcpp::QoS(kBurst));
  return node->create_subscription<T>(std::string("bench_ping_") + topic_suffix<T>(),
                                      rclcpp::QoS(kBurst), [&out](const T& m) { out->publish(m); });
}

int run_echo_peer() {
  // Relays each ping of both payload types back on its pong topic; the publishers and
  // subscriptions are locals that live as long as spin runs.
  auto node = std::make_shared<rclcpp::Node>("bench_echo_peer");
  std::shared_ptr<rclcpp::Publisher<ArrayMsg>> array_out;
  std::shared_ptr<rclcpp::Publisher<JointsMsg>> joints_out;
  auto array_in = echo<ArrayMsg>(node, array_out);
  auto joints_in = echo<JointsMsg>(node, joints_out);
  rclcpp::spin(node);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Stored first, since the peer benchmarks start this same path again with --echo-peer.
  g_self_path = argv[0];
  return ros2BenchMain(argc, argv, "16", "--echo-peer", run_echo_peer);
}
