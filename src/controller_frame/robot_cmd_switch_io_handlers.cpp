// Feature switches, the simulator link, tool-device requests and the parameter and speed
// services of the command node.
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <cstddef>
#include <iostream>
#include <string>
#include <vector>

#include "collision_detector_interface.h"
#include "force_control_cmd.h"
#include "interpolator.h"
#include "logger.h"
#include "robot.h"
#include "robot_cmd_ros_two_wrapper.h"
#include "set_io_cmd.h"
#include "status_logger.h"

namespace {

constexpr const char* kFatalIoRefusal =
    "ROBOTSTATUS()>=RobotStatus::FATAL, ctrl io cmd cannot execute!\n";
constexpr const char* kLeftFinger = "tool_leftfingerjoint";
constexpr const char* kRightFinger = "tool_rightfingerjoint";
constexpr int kNamedJoints = 6;  // "joint1".."joint6" are always known names

// Values each sensitivity mode reads, the mode included; 0 for modes the detector ignores.
std::size_t sensitivityValuesNeeded(double mode_value) {
  // The range test runs before the cast because the cast truncates toward zero. For example, -0.5
  // becomes mode 0 and needs 1 value, 2.7 becomes mode 2 and needs 4, and 5.0 or more returns 0,
  // so a command of any length passes the caller's size check.
  if (mode_value <= -1.0 || mode_value >= 5.0) return 0;
  switch (static_cast<int>(mode_value)) {
    case 0:
      return 1;
    case 1:
      return 2;
    case 2:
      return 4;
    case 3:
      return 1;
    case 4:
      return 1;
    default:
      return 0;
  }
}

bool allFinite(const std::vector<double>& values) {
  for (double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// Joint index of a name "joint<k>" with 1 <= k <= highest, else -1.
int jointIndexOfName(const std::string& name, int highest) {
  static const std::string prefix = "joint";
  // Requires at least one character after the prefix, which rejects a bare "joint" and makes
  // digits[0] safe to read on the next line.
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return -1;
  const std::string digits = name.substr(prefix.size());
  // Leading zeros are refused, so "joint01" is not a second spelling of "joint1". At most three
  // digits keeps k within int. For example, "joint3" with highest 6 gives index 2, and "joint12"
  // gives -1.
  if (digits.size() > 3 || digits[0] == '0') return -1;
  int k = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    k = k * 10 + (c - '0');
  }
  return k >= 1 && k <= highest ? k - 1 : -1;
}

// One simulator JointState sorted by name; counts say how often each name was seen.
struct SimulatedState {
  std::vector<double> pos, vel, torque;
  std::vector<int> joint_seen;
  int joint_names = 0;  // known joint names, repeats and joints beyond the arm included
  double fingers[2] = {0.0, 0.0};
  int finger_seen[2] = {0, 0};
};

// Caller must ensure position, velocity and effort are at least as long as name, because entries
// are read by the name's index k. A repeated name overwrites the earlier value, so the last one
// wins, but it also raises its seen count.
SimulatedState sortByName(const sensor_msgs::msg::JointState& msg, int axis_num) {
  const std::size_t axes = static_cast<std::size_t>(axis_num);
  SimulatedState state;
  state.pos.assign(axes, 0.0);
  state.vel.assign(axes, 0.0);
  state.torque.assign(axes, 0.0);
  state.joint_seen.assign(axes, 0);
  // Names up to joint6 are known even on a smaller arm. With axis_num 5, "joint6" is still counted
  // in joint_names and makes the state incomplete. Names beyond max(axis_num, 6) fail
  // jointIndexOfName and are skipped like any unknown name.
  const int highest = axis_num > kNamedJoints ? axis_num : kNamedJoints;
  for (std::size_t k = 0; k < msg.name.size(); ++k) {
    const std::string& name = msg.name[k];
    const int joint = jointIndexOfName(name, highest);
    if (joint >= 0) {
      ++state.joint_names;
      if (joint >= axis_num) continue;  // no such joint on this arm
      const std::size_t j = static_cast<std::size_t>(joint);
      ++state.joint_seen[j];
      state.pos[j] = msg.position[k];
      state.vel[j] = msg.velocity[k];
      state.torque[j] = msg.effort[k];
    } else if (name == kLeftFinger) {
      ++state.finger_seen[0];
      state.fingers[0] = msg.position[k];
    } else if (name == kRightFinger) {
      ++state.finger_seen[1];
      state.fingers[1] = msg.position[k];
    }
  }
  return state;
}

// Every joint of the arm exactly once and no joint beyond it.
bool jointsComplete(const SimulatedState& state, int axis_num) {
  // For example, with axis_num 6, a message holding joint1 twice and no joint2 has joint_names 6
  // but seen counts 2 and 0, so it fails the loop below.
  if (state.joint_names != axis_num) return false;
  for (int seen : state.joint_seen) {
    if (seen != 1) return false;
  }
  return true;
}

// Serialises the node to YAML text; the text is returned as a new std::string.
std::string emitAnswer(const YAML::Node& answer) {
  YAML::Emitter out;
  out << answer;
  return out.c_str();
}

// Throws a YAML exception for anything the speed service cannot read.
void readSpeedRequest(const std::string& text) {
  const YAML::Node request = YAML::Load(text);
  // A missing or non-boolean use_speed throws here. When use_speed is false, the other keys are
  // never read.
  if (!request["use_speed"].as<bool>()) return;
  const YAML::Node use_default = request["use_default"];
  // use_default is optional: an absent key tests false and falls through to requiring a numeric
  // speed.
  if (use_default && use_default.as<bool>()) return;
  (void)request["speed"].as<double>();  // validated only; nothing takes the speed
}

}  // namespace

// ---------------------------------------------------------------- feature switches

void RobotCmdRosTwoWrapper::applySwitch(const std_msgs::msg::Bool& msg, const char* first_line,
                                        void (Interpolator::*setter)(bool),
                                        const char* second_line) const {
  // The emergency-stop refusal comes first, so a refused switch is neither logged nor applied.
  if (refuseInEmergencyStop()) return;
  LOG_INFO("{}{}", first_line, msg.data ? "true" : "false");
  (interpolator_->*setter)(msg.data);
  LOG_INFO("{}", second_line);
}

void RobotCmdRosTwoWrapper::collisionCallback(const std_msgs::msg::Bool& msg) const {
  applySwitch(msg, "I get collision_enable command: ", &Interpolator::setCollisionEnable,
              "The system collision_enable has changed.");
}

void RobotCmdRosTwoWrapper::dragTeachingCallback(const std_msgs::msg::Bool& msg) const {
  applySwitch(msg, "I get drag teaching_enable command: ", &Interpolator::setDragTeachingEnable,
              "The system drag teaching enable has changed.");
}

void RobotCmdRosTwoWrapper::FPHybridCallback(const std_msgs::msg::Bool& msg) const {
  applySwitch(msg, "I get FPHybrid_enable command: ", &Interpolator::setFPHybridEnable,
              "The system FPHybrid_enable has changed.");
}

void RobotCmdRosTwoWrapper::GraspFlexCallback(const std_msgs::msg::Bool& msg) const {
  applySwitch(msg, "I get GraspFlex_enable command: ", &Interpolator::setGraspFlexEnable,
              "The system GraspFlex_enable has changed.");
}

void RobotCmdRosTwoWrapper::IsaacsimCallback(const std_msgs::msg::Bool& msg) const {
  applySwitch(msg, "I get Isaacsim_enable command: ", &Interpolator::setIsaacsimEnable,
              "The system Isaacsim_enable has changed.");
}

void RobotCmdRosTwoWrapper::setCollisionSensitivityCallback(
    const std_msgs::msg::Float64MultiArray& msg) const {
  const std::vector<double> cmd = msg.data;
  if (refuseInEmergencyStop()) return;
  // Modes the detector ignores pass unchanged; a command too short for its mode or holding a
  // non-finite value never reaches it.
  if (cmd.empty() || !allFinite(cmd)) {
    LOG_WARN("Collision sensitivity cmd is empty or not finite, size={}; ignored.", cmd.size());
    return;
  }
  const std::size_t needed = sensitivityValuesNeeded(cmd[0]);
  if (cmd.size() < needed) {
    LOG_WARN("Collision sensitivity cmd of mode {} needs {} values, got {}; ignored.", cmd[0],
             needed, cmd.size());
    return;
  }
  const std::shared_ptr<CollisionDetectorInterface>& detector = robot_->getCollisionDetector();
  // With no detector, the validated command is dropped without a log.
  if (detector) detector->setCollisionSensitivity(cmd);
}

// ---------------------------------------------------------------- simulator link

void RobotCmdRosTwoWrapper::IsaacsimRobotStateCallback(
    const sensor_msgs::msg::JointState& msg) const {
  if (!interpolator_->getIsaacsimEnable()) return;

  const std::size_t names = msg.name.size();
  // Checked before sortByName, which indexes all three arrays by the name's position.
  if (msg.position.size() < names || msg.velocity.size() < names || msg.effort.size() < names) {
    LOG_WARN(
        "The joint state is not complete, {} names but {} positions, {} velocities, {} efforts.",
        names, msg.position.size(), msg.velocity.size(), msg.effort.size());
    return;
  }

  const SimulatedState state = sortByName(msg, axis_num_);
  if (!jointsComplete(state, axis_num_)) {
    LOG_WARN("The joint state is not complete, joint_state = {}, n_dof_ = {}", state.joint_names,
             axis_num_);
    return;
  }
  // A non-zero result from the joint update also skips the gripper update.
  if (interpolator_->setIsaacsimJointState(state.pos, state.vel, state.torque) != 0) return;
  // Both fingers, each once: a missing finger must not read as closed at 0.
  if (state.finger_seen[0] == 1 && state.finger_seen[1] == 1) {
    interpolator_->setIsaacsimGripperState({state.fingers[0], state.fingers[1]});
  }
}

void RobotCmdRosTwoWrapper::TcpWrenchCallback(
    const std_msgs::msg::Float64MultiArray& /*msg*/) const {
  // Refuses at ERROR or above, a lower threshold than the FATAL check used by the IO paths. The
  // refusal goes through StatusLogger rather than LOG_WARN.
  if (ROBOTSTATUS() >= RobotStatus::ERROR) {
    StatusLogger::instance()->logRefusal(1, __FILE__, __LINE__, "%s",
                                         "ROBOTSTATUS()>=RobotStatus::ERROR, TcpWrench erro!\n");
    return;
  }
  if (robot_->getWorkMode() != FORCEMODE) {
    LOG_INFO("Robot work mode is not FORCEMODE, cannot respond TcpWrench cmd.");
    return;
  }
  // The wrench is not taken yet: the command is built with fixed values and never queued.
  ForceControlPara para;
  para.mode = 0;
  para.direction = {0.0, 0.0, 1.0};
  para.target_force = 10.0;
  para.stiffness = 0.5;
  para.damping = 0.1;
  ForceControlCmd cmd(robot_);
  cmd.setForceControlPara(para);
}

// ---------------------------------------------------------------- tool devices

void RobotCmdRosTwoWrapper::ctrlIOCallback(const std_msgs::msg::Int32MultiArray& msg) const {
  if (refuseInEmergencyStop()) return;
  if (refuseAtFatalStatus()) return;

  const std::vector<int> data = msg.data;
  // Exactly two values: the IO id and its command.
  if (data.size() != 2) {
    LOG_INFO("We recieve the wrong ctrl io cmd size={}, not euqal 2.", data.size());
    return;
  }
  const int id = data[0];
  const int value = data[1];
  LOG_INFO("I recieve ctrl io cmd: ctrl_io_id={},cmd={}", id, value);
  // Zero is accepted for both id and value; only negatives are rejected.
  if (id < 0 || value < 0) {
    std::cout << " invalid ctrl_io cmd, id:" << id << ",io_cmd: " << value << std::endl;
    return;
  }
  // Ownership of the new command passes to the interpolator queue.
  auto* cmd = new SetIoCmd(robot_);
  cmd->setIoStatusFlag(id, value);
  interpolator_->pushCmdIntoQueue(cmd);  // a refused command is deleted by the push
}

void RobotCmdRosTwoWrapper::CtrlIOCmdCallback(
    const std::shared_ptr<quillrun_protocol::srv::CtrlTool::Request> request,
    std::shared_ptr<quillrun_protocol::srv::CtrlTool::Response> response) {
  // Every return path goes through this lambda, so result and message are always set. The codes
  // are -1 for refusal or failure, -2 for malformed data and 0 for success.
  auto answer = [&response](int result, const char* message) {
    response->result = result;
    response->message = message;
  };
  // The stop mark is taken before any check and is later handed to latchCmdFailed through
  // latch_failure.
  const StopMark stops = noteStops();
  if (refuseInEmergencyStop()) return answer(-1, "");
  if (refuseAtFatalStatus()) return answer(-1, "");

  // Both the declared size and the actual length are checked. Entries past the second are ignored.
  // The logged size is data_size when that is wrong, else the real length; for example, data_size
  // 2 with one entry logs 1.
  if (request->data_size != 2 || request->data.size() < 2) {
    const long long size =
        request->data_size != 2 ? request->data_size : static_cast<long long>(request->data.size());
    LOG_INFO("We recieve the wrong ctrl io cmd size={}, not euqal 2.", size);
    return answer(-2, "ctrl_io cmd data size is wrong.");
  }
  // int8 values: widened so that they print as numbers, not characters.
  const int id = static_cast<int>(request->data[0]);
  const int value = static_cast<int>(request->data[1]);
  LOG_INFO("I recieve ctrl io cmd: ctrl_io_id={},cmd={}", id, value);
  if (id < 0 || value < 0) {
    std::cout << " invalid ctrl_io cmd, id:" << id << ",io_cmd: " << value << std::endl;
    return answer(-2, "ctrl_io cmd data is wrong.");
  }

  // The start vector supplied by dealBlockCmd is not needed for an IO command. A fresh SetIoCmd is
  // built with the id and value captured at this point.
  const auto build = [this, id, value](const std::vector<double>& /*start*/) {
    auto* cmd = new SetIoCmd(robot_);
    cmd->setIoStatusFlag(id, value);
    return cmd;
  };
  // The failure is latched before the loop is released from the command: the loop sees it in
  // the cycle that ended the command.
  const auto latch_failure = [this, &stops] { latchCmdFailed(stops, "ctrl_io cmd FAILED!\n"); };
  // The predicate repeats the same two refusals as the entry checks.
  const int outcome = dealBlockCmd(
      build, 0, ProgressCallback(),
      [this] { return refuseInEmergencyStop() || refuseAtFatalStatus(); }, latch_failure);
  // These outcomes answer like the entry refusals, with -1 and an empty message. Any other
  // non-zero outcome gets a failure text.
  if (outcome == kBlockCmdRefused || outcome == kBlockCmdStoppedWhileWaiting) {
    return answer(-1, "");
  }
  if (outcome != 0) return answer(-1, "ctrl_io cmd failed.");
  StatusLogger::instance()->print("ctrl_io cmd success!\n");
  answer(0, "ctrl_io cmd success.");
}

// ---------------------------------------------------------------- parameter and speed services

void RobotCmdRosTwoWrapper::getDHParaCallback(
    const std::shared_ptr<quillrun_protocol::srv::ArmdhParas::Request> /*request*/,
    std::shared_ptr<quillrun_protocol::srv::ArmdhParas::Response> response) {
  // Taken by reference to the robot parameters. The four arrays are copied into the response, and
  // the request carries nothing that is read.
  const MdhPara& mdh = robot_->getRobotPara().mdh_para;
  response->zds = mdh.zds;
  response->xas = mdh.xas;
  response->alphas = mdh.alphas;
  response->qzeros = mdh.qzeros;
}

void RobotCmdRosTwoWrapper::SetDefaultSpeedCallBack(
    const std::shared_ptr<quillrun_arm_perception_srvs::srv::ArmPerceptionCommon::Request> request,
    std::shared_ptr<quillrun_arm_perception_srvs::srv::ArmPerceptionCommon::Response> response) {
  // Pre-filled as a failure so that any YAML exception leaves success false with only the message
  // replaced.
  YAML::Node answer(YAML::NodeType::Map);
  answer["success"] = false;
  answer["message"] = "";
  LOG_INFO("speed set {}", request->data);
  // Success means only that the request parsed with the required keys; no speed is applied here.
  try {
    readSpeedRequest(request->data);
    answer["success"] = true;
    answer["message"] = "success";
  } catch (const YAML::Exception& e) {
    const std::string message = std::string("read yaml failed ") + e.what();
    answer["message"] = message;
    LOG_ERROR("{}", message);
  }
  // The response is filled on both paths, so a parse failure still returns a YAML map with success
  // false.
  response->data = emitAnswer(answer);
}
