#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "abstract_cmd_interface.h"
#include "all_axises_joint_plan_cmd.h"
#include "fake_ctrl_io.h"
#include "fake_motor.h"
#include "interpolator.h"
#include "log_capture.h"
#include "recording_publisher.h"
#include "status_logger.h"
#include "status_publisher_interface.h"
#include "trapezoid_planner.h"
#include "zentarc.h"

// main's registrations, in its order.
inline const std::vector<std::pair<int, std::string>>& mainStatusTopics() {
  static const std::vector<std::pair<int, std::string>> topics = {
      {0, "current_actual_joint"}, {2, "current_reference_joint"}, {11, "enable_flag"},
      {8, "dynamic_torque_estimate"}, {10, "is_collision_flag"}, {12, "tcp_pose"},
      {13, "collision_data"}, {14, "unnormal_flag"}, {15, "gripper_task_state"},
      {16, "ctrl_io_tool"}, {17, "cur_tcp_pose"}, {18, "ref_tcp_pose"}, {19, "cur_tool_pose"},
      {20, "ref_tool_pose"}, {21, "motor_downline"}, {22, "isaac_joint_commands"}};
  return topics;
}

// Lowers the process-wide robot status to DEBUG so every test starts from a clean record.
inline void resetRobotStatus() {
  StatusLogger* recorder = StatusLogger::instance();
  recorder->recoverFrom(~0u, RobotStatus::DEBUG, 0, __FILE__, __LINE__, "%s", "");
  recorder->recover_flag_.store(false);
}

// A six-axis arm from the sample parameter file with scripted motors (enabled, following every
// command) and a scripted tool device under id 1; the loop is stepped by hand.
class LoopTest : public ::testing::Test {
 protected:
  static constexpr double kPeriod = 0.005;

  void SetUp() override {
    resetRobotStatus();
    StatusLogger::instance()->print_level_.store(5);
    robot_ = std::make_shared<Zentarc>(std::string(ARM_CONFIG_DIR) + "/tervane_6axis.yaml");
    RobotPara& para = robot_->getRobotPara();
    motors_.clear();
    for (AxisPara& axis : para.axis_paras) {
      auto motor = std::make_shared<FakeMotor>(0.0, true);
      motors_.push_back(motor);
      axis.motor = motor;
    }
    log_ = LogCapture::attach();
    log_->clear();
    io_ = std::make_shared<FakeCtrlIo>(0);
    para.ctrl_io_map_[1].device = io_;
    adjustParameters(para);
    loop_ = std::make_unique<Interpolator>(robot_);
    publisher_ = std::make_shared<RecordingPublisher>();
    loop_->status_publisher_ = publisher_;
    for (const auto& [item, topic] : mainStatusTopics()) loop_->addPublishTopic(item, topic);
  }

  void TearDown() override {
    loop_.reset();
    resetRobotStatus();
  }

  // Hook for tests that need other parameters before the loop reads them.
  virtual void adjustParameters(RobotPara&) {}

  void step(int cycles = 1) {
    for (int i = 0; i < cycles; ++i) loop_->interpolatorCallback();
  }

  // A joint move planned like the command node plans one: trapezoid per axis, re-timed.
  AllAxisesJointPlanCmd* makeJointMove(const std::vector<double>& start,
                                       const std::vector<double>& goal, double scale = 0.5,
                                       bool block = false) {
    auto* cmd = new AllAxisesJointPlanCmd(robot_);
    const RobotPara& para = robot_->getRobotPara();
    std::vector<TrajectoryInterface*> planners;
    for (int i = 0; i < para.axis_num; ++i) planners.push_back(new TrapezoidPlanner(1));
    cmd->setTrajInterfacePtrs(planners);
    for (int i = 0; i < para.axis_num; ++i) {
      TrapezoidPara p;
      p.q0 = start[i];
      p.q1 = goal[i];
      p.vmax = scale * para.axis_paras[i].max_joint_vel;
      p.aa = scale * para.axis_paras[i].max_joint_acc;
      p.ad = -p.aa;
      cmd->setAxisTrajectoryPara(i, &p);
    }
    EXPECT_EQ(cmd->planAllJoints(), 0);
    cmd->block_flag_ = block;
    return cmd;
  }

  std::vector<double> zeros() const { return std::vector<double>(motors_.size(), 0.0); }

  // Steps until the queue is empty; returns the cycles taken (or -1 after max_cycles).
  int stepUntilIdle(int max_cycles) {
    for (int i = 1; i <= max_cycles; ++i) {
      step();
      if (loop_->isCmdQueueEmpty()) return i;
    }
    return -1;
  }

  int statusCode() { return StatusLogger::instance()->statusCode(); }
  std::string statusMessage() { return StatusLogger::instance()->statusMessage(); }

 public:  // table-driven cases arrange the fixture through lambdas
  std::shared_ptr<Robot> robot_;
  std::vector<std::shared_ptr<FakeMotor>> motors_;
  std::shared_ptr<FakeCtrlIo> io_;
  std::unique_ptr<Interpolator> loop_;
  std::shared_ptr<RecordingPublisher> publisher_;
  std::shared_ptr<LogCapture> log_;  // every LOG_* line since SetUp
};
