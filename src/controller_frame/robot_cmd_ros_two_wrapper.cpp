#include "robot_cmd_ros_two_wrapper.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "all_axises_joint_plan_cmd.h"
#include "arrival_clock.h"
#include "interpolator.h"
#include "joint_move_request.h"
#include "logger.h"
#include "motor_io_cmd.h"
#include "request_arrival.h"
#include "robot.h"
#include "service_answer.h"
#include "status_logger.h"
#include "trapezoid_planner.h"

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr const char* kEmergencyStopRefusal = "Emergency stop mode, command rejected.";
constexpr const char* kMovjStatusRefusal = "ROBOTSTATUS()>=RobotStatus::ERROR, movj erro!\n";
constexpr const char* kMovjModeRefusal =
    "Robot work mode is not NORMALMODE, cannot respond movJ cmd.";
constexpr const char* kJointStatusRefusal = "ROBOTSTATUS()>=RobotStatus::ERROR!\n";

constexpr int kJointSelectorCount = 5;  // joint-wise requests reach joints 1..5 only
constexpr int kJointEnablePolls = 400;
constexpr int kRecoverTests = 202;
constexpr int kWorkModePolls = 2000;
// The loop takes a braking event within a cycle; 200 ms covers a loaded machine.
constexpr int kBrakingTakePolls = 200;
// A move behind a motor command waits for it: enabling and homing end within their 3 s limit.
constexpr int kMotorCmdWaitPolls = 100;
constexpr int kSetHomeParam = 3000;
constexpr double kDefaultScale = 0.5;

const microseconds kBlockPollPeriod = milliseconds(50);
const microseconds kRecoverTestPeriod = milliseconds(10);
const microseconds kBrakingTakePollPeriod = milliseconds(1);
const microseconds kMotorPollPeriod = milliseconds(5);

const char* workModeMessage(int mode) {
  switch (mode) {
    case NORMALMODE: return "Cur WorkMode is NORMALMODE.";
    case VELOCITYMODE: return "Cur WorkMode is VELOCITYMODE.";
    case FORCEMODE: return "Cur WorkMode is FORCEMODE.";
    case LEARNMODE: return "Cur WorkMode is LEARNMODE.";
    case TELEOPERATORJOYSTICKMODE: return "Cur WorkMode is TELEOPERATORJOYSTICKMODE.";
    case DUALARMMASTERMODE: return "Cur WorkMode is DUALARMMASTERMODE.";
    case DUALARMSLAVEMODE: return "Cur WorkMode is DUALARMSLAVEMODE.";
    default: return nullptr;
  }
}

rclcpp::QoS keepLast(std::size_t depth) { return rclcpp::QoS(rclcpp::KeepLast(depth)); }

// A service answered with an int32 result and a text: a request its handler left unanswered, or
// whose handler threw, is answered failed with failed_text.
constexpr std::int32_t kUnansweredResult = std::numeric_limits<std::int32_t>::min();

template <typename ServiceT, typename Handler>
auto withResultAnswer(const char* service, Handler handler, std::int32_t failed,
                      const char* failed_text) {
  using Response = typename ServiceT::Response;
  return answeredOnce<ServiceT>(
      service, std::move(handler), [](Response& response) { response.result = kUnansweredResult; },
      [](const Response& response) { return response.result == kUnansweredResult; },
      [failed, failed_text](Response& response) {
        response.result = failed;
        response.message = failed_text;
      });
}

// A subscription handler that runs knowing when the middleware received its message.
template <typename MessageT, typename Handler>
auto onArrival(Handler handler) {
  return [handler](const MessageT& msg, const rclcpp::MessageInfo& info) {
    RequestArrival::Scope arrival(info);
    handler(msg);
  };
}

}  // namespace

RobotCmdRosTwoWrapper::RobotCmdRosTwoWrapper(Interpolator* interpolator,
                                             std::shared_ptr<Robot> robot, SleepFunction sleep)
    : rclcpp::Node("robot_cmd_processor"),
      interpolator_(interpolator),
      robot_(std::move(robot)),
      sleep_(std::move(sleep)) {
  const RobotPara& para = robot_->getRobotPara();
  axis_num_ = para.axis_num;
  joint_space_para_ = para.joy_remote_para.joint_space_para;
  cartesian_space_para_ = para.joy_remote_para.cartesian_space_para;

  callback_group_ = create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive, true);
  createEntities();

  // The first command of every run switches the motors on.
  std_msgs::msg::Bool serve_on;
  serve_on.data = true;
  serveOnCallback(serve_on);

  LOG_INFO("---robot_cmd_processor node init. ---");
}

RobotCmdRosTwoWrapper::~RobotCmdRosTwoWrapper() = default;

void RobotCmdRosTwoWrapper::createEntities() {
  using std_msgs::msg::Bool;
  using std_msgs::msg::Float64MultiArray;
  using std_msgs::msg::Int32;
  using std_msgs::msg::Int32MultiArray;
  using std_msgs::msg::String;
  using quillrun_protocol::msg::RobotInfoLevelZero;
  using quillrun_protocol::srv::OneObjectiveJoint;

  rclcpp::SubscriptionOptions own_group;
  own_group.callback_group = callback_group_;

  // Creation order is part of the node's outside face; keep it when adding entities.
  // Default group: a second goal, a cancel or a result request waits while a goal executes.
  trajectory_action_server_ = rclcpp_action::create_server<FollowJointTrajectory>(
      this, "follow_joint_trajectory",
      [this](const rclcpp_action::GoalUUID& uuid,
             std::shared_ptr<const FollowJointTrajectory::Goal> goal) {
        return handle_goal(uuid, std::move(goal));
      },
      [this](std::shared_ptr<TrajectoryGoalHandle> goal_handle) {
        return handle_cancel(std::move(goal_handle));
      },
      [this](std::shared_ptr<TrajectoryGoalHandle> goal_handle) {
        handle_accepted(std::move(goal_handle));
      });
  edge_clean_sub_ = create_subscription<Float64MultiArray>(
      "edge_clean_topic", keepLast(10),
      [this](std::shared_ptr<const Float64MultiArray> msg, const rclcpp::MessageInfo& info) {
        RequestArrival::Scope arrival(info);
        edgeCleanCallback(std::move(msg));
      });
  stop_sub_ = create_subscription<String>(
      "stop_topic", keepLast(1), onArrival<String>([this](const String& msg) { stopCallback(msg); }),
      own_group);
  recover_sub_ = create_subscription<Bool>(
      "recover_topic", keepLast(1),
      onArrival<Bool>([this](const Bool& msg) { recoverCallback(msg); }));
  set_home_sub_ = create_subscription<String>(
      "set_home_topic", keepLast(10), [this](const String& msg) { setHomeCallback(msg); });
  serve_on_sub_ = create_subscription<Bool>(
      "serve_on_topic", keepLast(1), [this](const Bool& msg) { serveOnCallback(msg); });
  joint_enable_sub_ = create_subscription<Int32MultiArray>(
      "joint_enable_topic", keepLast(1),
      [this](const Int32MultiArray& msg) { jointEnableCallback(msg); });
  joint_sethome_sub_ = create_subscription<Int32MultiArray>(
      "joint_sethome_topic", keepLast(1),
      [this](const Int32MultiArray& msg) { jointSethomeCallback(msg); });
  set_work_mode_sub_ = create_subscription<Int32>(
      "robot_setworkmode_topic", keepLast(1),
      onArrival<Int32>([this](const Int32& msg) { setRobotWorkModeCallback(msg); }));
  joint_direct_sub_ = create_subscription<Float64MultiArray>(
      "joint_direct_topic", keepLast(10),
      onArrival<Float64MultiArray>(
          [this](const Float64MultiArray& msg) { jointDirectCallback(msg); }));
  movj_sub_ = create_subscription<Float64MultiArray>(
      "movj_topic", keepLast(10),
      onArrival<Float64MultiArray>([this](const Float64MultiArray& msg) { movjCallback(msg); }));
  movj_s_sub_ = create_subscription<Float64MultiArray>(
      "movj_s_topic", keepLast(10),
      [this](std::shared_ptr<const Float64MultiArray> msg, const rclcpp::MessageInfo& info) {
        RequestArrival::Scope arrival(info);
        movsCallback(std::move(msg));
      });
  movj_s_pose_sub_ = create_subscription<Float64MultiArray>(
      "movj_s_pose_topic", keepLast(10),
      [this](std::shared_ptr<const Float64MultiArray> msg, const rclcpp::MessageInfo& info) {
        RequestArrival::Scope arrival(info);
        movStcpCallback(std::move(msg));
      });
  movj_to_pose_sub_ = create_subscription<Float64MultiArray>(
      "movj_to_pose_topic", keepLast(10),
      onArrival<Float64MultiArray>(
          [this](const Float64MultiArray& msg) { movjToPoseCallback(msg); }));
  movl_sub_ = create_subscription<Float64MultiArray>(
      "movL_topic", keepLast(10), [this](const Float64MultiArray& msg) { movLtcpCallback(msg); });
  movj_vel_sub_ = create_subscription<Float64MultiArray>(
      "movj_vel_topic", keepLast(10),
      onArrival<Float64MultiArray>([this](const Float64MultiArray& msg) { movjVelCallback(msg); }));
  teleop_space_exchange_sub_ = create_subscription<Bool>(
      "teleop_space_exchange_topic", keepLast(1),
      [this](const Bool& msg) { TeleopSpaceExchangeCallback(msg); });
  teleop_mov_sub_ = create_subscription<geometry_msgs::msg::Twist>(
      "teleop_mov_topic", keepLast(10),
      onArrival<geometry_msgs::msg::Twist>(
          [this](const geometry_msgs::msg::Twist& msg) { movTeleopCallback(msg); }));
  ctrl_io_sub_ = create_subscription<Int32MultiArray>(
      "ctrl_io_topic", keepLast(1), [this](const Int32MultiArray& msg) { ctrlIOCallback(msg); });
  collision_enable_sub_ = create_subscription<Bool>(
      "collision_enable_topic", keepLast(1), [this](const Bool& msg) { collisionCallback(msg); });
  drag_teaching_enable_sub_ = create_subscription<Bool>(
      "drag_teaching_enable_topic", keepLast(1),
      [this](const Bool& msg) { dragTeachingCallback(msg); });
  fp_hybrid_enable_sub_ = create_subscription<Bool>(
      "FPHybrid_enable_topic", keepLast(1), [this](const Bool& msg) { FPHybridCallback(msg); });
  grasp_flex_enable_sub_ = create_subscription<Bool>(
      "Graspflex_enable_topic", keepLast(1), [this](const Bool& msg) { GraspFlexCallback(msg); });
  collision_sensitivity_sub_ = create_subscription<Float64MultiArray>(
      "set_collision_sensitivity_topic", keepLast(10),
      [this](const Float64MultiArray& msg) { setCollisionSensitivityCallback(msg); });
  robot_info_sub_ = create_subscription<RobotInfoLevelZero>(
      "/robot_info_level_zero", keepLast(10),
      onArrival<RobotInfoLevelZero>(
          [this](const RobotInfoLevelZero& msg) { onRobotInfoUpdateCallback(msg); }),
      own_group);
  isaacsim_enable_sub_ = create_subscription<Bool>(
      "isaacsim_enable_topic", keepLast(1), [this](const Bool& msg) { IsaacsimCallback(msg); });
  isaac_joint_states_sub_ = create_subscription<sensor_msgs::msg::JointState>(
      "isaac_joint_states", keepLast(1),
      [this](const sensor_msgs::msg::JointState& msg) { IsaacsimRobotStateCallback(msg); },
      own_group);
  // Every request is answered once, as failed when its handler threw or left it unanswered.
  movj_service_ = create_service<OneObjectiveJoint>(
      "movj_service",
      withResultAnswer<OneObjectiveJoint>(
          "movj_service",
          [this](const std::shared_ptr<OneObjectiveJoint::Request> request,
                 std::shared_ptr<OneObjectiveJoint::Response> response) {
            OneObjectiveJointCmdSrvCallback(request, response);
          },
          -2, "movj cmd failed."));
  using quillrun_protocol::srv::CtrlTool;
  ctrl_tool_service_ = create_service<CtrlTool>(
      "ctrl_tool_service",
      withResultAnswer<CtrlTool>(
          "ctrl_tool_service",
          [this](const std::shared_ptr<CtrlTool::Request> request,
                 std::shared_ptr<CtrlTool::Response> response) {
            CtrlIOCmdCallback(request, response);
          },
          -1, "ctrl_io cmd failed."));
  using quillrun_protocol::srv::ArmdhParas;
  dh_para_service_ = create_service<ArmdhParas>(
      "get_DH_para_service",
      answeredOnce<ArmdhParas>(
          "get_DH_para_service",
          [this](const std::shared_ptr<ArmdhParas::Request> request,
                 std::shared_ptr<ArmdhParas::Response> response) {
            getDHParaCallback(request, response);
          },
          [](ArmdhParas::Response&) {}, [](const ArmdhParas::Response&) { return false; },
          [](ArmdhParas::Response&) {}));  // failed: no table
  using quillrun_arm_perception_srvs::srv::ArmPerceptionCommon;
  set_speed_service_ = create_service<ArmPerceptionCommon>(
      "/robot/set_speed",
      answeredOnce<ArmPerceptionCommon>(
          "/robot/set_speed",
          [this](const std::shared_ptr<ArmPerceptionCommon::Request> request,
                 std::shared_ptr<ArmPerceptionCommon::Response> response) {
            SetDefaultSpeedCallBack(request, response);
          },
          [](ArmPerceptionCommon::Response&) {},
          [](const ArmPerceptionCommon::Response& response) { return response.data.empty(); },
          [](ArmPerceptionCommon::Response& response) {
            response.data = "success: false\nmessage: request failed";
          }));
}

void RobotCmdRosTwoWrapper::sleepFor(std::chrono::microseconds duration) const {
  if (sleep_) {
    sleep_(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

void RobotCmdRosTwoWrapper::awaitBrakingEventsTaken() const {
  // A stepped loop (tests) takes the events at its next step; nothing to wait for here.
  const std::uint64_t handed_over = interpolator_->brakingEventsHandedOver();
  for (int poll = 0; poll < kBrakingTakePolls; ++poll) {
    if (!interpolator_->loopThreadRunning() || interpolator_->brakingEventsTaken(handed_over)) {
      return;
    }
    sleepFor(kBrakingTakePollPeriod);
  }
  LOG_WARN("The control loop has not taken the braking request within {} ms.",
           kBrakingTakePolls * kBrakingTakePollPeriod.count() / 1000);
}

// ---------------------------------------------------------------- admission checks

bool RobotCmdRosTwoWrapper::refuseInEmergencyStop() const {
  if (!interpolator_->getEmergencyStop()) return false;
  LOG_INFO(kEmergencyStopRefusal);
  return true;
}

bool RobotCmdRosTwoWrapper::refuseAtErrorStatus(const char* text) const {
  if (ROBOTSTATUS() <= RobotStatus::WARN) return false;
  StatusLogger::instance()->logRefusal(1, __FILE__, __LINE__, "%s", text);
  return true;
}

bool RobotCmdRosTwoWrapper::refuseAtFatalStatus() const {
  if (ROBOTSTATUS() <= RobotStatus::ERROR) return false;
  StatusLogger::instance()->logRefusal(
      1, __FILE__, __LINE__, "%s", "ROBOTSTATUS()>=RobotStatus::FATAL, ctrl io cmd cannot execute!\n");
  return true;
}

bool RobotCmdRosTwoWrapper::refuseOutsideWorkMode(int mode, const char* text) const {
  if (robot_->getWorkMode() == mode) return false;
  LOG_INFO(text);
  return true;
}

bool RobotCmdRosTwoWrapper::refuseWhileQueueBusy(const char* text) const {
  if (interpolator_->isCmdQueueEmpty()) return false;
  LOG_INFO(text);
  return true;
}

bool RobotCmdRosTwoWrapper::refuseJointMove(const char* status_text) const {
  return refuseInEmergencyStop() || refuseAtErrorStatus(status_text) ||
         refuseOutsideWorkMode(NORMALMODE, kMovjModeRefusal);
}

// ---------------------------------------------------------------- stop, recover, modes

void RobotCmdRosTwoWrapper::stopCallback(const std_msgs::msg::String& /*msg*/) const {
  LOG_INFO("I should stop.");
  // Latched and counted as of its arrival: a recover or a move that arrived before it and runs
  // after it still meets it.
  const std::int64_t arrival = RequestArrival::current();
  StatusLogger::instance()->latchErrorArrivedAt(ErrorCause::kStopRequest, arrival, 1, __FILE__,
                                                __LINE__, "%s",
                                                "waiting recover to recover cmd come true!");
  interpolator_->stopMove(arrival);
}

void RobotCmdRosTwoWrapper::recoverCallback(const std_msgs::msg::Bool& /*msg*/) const {
  StatusLogger* recorder = StatusLogger::instance();
  const std::int64_t arrival = RequestArrival::current();
  recorder->recover_flag_ = true;

  for (int test = 1; test <= kRecoverTests; ++test) {
    // A stop still braking (or still to be taken by the loop) is never cut short. The recover
    // clears what it owns (a stop request, a failure, an emergency stop already released), of
    // causes that arrived before it did, only when that leaves no other cause of ERROR: a
    // recover that gives up changes nothing.
    // Decided under the stop lock: an emergency stop pressed meanwhile is handed over with its
    // latch, so the recover sees both (and fails) or neither.
    const bool recovered = interpolator_->decideOnBraking([recorder, arrival](int stop,
                                                                              bool emergency) {
      if (stop != 0) return false;
      unsigned causes = static_cast<unsigned>(ErrorCause::kStopRequest) |
                        static_cast<unsigned>(ErrorCause::kFailure);
      if (!emergency) causes |= static_cast<unsigned>(ErrorCause::kEmergencyStop);
      return recorder->recoverArrivedAt(causes, arrival, RobotStatus::INFO, 0, __FILE__, __LINE__,
                                        "%s", "recover cmd received\n");
    });
    if (recovered) {
      recorder->recover_flag_ = false;
      // Clears only the stops that arrived before this recover; answered once the loop took it.
      interpolator_->resetStopFlags(arrival);
      awaitBrakingEventsTaken();
      recorder->print("recover cmd success!\n");
      return;
    }
    if (test < kRecoverTests) sleepFor(kRecoverTestPeriod);
  }
  recorder->recover_flag_ = false;
  recorder->log(RobotStatus::WARN, 1, __FILE__, __LINE__, "%s", "recover cmd ERROR!\n");
}

void RobotCmdRosTwoWrapper::onRobotInfoUpdateCallback(
    const quillrun_protocol::msg::RobotInfoLevelZero& msg) const {
  LOG_INFO("Robot info level zero msg, power: {}, emergency_stop: {}", msg.power,
           msg.emergency_stop ? "true" : "false");
  const bool active = interpolator_->getEmergencyStop();
  const std::int64_t arrival = RequestArrival::current();
  // Each latch is handed over with its event, in one step: a recover deciding meanwhile sees
  // the button pressed and its latch together, never the latch alone.
  if (msg.emergency_stop && !active) {
    // Held at ERROR until the release and a recover that arrived after it.
    interpolator_->setEmergencyStop(true, arrival, [arrival] {
      StatusLogger::instance()->latchErrorArrivedAt(ErrorCause::kEmergencyStop, arrival, 1,
                                                    __FILE__, __LINE__, "%s",
                                                    "Emergency stop, waiting release and recover!");
    });
  } else if (!msg.emergency_stop && active) {
    // So no recover that arrived before the release clears the latch.
    interpolator_->setEmergencyStop(false, arrival, [arrival] {
      StatusLogger::instance()->extendLatch(ErrorCause::kEmergencyStop, arrival);
    });
  }
  LOG_INFO("Robot info level zero msg: <--");
}

void RobotCmdRosTwoWrapper::setRobotWorkModeCallback(const std_msgs::msg::Int32& msg) const {
  if (refuseInEmergencyStop()) return;

  // Moves that arrived before the change are refused whenever they run.
  const std::int64_t arrival = RequestArrival::current();
  interpolator_->stopMove(arrival);
  bool at_rest = false;
  for (int poll = 0; poll < kWorkModePolls; ++poll) {
    if (interpolator_->isMotionFinished()) {
      at_rest = true;
      break;
    }
    sleepFor(kMotorPollPeriod);
  }

  // However the change ends, its own stop must not refuse later stops: on success its flags go
  // (the arm rests); otherwise only its stop-move flag goes, and a braking still running goes on.
  // A stop that arrived after the change keeps its flags either way.
  if (!at_rest) {
    LOG_WARN("WorkMode Change is overtime,failure.");
    interpolator_->endStopMove(arrival);
  } else if (interpolator_->getEmergencyStop()) {
    // Pressed during the wait: the mode stays, and so does the emergency stop's own stop.
    LOG_INFO(kEmergencyStopRefusal);
    interpolator_->endStopMove(arrival);
  } else {
    if (robot_->setWorkMode(msg.data) == -1) LOG_WARN("WorkMode set is error.");
    noteWorkModeSet(robot_->getWorkMode());
    interpolator_->resetStopFlags(arrival);
  }
  awaitBrakingEventsTaken();

  if (const char* message = workModeMessage(robot_->getWorkMode())) LOG_INFO(message);
}

// ---------------------------------------------------------------- motors

void RobotCmdRosTwoWrapper::serveOnCallback(const std_msgs::msg::Bool& msg) const {
  if (refuseInEmergencyStop()) return;
  LOG_INFO("RobotCmdRosTwoWrapper::serveOnCallback -- data: {:<10}", msg.data ? "true" : "false");

  auto* cmd = new MotorIoCmd(robot_);
  cmd->motor_cmd_type_ = 0;
  cmd->enable_status_.push_back(msg.data);
  interpolator_->pushCmdIntoQueue(cmd);
}

void RobotCmdRosTwoWrapper::setHomeCallback(const std_msgs::msg::String& /*msg*/) const {
  if (refuseInEmergencyStop()) return;
  LOG_INFO("I should setHome.");

  auto* cmd = new MotorIoCmd(robot_);
  cmd->motor_cmd_type_ = 1;
  interpolator_->pushCmdIntoQueue(cmd);
}

std::vector<int> RobotCmdRosTwoWrapper::selectedJoints(const std::vector<int>& selectors) const {
  const auto& axes = robot_->getRobotPara().axis_paras;
  std::vector<int> joints;
  for (int j = 0; j < kJointSelectorCount && j < static_cast<int>(selectors.size()); ++j) {
    if (selectors[static_cast<std::size_t>(j)] != 1) continue;
    if (j >= axis_num_ || j >= static_cast<int>(axes.size())) continue;
    if (!axes[static_cast<std::size_t>(j)].motor) continue;
    joints.push_back(j);
  }
  return joints;
}

bool RobotCmdRosTwoWrapper::jointsReportEnable(const std::vector<int>& joints, bool enable) const {
  const auto& axes = robot_->getRobotPara().axis_paras;
  for (int j : joints) {
    bool state = !enable;
    if (axes[static_cast<std::size_t>(j)].motor->getEnableStatus(&state) != 0) return false;
    if (state != enable) return false;
  }
  return true;
}

void RobotCmdRosTwoWrapper::jointEnableCallback(const std_msgs::msg::Int32MultiArray& msg) const {
  if (refuseInEmergencyStop()) return;
  if (refuseAtErrorStatus(kJointStatusRefusal)) return;
  if (refuseOutsideWorkMode(NORMALMODE,
                            "Robot work mode is not NORMALMODE, cannot respond JointEnable cmd."))
    return;
  if (refuseWhileQueueBusy("Robot cmd queue is not empty, cannot respond JointEnable cmd."))
    return;

  const std::vector<int> data = msg.data;
  if (data.size() != 6) {
    LOG_WARN("Joint_Enable_Data size is error.");
    if (data.size() < 6) return;
  }
  const bool enable = data[5] == 1;
  const std::vector<int> joints = selectedJoints(data);
  const auto& axes = robot_->getRobotPara().axis_paras;
  for (int j : joints) axes[static_cast<std::size_t>(j)].motor->setEnableStatus(enable);

  for (int pass = 0; pass < kJointEnablePolls; ++pass) {
    sleepFor(kMotorPollPeriod);
    if (jointsReportEnable(joints, enable)) {
      LOG_INFO("Joint_Enable_Cmd is successed.");
      return;
    }
  }
  LOG_WARN("Joint_Enable_Cmd is failed.");
}

void RobotCmdRosTwoWrapper::jointSethomeCallback(const std_msgs::msg::Int32MultiArray& msg) const {
  if (refuseInEmergencyStop()) return;
  if (refuseAtErrorStatus(kJointStatusRefusal)) return;
  if (refuseOutsideWorkMode(NORMALMODE,
                            "Robot work mode is not NORMALMODE, cannot respond JointSethome cmd."))
    return;
  if (refuseWhileQueueBusy("Robot cmd queue is not empty, cannot respond JointSethome cmd."))
    return;

  const std::vector<int> data = msg.data;
  if (data.size() != 5) {
    LOG_WARN("Joint_Sethome_Data size is error.");
    if (data.size() < 5) return;
  }
  // The motors only take the request here; the loop looks for their homing cycle by cycle and
  // takes the arm once each reports from its new zero (a failure there is logged by the loop).
  const auto& axes = robot_->getRobotPara().axis_paras;
  std::vector<std::shared_ptr<MotorInterface>> asked;
  interpolator_->beginJointHoming();
  for (int j : selectedJoints(data)) {
    const std::shared_ptr<MotorInterface>& motor = axes[static_cast<std::size_t>(j)].motor;
    if (motor->requestHome(kSetHomeParam) != 0) {
      LOG_WARN("Joint_Sethome_Cmd is failed.");
      break;
    }
    asked.push_back(motor);
  }
  interpolator_->watchJointHoming(asked);
}

void RobotCmdRosTwoWrapper::jointDirectCallback(const std_msgs::msg::Float64MultiArray& msg) const {
  // Positions here bypass the command queue: they meet the joystick's checks, and stops, the
  // braking, velocity mode and a homing in the control loop's own.
  const StopMark stops = noteStops();
  if (refuseInEmergencyStop()) return;
  if (ROBOTSTATUS() > RobotStatus::WARN) {
    LOG_INFO("ROBOTSTATUS()>=RobotStatus::ERROR, joint direct cmd rejected.");
    return;
  }
  // A queued or running move owns the reference: a position taken now would turn the arm off
  // its plan within one cycle.
  if (!interpolator_->isCmdQueueEmpty()) {
    LOG_WARN("The cmdqueue is not empty, joint direct cmd is rejected.");
    return;
  }
  if (msg.data.size() < static_cast<std::size_t>(axis_num_)) {
    LOG_WARN("Joint direct data holds {} values, {} needed; command rejected.", msg.data.size(),
             axis_num_);
    return;
  }
  if (!leadingValuesFinite(msg.data, axis_num_)) {
    LOG_WARN("Joint direct data is not finite, command rejected.");
    return;
  }
  interpolator_->setJointPositionCmd(msg.data, stops);
}

// ---------------------------------------------------------------- joint moves

double RobotCmdRosTwoWrapper::checkedVelocityScale(double scale) const {
  if (isScaleInRange(scale)) return scale;
  StatusLogger::instance()->log(
      RobotStatus::WARN, 1, __FILE__, __LINE__, "%s",
      "velocity scale > 1.0 or < 0.0 error, we reset velocity scale 0.5!\n");
  return kDefaultScale;
}

double RobotCmdRosTwoWrapper::checkedAccelerationScale(double scale) const {
  if (isScaleInRange(scale)) return scale;
  StatusLogger::instance()->log(
      RobotStatus::WARN, 1, __FILE__, __LINE__, "%s",
      "acceleration scale > 1.0 or < 0.0 error, we reset acceleration scale 0.5!\n");
  return kDefaultScale;
}

void RobotCmdRosTwoWrapper::movjCallback(const std_msgs::msg::Float64MultiArray& msg) const {
  const StopMark stops = noteStops();
  if (refuseJointMove(kMovjStatusRefusal)) return;

  JointMoveRequest request;
  if (!parseJointMoveTopic(msg.data, axis_num_, &request)) {
    StatusLogger::instance()->log(RobotStatus::WARN, 1, __FILE__, __LINE__, "%s",
                                  "MOVJ get data size is ERROR\n");
    return;
  }
  if (!leadingValuesFinite(request.targets, axis_num_)) {
    LOG_WARN("MOVJ target joints are not finite, movj cmd refused.");
    return;
  }
  const double velocity_scale = checkedVelocityScale(request.velocity_scale);
  const double acceleration_scale = checkedAccelerationScale(request.acceleration_scale);

  computeTrajCmd(request.targets, request.block, velocity_scale, acceleration_scale, stops,
                 [this] { return refuseJointMove(kMovjStatusRefusal); });
}

void RobotCmdRosTwoWrapper::OneObjectiveJointCmdSrvCallback(
    const std::shared_ptr<quillrun_protocol::srv::OneObjectiveJoint::Request> request,
    std::shared_ptr<quillrun_protocol::srv::OneObjectiveJoint::Response> response) const {
  auto refuse = [&response]() {
    response->result = -1;
    response->message = "movj cmd refuse.";
  };
  const StopMark stops = noteStops();
  if (refuseInEmergencyStop()) return refuse();
  const auto started = std::chrono::steady_clock::now();
  if (refuseAtErrorStatus(kMovjStatusRefusal)) return refuse();
  if (refuseOutsideWorkMode(NORMALMODE, kMovjModeRefusal)) return refuse();

  // data_size must name the axis count and data must really hold that many angles.
  if (request->data_size != axis_num_ ||
      request->data.size() < static_cast<std::size_t>(axis_num_)) {
    StatusLogger::instance()->log(RobotStatus::WARN, 1, __FILE__, __LINE__, "%s",
                                  "MOVJ get data size is ERROR\n");
    return refuse();
  }
  const std::vector<double> targets(request->data.begin(), request->data.begin() + axis_num_);
  if (!leadingValuesFinite(targets, axis_num_)) {
    LOG_WARN("MOVJ target joints are not finite, movj cmd refused.");
    return refuse();
  }
  const double velocity_scale = checkedVelocityScale(request->velocity_scale);
  const double acceleration_scale = checkedAccelerationScale(request->acceleration_scale);

  const int moved = computeTrajCmd(targets, true, velocity_scale, acceleration_scale, stops,
                                   [this] { return refuseJointMove(kMovjStatusRefusal); });
  if (moved == kMoveRefused) return refuse();
  if (moved == kMoveOk) {
    response->result = 0;
    response->message = "movj cmd success.";
    LOG_INFO("movj cmd success.");
  } else {
    response->result = -2;
    response->message = "movj cmd failed.";
    LOG_INFO("movj cmd failed.");
  }
  const auto elapsed = std::chrono::duration_cast<milliseconds>(
      std::chrono::steady_clock::now() - started);
  LOG_INFO("The service cmd continue time is {} ms.", static_cast<int>(elapsed.count()));
}

// ---------------------------------------------------------------- shared by the moves

StopMark RobotCmdRosTwoWrapper::noteStops() const {
  return interpolator_->markStops(RequestArrival::current());
}

int RobotCmdRosTwoWrapper::submitMotion(const MotionRequest& request) const {
  // However long it waits, the request keeps the arrival noted at its checks (a call made in
  // the process with no message arrived when it was made).
  std::optional<RequestArrival::Scope> arrived;
  if (request.stops_at_check.stops != StopMark::kNotChecked) {
    arrived.emplace(request.stops_at_check.arrival_ns);
  }
  if (request.block) {
    const int outcome = dealBlockCmd(request.build, request.timeout_ms, request.progress,
                                     request.refuse_after_wait, request.latch_failure);
    if (outcome == kBlockCmdRefused || outcome == kBlockCmdStoppedWhileWaiting) {
      return kMoveRefused;
    }
    if (outcome == kBlockCmdNotBuilt) return kMovePlanFailed;
    return outcome == 0 ? kMoveOk : kMoveExecutionFailed;
  }

  StopMark stops = request.stops_at_check;
  // A motor command ahead (homing, enabling), a joint-wise homing or a motor being taken over
  // moves where the arm reads; the start is known only once it has ended.
  const auto motor_change_ahead = [this] {
    return interpolator_->isCmdTypeQueued(MOTORIOCMD) || interpolator_->isHomingHandOver() ||
           interpolator_->isTakingOver();
  };
  if (motor_change_ahead()) {
    int polls = 0;
    while (motor_change_ahead()) {
      if (++polls > kMotorCmdWaitPolls) {
        LOG_WARN("A motor command is still queued after 5 s, the move is refused.");
        return kMoveRefused;
      }
      sleepFor(kBlockPollPeriod);
      StatusLogger::instance()->print("CmdQueue is not empty,waitting\n");
    }
    stops = noteStops();
    if (request.refuse_after_wait && request.refuse_after_wait()) return kMoveRefused;
  }
  AbstractCmdInterface* cmd = request.build(getCurMotionCmdStartJointAngle());
  if (cmd == nullptr) return kMovePlanFailed;
  cmd->stop_mark_ = stops;
  cmd->block_flag_ = false;
  // A refused command is already deleted by the push.
  return interpolator_->pushCmdIntoQueue(cmd) ? kMoveOk : kMoveQueueFull;
}

int RobotCmdRosTwoWrapper::dealBlockCmd(const CmdBuilder& build, int timeout_ms,
                                        const ProgressCallback& progress,
                                        const AdmissionCheck& refuse_after_wait,
                                        const FailureLatch& latch_failure) const {
  // A homing handed over past the queue also moves where the arm reads, and so does a motor
  // being taken over (velocity mode left, motors switched on): the move waits for it, within
  // the take-over's bound, instead of starting from a record the motor has left.
  int takeover_polls = 0;
  for (;;) {
    const bool busy = !interpolator_->isCmdQueueEmpty() || interpolator_->isHomingHandOver();
    if (!busy) {
      if (!interpolator_->isTakingOver()) break;
      if (++takeover_polls > kMotorCmdWaitPolls) {
        LOG_WARN("A motor is still not taken from the arm after 5 s, the cmd goes on without it.");
        break;
      }
    }
    sleepFor(kBlockPollPeriod);
    StatusLogger::instance()->print("CmdQueue is not empty,waitting\n");
  }
  // The wait may have ended because a stop or an emergency stop dropped what ran before: the
  // request is looked at again as it was before its wait. A stop that comes after this look
  // fails the command when the loop takes it (counted before the look, so none slips between).
  const StopMark stops = noteStops();
  // A stop handled while the request waited that arrived after the request did is one it never
  // saw coming: its move is refused as it would have been, had it run when it arrived.
  const bool stopped_while_waiting = interpolator_->stopCameAfter(stops);
  if (refuse_after_wait && refuse_after_wait()) return kBlockCmdRefused;
  // Planned only now: from where the arm rests once what ran before has ended.
  AbstractCmdInterface* cmd = build(getCurMotionCmdStartJointAngle());
  if (cmd == nullptr) return kBlockCmdNotBuilt;
  if (stopped_while_waiting && isPlanCmd(cmd->cmd_type_)) {
    LOG_INFO("A stop came after the cmd was checked, command rejected.");
    delete cmd;
    return kBlockCmdStoppedWhileWaiting;
  }
  cmd->stop_mark_ = stops;
  cmd->block_flag_ = true;
  // The queue is empty and every producer runs in the default group: the push is taken.
  // A stop or a motor read failure may drop the command before the loop takes it; the count
  // noted here tells us so.
  const std::uint64_t dropped_before = interpolator_->getDroppedBlockCmdCount();
  interpolator_->pushCmdIntoQueue(cmd);
  const auto started = std::chrono::steady_clock::now();

  for (;;) {
    if (progress) progress(interpolator_->getCurCmdTime());
    const int state = interpolator_->getBlockCmdState(dropped_before);
    if (state == CMD_EXE_SUCCESS) {
      interpolator_->unlockCurCmdBlock();
      return 0;
    }
    if (state == CMD_EXE_TIMEOUT || state == CMD_EXE_FAILED) {
      LOG_INFO("CMD_EXE_FAILED unlockCurCmdBlock.");
      if (latch_failure) latch_failure();
      interpolator_->unlockCurCmdBlock();
      return -1;
    }
    if (timeout_ms > 0) {
      const auto elapsed_ms =
          std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started)
              .count();
      if (elapsed_ms >= timeout_ms) {
        LOG_INFO("dealBlockCmd timeout after {}ms.", elapsed_ms);
        interpolator_->stopMove();
        if (latch_failure) latch_failure();
        interpolator_->unlockCurCmdBlock();
        return -1;
      }
    }
    sleepFor(kBlockPollPeriod);
  }
}

AllAxisesJointPlanCmd* RobotCmdRosTwoWrapper::planJointMove(
    const std::vector<double>& start_joints, const std::vector<double>& target_joints,
    double velocity_scale, double acceleration_scale) const {
  const std::size_t axes = static_cast<std::size_t>(axis_num_);
  if (start_joints.size() < axes || target_joints.size() < axes) {
    LOG_WARN("Joint move needs {} start and target joints, got {} and {}.", axis_num_,
             start_joints.size(), target_joints.size());
    return nullptr;
  }

  auto* cmd = new AllAxisesJointPlanCmd(robot_);
  std::vector<TrajectoryInterface*> planners;
  planners.reserve(axes);
  for (std::size_t i = 0; i < axes; ++i) planners.push_back(new TrapezoidPlanner(1));
  cmd->setTrajInterfacePtrs(planners);

  const auto& axis_paras = robot_->getRobotPara().axis_paras;
  for (int i = 0; i < axis_num_; ++i) {
    const AxisPara& axis = axis_paras[static_cast<std::size_t>(i)];
    TrapezoidPara para{};
    para.q0 = start_joints[static_cast<std::size_t>(i)];
    // A goal beyond a joint limit is planned to the limit: the motors are never sent more, and
    // a plan past it would have the axis halt there at speed.
    para.q1 = std::clamp(target_joints[static_cast<std::size_t>(i)], axis.min_joint_pos,
                         axis.max_joint_pos);
    if (para.q1 != target_joints[static_cast<std::size_t>(i)]) {
      LOG_WARN("The axis {} target {} is beyond its limits; the move ends at {}.", i + 1,
               target_joints[static_cast<std::size_t>(i)], para.q1);
    }
    para.v0 = 0.0;
    para.v1 = 0.0;
    para.vmax = velocity_scale * axis.max_joint_vel;
    para.aa = acceleration_scale * axis.max_joint_acc;
    para.ad = -(acceleration_scale * axis.max_joint_acc);
    LOG_INFO("TrapezoidPlannerInput:{},{},{},{},{}.", para.q0, para.q1, para.vmax, para.aa,
             para.ad);
    cmd->setAxisTrajectoryPara(i, &para);
  }

  const int planned = cmd->planAllJoints();
  if (planned != 0) {
    LOG_INFO("planAllJoints Failed,error code = {}", planned);
    delete cmd;
    return nullptr;
  }
  return cmd;
}

int RobotCmdRosTwoWrapper::computeTrajCmd(const std::vector<double>& target_joints, bool block,
                                          double velocity_scale, double acceleration_scale,
                                          const StopMark& stops,
                                          const AdmissionCheck& refuse_after_wait) const {
  MotionRequest request;
  request.build = [this, target_joints, velocity_scale,
                   acceleration_scale](const std::vector<double>& start) {
    return planJointMove(start, target_joints, velocity_scale, acceleration_scale);
  };
  request.block = block;
  request.stops_at_check = stops;
  request.refuse_after_wait = refuse_after_wait;
  request.latch_failure = [this, &stops] { latchCmdFailed(stops, "block cmd FAILED!\n"); };
  const int outcome = submitMotion(request);
  if (!block) return outcome;
  if (outcome == kMoveOk) StatusLogger::instance()->print("block cmd success!\n");
  return outcome;
}

void RobotCmdRosTwoWrapper::latchCmdFailed(const StopMark& stops, const char* line) const {
  StatusLogger::instance()->latchErrorArrivedAt(ErrorCause::kFailure, failureArrival(stops), 14,
                                                __FILE__, __LINE__, "%s", line);
}

std::int64_t RobotCmdRosTwoWrapper::failureArrival(const StopMark& stops) const {
  const std::int64_t now = arrivalClockNowNs();
  // Only a stop requested after the checks can have ended the command. One that merely arrived
  // after the request but was handled before its checks ended nothing it ran: a command that
  // then fails on its own (a tool that never answers) fails now, and a recover sent before that
  // failure must not clear it.
  if (stops.stops == StopMark::kNotChecked ||
      interpolator_->getStopRequestCount() == stops.stops) {
    return now;
  }
  return std::min(now, std::max(stops.arrival_ns, interpolator_->getLatestStopArrival()));
}

std::vector<double> RobotCmdRosTwoWrapper::getCurMotionCmdStartJointAngle() const {
  // With nothing ahead the arm is where the motors were last told to be.
  if (interpolator_->isCmdQueueEmpty()) return interpolator_->getWrittenJoints();
  // The goals are copied under the queue's lock, so a command the loop ends meanwhile is never
  // read after its deletion.
  std::vector<double> goals;
  if (interpolator_->copyLastJointPlanGoals(&goals) &&
      goals.size() >= static_cast<std::size_t>(axis_num_)) {
    goals.resize(static_cast<std::size_t>(axis_num_));
    return goals;
  }
  LOG_INFO("已经遍历到第一个元素");
  return interpolator_->getWrittenJoints();
}

int RobotCmdRosTwoWrapper::getNewMotionCmdStartJointState(std::vector<double>& start_pos,
                                                          std::vector<double>& start_vel) const {
  // Count and newest type in one read: the loop may end the running command at any moment.
  const Interpolator::QueueTail tail = interpolator_->getQueueTail();
  return newMotionStartStateFor(tail.count, tail.last_type, start_pos, start_vel);
}

int RobotCmdRosTwoWrapper::newMotionStartStateFor(std::size_t queued, int last_type,
                                                  std::vector<double>& start_pos,
                                                  std::vector<double>& start_vel) const {
  const std::size_t axes = static_cast<std::size_t>(axis_num_);
  const bool motion_last = isPlanCmd(last_type);
  if (queued > 1) {
    // A queued motion's end velocity is not known here; the caller must wait.
    if (motion_last) return -1;
    start_pos = getCurMotionCmdStartJointAngle();
    start_vel.assign(axes, 0.0);
    return 0;
  }
  if (queued == 1 && motion_last) {
    // A copy under the state mutex; no pointer into the queue. Should the command have ended
    // since the queue was read, this is its goal at rest, where the new motion starts anyway.
    const JointData reference = interpolator_->getCurrentReferenceJoint();
    if (reference.pos.size() < axes || reference.vel.size() < axes) return -1;
    const double period = interpolator_->getPeriod();
    start_pos.resize(axes);
    start_vel.resize(axes);
    for (std::size_t i = 0; i < axes; ++i) {
      start_pos[i] = reference.pos[i] + reference.vel[i] * period;
      start_vel[i] = reference.vel[i];
    }
    return 0;
  }
  start_pos = interpolator_->getCurrentActualJoint();
  start_vel.assign(axes, 0.0);
  return 0;
}
