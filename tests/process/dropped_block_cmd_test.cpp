// Blocking requests whose command the loop drops because the motors went offline: over ROS 2,
// each handler answers with its failure, the node's default group serves the next request, and
// SIGINT still ends the controller with status 0.
//
// The program is its own controller: started with kControllerRole it runs the system as main
// does, on scripted motors that a test fails and restores by creating and removing files.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <quillrun_protocol/srv/ctrl_tool.hpp>
#include <quillrun_protocol/srv/one_objective_joint.hpp>
#include <rclcpp/rclcpp.hpp>
#include <string>
#include <thread>
#include <vector>

#include "controller_process.h"
#include "service_client.h"
#include "fake_ctrl_io.h"
#include "fake_motor.h"
#include "interpolator.h"
#include "robot_cmd_ros_two_wrapper.h"
#include "status_logger.h"
#include "zentarc.h"

#include "trajectory_client.h"
#include "trajectory_goal.h"

namespace {

using namespace std::chrono_literals;
using quillrun_protocol::srv::CtrlTool;
using quillrun_protocol::srv::OneObjectiveJoint;
namespace fs = std::filesystem;

const char* const kControllerRole = "--scripted-motor-controller";
const char* const kOutageFile = "outage";              // present: every motor read fails
const char* const kDropNextPushFile = "drop_next_push";  // the read after the next push fails
const char* const kDropArmedLine = "scripted motor: the next queued command is dropped";

// ---------------------------------------------------------------- the controller side

std::atomic<Interpolator*> g_loop{nullptr};
std::atomic<bool> g_outage{false};
std::atomic<bool> g_drop_next_push{false};

// Joint 1's motor: its position read fails during an outage, and once when armed as soon as a
// command waits in the queue, that is before the loop can take it.
class ScriptedMotor : public FakeMotor {
 public:
  using FakeMotor::FakeMotor;
  int getMotorPosition(double* position) override {
    if (g_outage.load()) return -1;
    Interpolator* loop = g_loop.load();
    if (loop != nullptr && g_drop_next_push.load() && !loop->isCmdQueueEmpty()) {
      g_drop_next_push.store(false);
      return -1;
    }
    return FakeMotor::getMotorPosition(position);
  }
};

void watchControlFiles(const fs::path& dir, const std::atomic<bool>& running) {
  while (running.load()) {
    g_outage.store(fs::exists(dir / kOutageFile));
    std::error_code ignored;
    if (fs::remove(dir / kDropNextPushFile, ignored)) {
      g_drop_next_push.store(true);
      std::printf("%s\n", kDropArmedLine);
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(2ms);
  }
}

int runController(const std::string& para_file, const fs::path& control_dir) {
  const char* ros_argv[] = {"scripted_motor_controller"};
  rclcpp::init(1, ros_argv, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::All);
  auto robot = std::make_shared<Zentarc>(para_file);
  bool first = true;
  for (AxisPara& axis : robot->getRobotPara().axis_paras) {
    axis.motor = first ? std::make_shared<ScriptedMotor>(0.0, false)
                       : std::make_shared<FakeMotor>(0.0, false);
    first = false;
  }
  robot->getRobotPara().ctrl_io_map_[1].device = std::make_shared<FakeCtrlIo>(1);
  StatusLogger::instance()->print_level_ = 1;  // as main has it

  auto loop = std::make_unique<Interpolator>(robot);
  g_loop.store(loop.get());
  std::thread loop_thread([&loop] { loop->interpolate(); });
  std::atomic<bool> watching{true};
  std::thread watcher([&] { watchControlFiles(control_dir, watching); });
  {
    auto node = std::make_shared<RobotCmdRosTwoWrapper>(loop.get(), robot);
    rclcpp::executors::MultiThreadedExecutor executor;
    executor.add_node(node);
    executor.spin();
    executor.remove_node(node);
  }
  rclcpp::shutdown();
  loop->requestExit();
  loop_thread.join();
  g_loop.store(nullptr);
  watching.store(false);
  watcher.join();
  return 0;
}

// ---------------------------------------------------------------- the test side

std::string ownBinary() { return fs::read_symlink("/proc/self/exe").string(); }

const std::string kParaFile = std::string(ARM_SOURCE_DIR) + "/config/tervane_6axis.yaml";

class ScriptedController {
 public:
  ScriptedController()
      : dir_(makeControlDir()), process_(ownBinary(), {kControllerRole, kParaFile, dir_}) {}

  ~ScriptedController() {
    process_.signal(SIGKILL);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Up, its node's start-up enable command done.
  bool ready() { return process_.waitForOutput("The motors have been setEnable success.", 30s); }

  void setOutage(bool on) {
    if (on) {
      std::ofstream(fs::path(dir_) / kOutageFile).put('1');
    } else {
      fs::remove(fs::path(dir_) / kOutageFile);
    }
  }
  bool dropNextPush() {
    std::ofstream(fs::path(dir_) / kDropNextPushFile).put('1');
    return said(kDropArmedLine);
  }

  bool said(const std::string& text, std::chrono::milliseconds timeout = 20s) {
    return process_.waitForOutput(text, timeout);
  }
  std::string output() { return process_.output(); }

  int interrupt() {
    process_.signal(SIGINT);
    return process_.waitForExit(20s);
  }

 private:
  static std::string makeControlDir() {
    std::string pattern = (fs::temp_directory_path() / "dropped_block_XXXXXX").string();
    const char* made = mkdtemp(pattern.data());
    return made != nullptr ? std::string(made) : std::string();
  }

  std::string dir_;
  ControllerProcess process_;
};

std::shared_ptr<CtrlTool::Request> gripperClose() {
  auto request = std::make_shared<CtrlTool::Request>();
  request->data = {1, 1};
  request->data_size = 2;
  return request;
}

TEST(DroppedBlockingCommand, ToolServiceDuringAnOutageAnswersFailedAndTheNodeGoesOn) {
  ScriptedController controller;
  ASSERT_TRUE(controller.ready()) << controller.output();
  ServiceClient client("dropped_block_client");

  controller.setOutage(true);
  ASSERT_TRUE(controller.said("motor is downline")) << controller.output();
  auto answer = client.call<CtrlTool>("ctrl_tool_service", gripperClose());
  ASSERT_TRUE(answer) << "no answer during the outage\n" << controller.output();
  EXPECT_EQ(answer->result, -1);
  EXPECT_EQ(answer->message, "ctrl_io cmd failed.");

  controller.setOutage(false);
  // The failed tool command keeps its own ERROR; tool commands are still taken at ERROR.
  ASSERT_TRUE(controller.said("The motors answer again")) << controller.output();
  answer = client.call<CtrlTool>("ctrl_tool_service", gripperClose());
  ASSERT_TRUE(answer) << controller.output();
  EXPECT_EQ(answer->result, 0);

  EXPECT_EQ(controller.interrupt(), 0) << controller.output();
}

TEST(DroppedBlockingCommand, JointMoveServiceDroppedBeforeItRanAnswersMinusTwo) {
  ScriptedController controller;
  ASSERT_TRUE(controller.ready()) << controller.output();
  ServiceClient client("dropped_block_client");

  ASSERT_TRUE(controller.dropNextPush()) << controller.output();
  auto request = std::make_shared<OneObjectiveJoint::Request>();
  request->data.assign(6, 0.2);
  request->data_size = 6;
  request->velocity_scale = 0.5;
  request->acceleration_scale = 0.5;
  auto answer = client.call<OneObjectiveJoint>("movj_service", request);
  ASSERT_TRUE(answer) << "no answer after the dropped move\n" << controller.output();
  EXPECT_EQ(answer->result, -2);
  EXPECT_TRUE(controller.said("Peroid update status error")) << controller.output();

  // The default group is free: the tool service is taken at ERROR and answers.
  auto tool = client.call<CtrlTool>("ctrl_tool_service", gripperClose());
  ASSERT_TRUE(tool) << controller.output();
  EXPECT_EQ(tool->result, 0);

  EXPECT_EQ(controller.interrupt(), 0) << controller.output();
}

TEST(DroppedBlockingCommand, TrajectoryGoalDroppedBeforeItRanIsAborted) {
  ScriptedController controller;
  ASSERT_TRUE(controller.ready()) << controller.output();
  TrajectoryClient client("dropped_block_trajectory_client");
  ASSERT_TRUE(client.waitForServer(20s));

  TrajectoryClient::Action::Goal goal;
  for (double t : {0.0, 1.0, 2.0, 3.0}) {  // from the resting arm, gently
    trajectory_msgs::msg::JointTrajectoryPoint point;
    point.positions.assign(6, 0.1 * t);
    point.time_from_start.sec = static_cast<int32_t>(t);
    goal.trajectory.points.push_back(point);
  }
  ASSERT_TRUE(controller.dropNextPush()) << controller.output();
  const auto id = client.send(goal);
  const auto result = client.result(id, 20s);
  ASSERT_TRUE(result) << "no result after the dropped goal\n" << controller.output();
  EXPECT_EQ(result->code, rclcpp_action::ResultCode::ABORTED);
  EXPECT_EQ(result->result->error_code, trajectory_result::kFailed);
  client.stopSpinning();

  EXPECT_EQ(controller.interrupt(), 0) << controller.output();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == kControllerRole) return runController(argv[2], argv[3]);
  ::testing::InitGoogleTest(&argc, argv);
  // ROS 2 only when tests run: listing them must not start the middleware.
  struct RosForTheTests : ::testing::Environment {
    void SetUp() override {
      const char* ros_argv[] = {"dropped_block_cmd_tests"};
      rclcpp::init(1, ros_argv);
    }
    void TearDown() override { rclcpp::shutdown(); }
  };
  ::testing::AddGlobalTestEnvironment(new RosForTheTests);
  return RUN_ALL_TESTS();
}
