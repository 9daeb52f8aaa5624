#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <rclcpp/rclcpp.hpp>

#include "fake_motor.h"
#include "interpolator.h"
#include "log_capture.h"
#include "robot_cmd_ros_two_wrapper.h"
#include "status_logger.h"
#include "zentarc.h"
#include "spinning_thread.h"

// ROS 2 for the whole test program: initialised once, shut down before static destruction.
class RosEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* argv[] = {"command_node_tests"};
    rclcpp::init(1, argv);
  }
  void TearDown() override { rclcpp::shutdown(); }
};

// A command node on the six-axis sample arm with fake motors and a control loop that runs only
// when a handler waits: every wait of the node advances synthetic time by stepping the loop, one
// cycle per 5 ms. Scheduled actions fire before the cycle they are due in, on the same thread,
// which is how a test plays a stop or an emergency stop into a waiting handler.
class CommandNodeFixture : public ::testing::Test {
 protected:
  static constexpr int kAxes = 6;

  static void SetUpTestSuite() { log_ = LogCapture::attach(); }

  void SetUp() override {
    lowerRobotStatus();
    robot_ = std::make_shared<Zentarc>(paraFile());
    for (auto& axis : robot_->getRobotPara().axis_paras) {
      auto motor = std::make_shared<FakeMotor>(0.0, false);
      motors_.push_back(motor);
      axis.motor = motor;
    }
    interpolator_ = std::make_unique<Interpolator>(robot_);
    log_->clear();
    node_ = std::make_shared<RobotCmdRosTwoWrapper>(
        interpolator_.get(), robot_, [this](std::chrono::microseconds d) { advance(d); });
  }

  void TearDown() override {
    stopServingNode();
    node_.reset();
    interpolator_.reset();
    robot_.reset();
    lowerRobotStatus();
  }

  // A new node whose waits also take real time after stepping the loop, so that requests sent
  // over ROS 2 meet a handler while it still waits; node_waits_ counts its waits.
  void rebuildNodeWithRealTimeWaits(std::chrono::microseconds real_time_per_wait) {
    node_.reset();
    node_ = std::make_shared<RobotCmdRosTwoWrapper>(
        interpolator_.get(), robot_, [this, real_time_per_wait](std::chrono::microseconds d) {
          advance(d);
          ++node_waits_;
          std::this_thread::sleep_for(real_time_per_wait);
        });
  }

  // Serves the node on a multi-threaded executor of its own, as main does: from here on only the
  // node's handlers, through their waits, step the loop.
  void serveNode() {
    executor_ = std::make_unique<rclcpp::executors::MultiThreadedExecutor>();
    executor_->add_node(node_);
    spinner_.emplace(*executor_);
  }

  void stopServingNode() {
    if (!executor_) return;
    spinner_.reset();
    executor_->remove_node(node_);
    executor_.reset();
  }

  // The arm's parameter file; a fixture may pick another before SetUp runs.
  virtual std::string paraFile() const {
    return std::string(ARM_SOURCE_DIR) + "/config/tervane_6axis.yaml";
  }

  // The recorder is process-wide: bring it back below ERROR between tests.
  static void lowerRobotStatus() {
    StatusLogger* recorder = StatusLogger::instance();
    recorder->recoverFrom(~0u, RobotStatus::DEBUG, 0, __FILE__, __LINE__, "%s", "test reset");
    recorder->recover_flag_ = false;
  }

  static void raiseRobotStatus(int level) {
    StatusLogger::instance()->log(level, 99, __FILE__, __LINE__, "%s", "raised by test");
  }

  void step(int cycles = 1) {
    for (int i = 0; i < cycles; ++i) {
      auto due = events_.find(cycle_);
      if (due != events_.end()) {
        auto action = std::move(due->second);
        events_.erase(due);
        action();
      }
      interpolator_->interpolatorCallback();
      if (after_cycle_) after_cycle_();
      ++cycle_;
    }
  }

  void advance(std::chrono::microseconds duration) {
    ++sleeps_;
    const auto cycles = duration / std::chrono::milliseconds(5);
    step(cycles > 0 ? static_cast<int>(cycles) : 1);
  }

  // Steps until pred holds; false when it did not within max_cycles.
  bool stepUntil(const std::function<bool()>& pred, int max_cycles = 4000) {
    for (int i = 0; i < max_cycles; ++i) {
      if (pred()) return true;
      step();
    }
    return pred();
  }

  // Runs action right before the cycle that comes `after` cycles from now.
  void schedule(int after, std::function<void()> action) {
    events_[cycle_ + after] = std::move(action);
  }

  // Lets the loop run the enable command the node queued at construction.
  void enableMotors() {
    ASSERT_TRUE(stepUntil([this] {
      return interpolator_->isCmdQueueEmpty() && interpolator_->getEnableFlag();
    }));
  }

  bool queueIdle() { return interpolator_->isCmdQueueEmpty() && interpolator_->getLoopState() == WAITINGSTATE; }

  std::vector<double> actualJoints() { return interpolator_->getCurrentActualJoint(); }

  static std_msgs::msg::Float64MultiArray f64(std::vector<double> data) {
    std_msgs::msg::Float64MultiArray msg;
    msg.data = std::move(data);
    return msg;
  }

  static std_msgs::msg::Int32MultiArray i32(std::vector<int> data) {
    std_msgs::msg::Int32MultiArray msg;
    msg.data = std::move(data);
    return msg;
  }

  static std::vector<double> joints(double value) { return std::vector<double>(kAxes, value); }

  static std::vector<double> withTail(std::vector<double> targets, std::vector<double> tail) {
    targets.insert(targets.end(), tail.begin(), tail.end());
    return targets;
  }

  int fakeMotorCalls(FakeMotor::Op op) const {
    int calls = 0;
    for (const auto& motor : motors_) calls += motor->callCount(op);
    return calls;
  }

  void clearMotorRecords() {
    for (const auto& motor : motors_) motor->clearRecords();
  }

  void emergencyStop(bool on) {
    quillrun_protocol::msg::RobotInfoLevelZero info;
    info.power = 48;
    info.emergency_stop = on;
    node_->onRobotInfoUpdateCallback(info);
  }

  static std::string statusMessage() { return StatusLogger::instance()->statusMessage(); }

  static inline std::shared_ptr<LogCapture> log_;
  std::shared_ptr<Robot> robot_;
  std::vector<std::shared_ptr<FakeMotor>> motors_;
  std::unique_ptr<Interpolator> interpolator_;
  std::shared_ptr<RobotCmdRosTwoWrapper> node_;
  std::unique_ptr<rclcpp::executors::MultiThreadedExecutor> executor_;
  std::optional<SpinningThread> spinner_;
  std::atomic<int> node_waits_{0};
  std::map<int, std::function<void()>> events_;
  std::function<void()> after_cycle_;  // runs after every cycle, handlers' waits included
  int cycle_ = 0;
  int sleeps_ = 0;
};
