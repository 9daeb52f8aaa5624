// One control cycle's cost, and the period of the real loop over 10 s (BM_RealLoop10s; leave it
// out with --benchmark_filter=-RealLoop).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "abstract_cmd_interface.h"
#include "all_axises_joint_plan_cmd.h"
#include "interpolator.h"
#include "status_logger.h"
#include "status_publisher_interface.h"
#include "trapezoid_planner.h"
#include "zentarc.h"

#ifdef ARM_BENCH_WITH_ROS
#include <rclcpp/rclcpp.hpp>

#include "publish_robot_status_ros2.h"
#endif

namespace {

// Takes every publication and does nothing: the loop's own cost.
class NullPublisher : public StatusPublisherInterface {
 public:
  void createPublisher(const std::string&, const std::vector<double>&) override {}
  void createPublisher(const std::string&, const JointData&) override {}
  void createPublisher(const std::string&, bool) override {}
  void createPublisher(const std::string&, int) override {}
  void createPublisher(const std::string&, const Eigen::MatrixXd&) override {}
  void createPublisher(const std::string&, const std::vector<int>&) override {}
  void publishMsg(const std::string&, const std::vector<double>&) override {}
  // Stamps each current_actual_joint message; runRealLoop reads the gaps between stamps as cycle
  // periods.
  void publishMsg(const std::string& topic, const JointData&) override {
    if (topic == "current_actual_joint") {
      stamps.push_back(std::chrono::steady_clock::now());
    }
  }
  void publishMsg(const std::string&, bool) override {}
  void publishMsg(const std::string&, int) override {}
  void publishMsg(const std::string&, const Eigen::MatrixXd&) override {}
  void publishMsg(const std::string&, const std::vector<int>&) override {}

  // Appended on the loop's thread and read only after that thread is joined.
  std::vector<std::chrono::steady_clock::time_point> stamps;
};

const std::vector<std::pair<int, std::string>> kMainTopics = {
    {0, "current_actual_joint"}, {2, "current_reference_joint"}, {11, "enable_flag"},
    {8, "dynamic_torque_estimate"}, {10, "is_collision_flag"}, {12, "tcp_pose"},
    {13, "collision_data"}, {14, "unnormal_flag"}, {15, "gripper_task_state"},
    {16, "ctrl_io_tool"}, {17, "cur_tcp_pose"}, {18, "ref_tcp_pose"}, {19, "cur_tool_pose"},
    {20, "ref_tool_pose"}, {21, "motor_downline"}, {22, "isaac_joint_commands"}};

std::shared_ptr<Robot> makeRobot() {
  auto robot = std::make_shared<Zentarc>(std::string(ARM_CONFIG_DIR) + "/tervane_6axis.yaml");
  for (AxisPara& axis : robot->getRobotPara().axis_paras) axis.motor->setEnableStatus(true);
  return robot;
}

std::unique_ptr<Interpolator> makeLoop(const std::shared_ptr<Robot>& robot,
                                       std::shared_ptr<StatusPublisherInterface> publisher) {
  auto loop = std::make_unique<Interpolator>(robot);
  loop->status_publisher_ = std::move(publisher);
  for (const auto& [item, topic] : kMainTopics) loop->addPublishTopic(item, topic);
  return loop;
}

// A slow six-axis joint move from `from` to `to` (several seconds of cycles).
AbstractCmdInterface* makeMove(const std::shared_ptr<Robot>& robot, const std::vector<double>& from,
                               const std::vector<double>& to) {
  // The command and its planners are made with new and handed to pushCmdIntoQueue; nothing in this
  // file deletes them.
  auto* cmd = new AllAxisesJointPlanCmd(robot);
  const RobotPara& para = robot->getRobotPara();
  std::vector<TrajectoryInterface*> planners;
  for (int i = 0; i < para.axis_num; ++i) planners.push_back(new TrapezoidPlanner(1));
  cmd->setTrajInterfacePtrs(planners);
  // Indexes from and to up to axis_num, and every caller passes six values, so the configuration
  // must have at most six axes.
  for (int i = 0; i < para.axis_num; ++i) {
    TrapezoidPara p;
    p.q0 = from[i];
    p.q1 = to[i];
    // Takes a fifth of each axis's limits; e.g. a max_joint_vel of 1.0 gives vmax 0.2.
    p.vmax = 0.2 * para.axis_paras[i].max_joint_vel;
    p.aa = 0.2 * para.axis_paras[i].max_joint_acc;
    p.ad = -p.aa;
    cmd->setAxisTrajectoryPara(i, &p);
  }
  cmd->planAllJoints();
  return cmd;
}

// Nothing is ever queued, so each timed callback is a cycle with no move.
void idleCycle(benchmark::State& state, std::shared_ptr<StatusPublisherInterface> publisher) {
  auto robot = makeRobot();
  auto loop = makeLoop(robot, std::move(publisher));
  for (auto _ : state) loop->interpolatorCallback();
}

void moveCycle(benchmark::State& state, std::shared_ptr<StatusPublisherInterface> publisher) {
  auto robot = makeRobot();
  auto loop = makeLoop(robot, std::move(publisher));
  const std::vector<double> a(6, -0.5);
  const std::vector<double> b = {0.5, 0.4, 0.3, 0.6, 0.5, 0.4};
  bool forward = true;
  // Runs once outside the timed loop, so the first move is planned from getCurrentActualJoint
  // after a cycle has run.
  loop->interpolatorCallback();
  for (auto _ : state) {
    // When a move is used up, the next one is planned with timing paused, so only the cycles
    // count. Targets alternate between b and a, starting from wherever the arm is.
    if (loop->isCmdQueueEmpty()) {
      state.PauseTiming();
      loop->pushCmdIntoQueue(makeMove(robot, loop->getCurrentActualJoint(), forward ? b : a));
      forward = !forward;
      state.ResumeTiming();
    }
    loop->interpolatorCallback();
  }
}

void BM_IdleCycle(benchmark::State& state) { idleCycle(state, std::make_shared<NullPublisher>()); }
void BM_MoveCycle(benchmark::State& state) { moveCycle(state, std::make_shared<NullPublisher>()); }
BENCHMARK(BM_IdleCycle);
BENCHMARK(BM_MoveCycle);

#ifdef ARM_BENCH_WITH_ROS
void BM_IdleCycleRosStatus(benchmark::State& state) {
  // Same cycle with the ROS 2 status publisher; the gap to BM_IdleCycle is the cost of publishing.
  idleCycle(state, std::make_shared<PublishRobotStatusROS2>(6));
}
void BM_MoveCycleRosStatus(benchmark::State& state) {
  moveCycle(state, std::make_shared<PublishRobotStatusROS2>(6));
}
BENCHMARK(BM_IdleCycleRosStatus);
BENCHMARK(BM_MoveCycleRosStatus);
#endif

// The sorted times between published cycles of a 10 s run of the real loop.
std::vector<double> runRealLoop() {
  auto robot = makeRobot();
  auto publisher = std::make_shared<NullPublisher>();
  // 4000 stamps is 10 s at one per 2.5 ms; past that, push_back reallocates while the loop runs.
  publisher->stamps.reserve(4000);
  auto loop = makeLoop(robot, publisher);
  std::atomic<bool> done{false};
  // Checks every 50 ms and queues the next move once the queue is empty, so the loop stays busy
  // for most of the run.
  std::thread producer([&] {
    const std::vector<double> a(6, -0.5);
    const std::vector<double> b = {0.5, 0.4, 0.3, 0.6, 0.5, 0.4};
    bool forward = true;
    while (!done) {
      if (loop->isCmdQueueEmpty()) {
        loop->pushCmdIntoQueue(makeMove(robot, loop->getCurrentActualJoint(), forward ? b : a));
        forward = !forward;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  std::thread loop_thread([&] { loop->interpolate(); });
  std::this_thread::sleep_for(std::chrono::seconds(10));
  // The producer is stopped and joined before the loop is asked to exit, so no move is pushed
  // while the loop shuts down.
  done = true;
  producer.join();
  loop->requestExit();
  loop_thread.join();

  std::vector<double> periods_ms;
  // n stamps give n-1 periods; fewer than two stamps give an empty vector, which BM_RealLoop10s
  // reports as an error.
  for (std::size_t i = 1; i < publisher->stamps.size(); ++i) {
    periods_ms.push_back(
        std::chrono::duration<double, std::milli>(publisher->stamps[i] - publisher->stamps[i - 1])
            .count());
  }
  std::sort(periods_ms.begin(), periods_ms.end());
  return periods_ms;
}

// Runs the real loop (sleep rule included) for 10 s while moves keep it busy and reports the
// distribution of the time between cycles as counters (milliseconds).
void BM_RealLoop10s(benchmark::State& state) {
  for (auto _ : state) {
    const std::vector<double> periods_ms = runRealLoop();
    if (periods_ms.empty()) {
      state.SkipWithError("the loop published nothing");
      break;
    }
    // Takes index q·n, clamped to the last element; e.g. with 1999 periods, at(0.99) reads index
    // 1979, the floor of 1979.01.
    const auto at = [&](double q) {
      return periods_ms[std::min(periods_ms.size() - 1,
                                 static_cast<std::size_t>(q * periods_ms.size()))];
    };
    state.counters["cycles"] = static_cast<double>(periods_ms.size() + 1);
    state.counters["period_median_ms"] = at(0.5);
    state.counters["period_p99_ms"] = at(0.99);
    state.counters["period_max_ms"] = periods_ms.back();
  }
}

BENCHMARK(BM_RealLoop10s)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  StatusLogger::instance()->print_level_.store(5);
#ifdef ARM_BENCH_WITH_ROS
  // Nothing leaves loopback, and a domain of its own.
  setenv("ROS_LOCALHOST_ONLY", "1", 0);
  // Both setenv calls pass 0, so values already in the environment take precedence.
  setenv("ROS_DOMAIN_ID", "62", 0);
  // Initialised once before any ROS publisher is made, and shut down after every benchmark has
  // run.
  rclcpp::init(0, nullptr);
#endif
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
#ifdef ARM_BENCH_WITH_ROS
  rclcpp::shutdown();
#endif
  return 0;
}
