// Tool-device, motor and force-control command steps.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "abstract_cmd_interface.h"
#include "collision_detector_interface.h"
#include "force_control_cmd.h"
#include "force_ctrl_function.h"
#include "interpolator.h"
#include "logger.h"
#include "motor_io_cmd.h"
#include "robot.h"
#include "set_io_cmd.h"
#include "status_logger.h"

namespace {

constexpr double kIoTimeLimit = 3.0;            // tool device and motor enable, seconds
constexpr double kForceControlTimeLimit = 5.0;  // seconds
constexpr double kGripperSettleAfter = 0.5;     // seconds before the settling test runs
constexpr double kGripperSettledVariance = 1e-6;
constexpr double kGripOffsetBelow = 100.0;      // admittance offsets applied while gripping
constexpr int kSetHomeParam = 3000;
constexpr int kSetHomeCmd = 1;

}  // namespace

// ---- Tool device ------------------------------------------------------------------------------

void Interpolator::setIOProcessing() {
  auto* cmd = static_cast<SetIoCmd*>(cur_cmd_);
  // Velocity commands drive the motors in VELOCITYMODE: a position hold would take them over.
  if (grasp_flex_enable_.load() && robot_->getWorkMode() != VELOCITYMODE) holdGrip();
  if (isaacsim_enable_.load()) {
    simulatedGripperStep(cmd);
  } else {
    realIoStep(cmd);
  }
}

void Interpolator::holdGrip() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (new_cmd_flag_ || grip_rebase_) {
    // The reference may not be what the motors hold: an idle one may lag them (joystick targets
    // refused at a limit), one taken from a linked simulator at a take-over or left by a command
    // that wrote nothing may lie elsewhere. Hold the arm at what it was last written, or taken
    // from at a take-over.
    grip_rebase_ = false;
    takeGripBaseFromWritten();
    settleReference();
  }
  for (int i = 0; i < axis_num_; ++i) {
    const double offset = i < static_cast<int>(admittance_offset_.size()) ? admittance_offset_[i] : 0.0;
    grip_targets_[i] = reference_joint_.pos[i] + (offset < kGripOffsetBelow ? offset : 0.0);
  }
  sendJointPositions(grip_targets_);
  noteGripWrite();
}

void Interpolator::takeGripBaseFromWritten() {
  // What a gripping hold wrote holds its offset (and, clipped, only part of it): taken as the
  // new reference, every gripper command would add the offset again and walk the arm by it.
  const std::vector<double>& written = write_stage_->written();
  for (int i = 0; i < axis_num_; ++i) {
    reference_joint_.pos[i] = written[i] == grip_written_[i] ? grip_base_[i] : written[i];
  }
}

void Interpolator::noteGripWrite() {
  // Targets are clamped and clipped in place: a motor whose written value is its target took it.
  constexpr double kSameTarget = 1e-9;
  const std::vector<double>& written = write_stage_->written();
  for (int i = 0; i < axis_num_; ++i) {
    if (std::fabs(written[i] - grip_targets_[i]) <= kSameTarget) {
      grip_written_[i] = written[i];
      grip_base_[i] = reference_joint_.pos[i];
    } else {
      grip_written_[i] = std::numeric_limits<double>::quiet_NaN();
    }
  }
}

void Interpolator::realIoStep(SetIoCmd* cmd) {
  const int id = cmd->ctrl_io_id_;
  const int value = cmd->io_cmd_;
  if (new_cmd_flag_) {
    LOG_INFO("The first time start gripper task.");
    ctrl_io_tool_[0] = id;
    ctrl_io_tool_[1] = value;
    ctrl_io_tool_[2] = -1;
    gripper_task_state_ = -1;
    const int started = cmd->setIo(id, value);
    if (started != 0 && deviceKnown(id)) return endIoCmdWithError(cmd, started);
    advanceCmdTime();
    return;
  }
  // The device answers from what its own thread last learnt: asking never waits on the line.
  int status = -1;
  const int result = cmd->getIoStatus(id, &status);
  if (result != 0 && deviceKnown(id)) return endIoCmdWithError(cmd, result);
  if (status != 1) {
    if (cur_cmd_time_ < kIoTimeLimit) {
      advanceCmdTime();
      return;
    }
    StatusLogger::instance()->log(RobotStatus::WARN, 6, __FILE__, __LINE__,
                                  "Ctrl io command time out error!!!\n");
    cmd->cancelIo();
    setCmdState(cmd, CMD_EXE_TIMEOUT);
    waitForBlockRelease(cmd);
    deleteCurrentCommand();
    return;
  }
  if (value == 1 || value == 0) {
    gripper_task_state_ = value;
    ctrl_io_tool_[2] = value;
  }
  StatusLogger::instance()->print("Ctrl io command Finish.\n");
  setCmdState(cmd, CMD_EXE_SUCCESS);
  waitForBlockRelease(cmd);
  deleteCurrentCommand();
}

// An id the device map lacks is no device's answer: that command runs to its time limit.
bool Interpolator::deviceKnown(int id) { return robot_->checkCtrlIo(id) == 0; }

// A device that refuses the command or reports a fault will not finish it: waiting for the
// time limit would only hide its code.
void Interpolator::endIoCmdWithError(SetIoCmd* cmd, int code) {
  StatusLogger::instance()->log(RobotStatus::WARN, 6, __FILE__, __LINE__,
                                "Ctrl io command failed, error code %d!!!\n", code);
  cmd->cancelIo();
  setCmdState(cmd, CMD_EXE_FAILED);
  waitForBlockRelease(cmd);
  deleteCurrentCommand();
}

void Interpolator::simulatedGripperStep(SetIoCmd* cmd) {
  const bool close = cmd->io_cmd_ != 0;
  isaacsim_gripper_cmd_.pos[0] = close ? 0.5 : 0.0;
  isaacsim_gripper_cmd_.pos[1] = close ? -0.5 : 0.0;
  publishItemNow(StatusItem::ISAACSIM_JOINT_CMD, isaacsim_gripper_cmd_);

  if (new_cmd_flag_) {
    gripper_sample_head_ = gripper_sample_tail_ = gripper_sample_count_ = 0;
    spdlog::info("first tool cmd.");
    new_cmd_flag_ = false;
    return;
  }

  bool have_sample = false;
  double x = 0.0;
  {
    std::lock_guard<std::mutex> sim_lock(isaacsim_mutex_);
    if (!isaacsim_gripper_state_.empty()) {
      x = isaacsim_gripper_state_[0];
      have_sample = true;
    }
  }
  if (have_sample) pushGripperSample(x);

  const bool ring_full = gripper_sample_count_ == gripper_samples_.size();
  if (ring_full && cur_cmd_time_ > kGripperSettleAfter) {
    const double variance = gripperSampleVariance();
    spdlog::info("The variance of pos of gripper is {}", variance);
    if (variance < kGripperSettledVariance) {
      StatusLogger::instance()->print("Ctrl io command Finish.\n");
      setCmdState(cmd, CMD_EXE_SUCCESS);
      waitForBlockRelease(cmd);
      deleteCurrentCommand();
      return;
    }
  } else if (ring_full || have_sample) {
    advanceCmdTime();
    return;
  }
  // Not settled, or no finger state has arrived at all: the time limit still applies.
  if (cur_cmd_time_ < kIoTimeLimit) {
    advanceCmdTime();
    return;
  }
  StatusLogger::instance()->log(RobotStatus::WARN, 6, __FILE__, __LINE__,
                                "Ctrl io command time out error!!!\n");
  setCmdState(cmd, CMD_EXE_TIMEOUT);
  waitForBlockRelease(cmd);
  deleteCurrentCommand();
}

void Interpolator::pushGripperSample(double x) {
  const std::uint64_t size = gripper_samples_.size();
  gripper_samples_[gripper_sample_tail_] = x;
  gripper_sample_tail_ = (gripper_sample_tail_ + 1) % size;
  if (gripper_sample_count_ < size) {
    ++gripper_sample_count_;
  } else {
    gripper_sample_head_ = (gripper_sample_head_ + 1) % size;
  }
}

double Interpolator::gripperSampleVariance() const {
  const double n = static_cast<double>(gripper_sample_count_);
  double mean = 0.0;
  for (std::uint64_t k = 0; k < gripper_sample_count_; ++k) {
    mean += gripper_samples_[(gripper_sample_head_ + k) % gripper_samples_.size()];
  }
  mean /= n;
  double sum = 0.0;
  for (std::uint64_t k = 0; k < gripper_sample_count_; ++k) {
    const double d = gripper_samples_[(gripper_sample_head_ + k) % gripper_samples_.size()] - mean;
    sum += d * d;
  }
  return sum / n;
}

// ---- Motors ----------------------------------------------------------------------------------

void Interpolator::motorIOProcessing() {
  auto* cmd = static_cast<MotorIoCmd*>(cur_cmd_);
  if (cmd->motor_cmd_type_ == kSetHomeCmd) return setHomeStep(cmd);

  if (new_cmd_flag_) {
    const int sent =
        cmd->enable_status_.size() == 1 ? cmd->setEnableStatus(cmd->enable_status_[0]) : 0;
    if (sent != 0) return endMotorCmdWithError(cmd, sent);
    advanceCmdTime();
    return;
  }
  // The motors report from their bus threads' latest state: asking never waits on the line. A
  // motor that failed the request (a silent servo) ends the command with its code.
  bool all_enabled = false;
  const int read = cmd->getEnableStatus(&all_enabled);
  if (read != 0) return endMotorCmdWithError(cmd, read);
  const bool reached = cmd->enable_status_.size() == 1 && cmd->enable_status_[0] == all_enabled;
  if (!reached && cur_cmd_time_ < kIoTimeLimit) {
    advanceCmdTime();
    return;
  }
  // An enable has run to its end: the start-up is over (outages drop enables from now on).
  startup_enable_open_ = false;
  if (reached) {
    LOG_INFO("The motors have been setEnable success.");
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      cmd->cmd_state_ = CMD_EXE_SUCCESS;
      // Enabled motors hold where the arm is, so the reference starts from there.
      if (!cmd->enable_status_.empty() && cmd->enable_status_[0]) holdReferenceAtArm();
    }
  } else {
    StatusLogger::instance()->log(RobotStatus::WARN, 9, __FILE__, __LINE__,
                                  "enable or disable cmd time out error!!!");
    setCmdState(cmd, CMD_EXE_TIMEOUT);
  }
  waitForBlockRelease(cmd);
  deleteCurrentCommand();
}

// The motors home on their own threads: the first cycle asks them, the watch looks for them
// cycle by cycle (pollHomings), and the command ends once the arm has been taken from readings
// made after every new zero.
void Interpolator::setHomeStep(MotorIoCmd* cmd) {
  if (new_cmd_flag_) {
    // A homing hands the arm over: in velocity mode no motor keeps turning through it.
    zeroVelocitiesInVelocityMode();
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      homing_requests_open_ = true;
    }
    std::vector<std::shared_ptr<MotorInterface>> asked;
    const int requested = cmd->requestHome(kSetHomeParam, &asked);
    homing_watch_.watch(asked, false);
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      homing_requests_open_ = false;
    }
    if (requested != 0) {
      setCmdState(cmd, CMD_EXE_FAILED);
      StatusLogger::instance()->log(RobotStatus::WARN, 8, __FILE__, __LINE__,
                                    "set home failed!\n");
      waitForBlockRelease(cmd);
      deleteCurrentCommand();
      return;
    }
    advanceCmdTime();
    return;
  }
  bool ended = false;
  bool failed = false;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    ended = !homingHandOverLocked();
    failed = homing_failed_;
  }
  if (!ended && cur_cmd_time_ < kIoTimeLimit) {
    advanceCmdTime();
    return;
  }
  if (ended && !failed) {
    setCmdState(cmd, CMD_EXE_SUCCESS);
    StatusLogger::instance()->print("set home SUCCESS!\n");
  } else {
    setCmdState(cmd, ended ? CMD_EXE_FAILED : CMD_EXE_TIMEOUT);
    StatusLogger::instance()->log(RobotStatus::WARN, 8, __FILE__, __LINE__, "set home failed!\n");
  }
  waitForBlockRelease(cmd);
  deleteCurrentCommand();
}

void Interpolator::pollHomings() {
  if (!homing_watch_.active()) return;
  int code = 0;
  bool joint_request = false;
  const HomingWatch::Outcome outcome = homing_watch_.poll(&code, &joint_request);
  if (outcome == HomingWatch::Outcome::kWaiting) return;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // Every homed motor reports from its new zero now (or never will): this cycle's status
    // update takes the arm.
    reference_resync_pending_ = true;
    homing_takeover_pending_ = true;
    // A simulator state may predate the new zeros: the motors are the freshest read until the
    // simulator's next state.
    if (isaacsim_enable_.load()) simulator_state_awaited_.store(true);
    homing_failed_ = outcome != HomingWatch::Outcome::kDone;
  }
  if (outcome == HomingWatch::Outcome::kDone) return;
  if (code != 0) LOG_WARN("A motor's homing failed with code {}.", code);
  if (joint_request) LOG_WARN("Joint_Sethome_Cmd is failed.");
}

bool Interpolator::homingHandOverLocked() {
  // The take-over is done once a status update has taken the arm after the watch ended.
  if (homing_takeover_pending_ && !reference_resync_pending_) homing_takeover_pending_ = false;
  return homing_requests_open_ || homing_watch_.active() || homing_takeover_pending_;
}

bool Interpolator::isHomingHandOver() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return homingHandOverLocked();
}

void Interpolator::beginJointHoming() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  homing_requests_open_ = true;
}

void Interpolator::watchJointHoming(const std::vector<std::shared_ptr<MotorInterface>>& motors) {
  homing_watch_.watch(motors, true);
  std::lock_guard<std::mutex> lock(state_mutex_);
  homing_requests_open_ = false;
}

void Interpolator::endMotorCmdWithError(MotorIoCmd* cmd, int code) {
  StatusLogger::instance()->log(RobotStatus::WARN, 9, __FILE__, __LINE__,
                                "enable or disable cmd failed, error code %d!!!", code);
  setCmdState(cmd, CMD_EXE_FAILED);
  waitForBlockRelease(cmd);
  deleteCurrentCommand();
}

// ---- Force control ---------------------------------------------------------------------------

void Interpolator::forceControlProcessing() {
  auto* cmd = static_cast<ForceControlCmd*>(cur_cmd_);
  if (!*cmd->getForceParaFlag()) {
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      admittance_offset_.assign(static_cast<std::size_t>(axis_num_), 0.0);
    }
    fp_hybrid_enable_.store(false);
    deleteCurrentCommand();
    return;
  }

  const std::shared_ptr<CollisionDetectorInterface>& detector = robot_->getCollisionDetector();
  const std::shared_ptr<ForceCtrlFunction>& force = robot_->getForceCtrlFunction();
  if (!detector || !force) {
    setCmdState(cmd, CMD_EXE_FAILED);
    fp_hybrid_enable_.store(false);
    deleteCurrentCommand();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    const std::vector<double> none;
    external_torque_ = detector->estimateExternalTorque(
        dynamic_torque_estimate_, actual_joint_.torque, none, none, none, elapsed_time_);
  }
  if (force->convertJointTorqueToTcpForce(external_torque_, tcp_force_) != 0) {
    deleteCurrentCommand();
    fp_hybrid_enable_.store(false);
    StatusLogger::instance()->log(RobotStatus::WARN, 10, __FILE__, __LINE__,
                                  "convertJointTorqueToTcpForce ERROR!\n");
    return;
  }
  const ForceControlPara para = *cmd->getForceControlPara();
  if (force->isForceControlDone(para, tcp_force_)) {
    setCmdState(cmd, CMD_EXE_SUCCESS);
    deleteCurrentCommand();
    fp_hybrid_enable_.store(true);
    StatusLogger::instance()->print("Force Control success!\n");
    return;
  }
  if (cur_cmd_time_ > kForceControlTimeLimit) {
    setCmdState(cmd, CMD_EXE_TIMEOUT);
    deleteCurrentCommand();
    fp_hybrid_enable_.store(false);
    StatusLogger::instance()->log(RobotStatus::WARN, 11, __FILE__, __LINE__,
                                  "force control time out!\n");
    return;
  }

  bool send_failed = false;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    actual_pos_copy_ = actual_joint_.pos;
    if (force->calForceControlJoints(para, tcp_force_, actual_pos_copy_, &admittance_offset_) == 0) {
      const std::size_t n = std::min(admittance_offset_.size(), reference_joint_.pos.size());
      for (std::size_t i = 0; i < n; ++i) {
        reference_joint_.pos[i] = admittance_offset_[i] + actual_joint_.pos[i];
      }
      if (sendJointPositions(reference_joint_.pos) != 0) {
        cmd->cmd_state_ = CMD_EXE_FAILED;
        send_failed = true;
      }
    }
  }
  if (send_failed) {
    if (cmd->block_flag_) {
      StatusLogger::instance()->print("block ...\n");
      return;
    }
    deleteCurrentCommand();
    fp_hybrid_enable_.store(false);
    return;
  }
  advanceCmdTime();
}
