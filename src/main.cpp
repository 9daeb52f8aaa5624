// Process entry: builds the robot, the control loop, the status node and the command node, spins
// the executor until ROS 2 shuts down, then takes everything down in reverse order.

#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <rclcpp/rclcpp.hpp>

#include "command_line_split.h"
#include "controller_run.h"
#include "interpolator.h"
#include "publish_robot_status_ros2.h"
#include "robot_cmd_ros_two_wrapper.h"
#include "status_logger.h"
#include "zentarc.h"

namespace {

// Usage errors: missing option, ROS arguments ROS 2 refuses. Set-up and run failures: see
// controller_exit.
constexpr int kUsageExitStatus = 2;

// Status item numbers and their topics, in registration order.
const std::vector<std::pair<int, const char*>> kStatusTopics = {
    {0, "current_actual_joint"}, {2, "current_reference_joint"}, {11, "enable_flag"},
    {8, "dynamic_torque_estimate"}, {10, "is_collision_flag"}, {12, "tcp_pose"},
    {13, "collision_data"}, {14, "unnormal_flag"}, {15, "gripper_task_state"},
    {16, "ctrl_io_tool"}, {17, "cur_tcp_pose"}, {18, "ref_tcp_pose"}, {19, "cur_tool_pose"},
    {20, "ref_tool_pose"}, {21, "motor_downline"}, {22, "isaac_joint_commands"},
};

bool initRos(const CommandLineSplit& split) {
  std::vector<const char*> ros_argv;
  ros_argv.reserve(split.ros_arguments.size());
  for (const std::string& arg : split.ros_arguments) ros_argv.push_back(arg.c_str());
  try {
    rclcpp::init(static_cast<int>(ros_argv.size()), ros_argv.data(), rclcpp::InitOptions(),
                 rclcpp::SignalHandlerOptions::All);
  } catch (const std::exception& e) {
    std::cerr << "ROS 2 initialisation refused the command line: " << e.what() << std::endl;
    return false;
  }
  return true;
}

// Owns the running system from the control loop on; members are declared in the order they
// are released last to first.
class RunningController {
 public:
  explicit RunningController(std::shared_ptr<Robot> robot) : robot_(std::move(robot)) {}

  ~RunningController() { stopLoop(); }

  void assemble() {
    interpolator_ = std::make_unique<Interpolator>(robot_);
    status_node_ = std::make_shared<PublishRobotStatusROS2>(robot_->getRobotPara().axis_num);
    interpolator_->status_publisher_ = status_node_;
    for (const auto& [item, topic] : kStatusTopics) interpolator_->addPublishTopic(item, topic);

    Interpolator* loop = interpolator_.get();
    loop_thread_ = std::thread([loop] { loop->interpolate(); });

    command_node_ = std::make_shared<RobotCmdRosTwoWrapper>(loop, robot_);
    executor_ = std::make_shared<rclcpp::executors::MultiThreadedExecutor>();
    executor_->add_node(command_node_, true);
  }

  // Returns once ROS 2 has shut down and every running handler has returned.
  void spin() { executor_->spin(); }

  // The loop runs until here: a handler waiting on a command returns only when the loop ends it.
  void shutDown() {
    if (executor_ && command_node_) executor_->remove_node(command_node_, true);
    rclcpp::shutdown();
    stopLoop();
    interpolator_.reset();
    executor_.reset();
    command_node_.reset();
    status_node_.reset();
  }

 private:
  void stopLoop() {
    if (!loop_thread_.joinable()) return;
    interpolator_->requestExit();
    loop_thread_.join();
  }

  std::shared_ptr<Robot> robot_;
  std::shared_ptr<PublishRobotStatusROS2> status_node_;
  std::shared_ptr<RobotCmdRosTwoWrapper> command_node_;
  std::shared_ptr<rclcpp::executors::MultiThreadedExecutor> executor_;
  std::unique_ptr<Interpolator> interpolator_;
  std::thread loop_thread_;
};

}  // namespace

int main(int argc, char** argv) {
  std::cout << "start tervane robot." << std::endl;

  const CommandLineSplit split = splitCommandLine(argc, argv);
  if (!initRos(split)) return kUsageExitStatus;
  // A parameter file that fails to load ends the process through exit(); shut ROS 2 down on
  // that path too, so its signal-watcher thread is joined before static destruction.
  std::atexit([] { rclcpp::shutdown(); });

  const std::string para_file = split.robotParaFile();
  if (split.option_list.empty()) {
    std::cerr << "missing option: --robot-para-file <path of the robot parameter file>"
              << std::endl;
    rclcpp::shutdown();
    return kUsageExitStatus;
  }
  std::cout << para_file << std::endl;

  // A file that does not load ends the process here with exit status 1.
  std::shared_ptr<Robot> robot = std::make_shared<Zentarc>(para_file);
  StatusLogger::instance()->print_level_ = 1;
  std::cout << "主线程threadid:" << std::this_thread::get_id() << std::endl;

  int status = 0;
  {
    RunningController controller(robot);
    status = runControllerPhases([&controller] { controller.assemble(); },
                                 [&controller] { controller.spin(); }, std::cerr);
    controller.shutDown();
  }
  robot.reset();
  return status;
}
