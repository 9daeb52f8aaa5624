// Construction, the thread body, one control cycle, the status update and the motor-offline path.
#include "interpolator.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>

#include "abstract_cmd_interface.h"
#include "kinematics_interface.h"
#include "logger.h"
#include "robot.h"
#include "status_logger.h"

namespace {

constexpr double kToolOffsetZ = 0.1785;  // tool-centre-point to tool frame along z
constexpr int kDownlineRecoveryCycles = 5;
constexpr int kOutageCode = 12;

// Sleeps ms milliseconds, resuming after a signal with the time left.
void sleepMilliseconds(long ms) {
  timespec request{ms / 1000, (ms % 1000) * 1000000L};
  timespec remaining{};
  while (nanosleep(&request, &remaining) == -1 && errno == EINTR) request = remaining;
}

}  // namespace

Interpolator::Interpolator(std::shared_ptr<Robot> robot)
    : robot_(std::move(robot)), cmd_queue_(kQueueCapacity) {
  const RobotPara& para = robot_->getRobotPara();
  axis_num_ = para.axis_num > 0 ? para.axis_num : 0;
  const std::size_t n = static_cast<std::size_t>(axis_num_);

  edge_clean_points_.assign(n, 0.0);
  torque_filter_ = std::make_shared<LowPassFilter>(axis_num_);
  isaacsim_joint_cmd_ = JointData(n);
  isaacsim_gripper_cmd_ = JointData(2);
  ctrl_io_tool_.assign(3, 0);
  for (JointData* record : {&status_joint5_, &status_joint6_, &status_joint7_, &motor_data_,
                            &reference_joint_, &last_reference_joint_, &actual_joint_,
                            &last_actual_joint_}) {
    *record = JointData(n);
  }
  dynamic_torque_estimate_.assign(n, 0.0);
  admittance_offset_.assign(n, 0.0);
  external_torque_.assign(n, 0.0);
  for (Eigen::MatrixXd* pose :
       {&tcp_pose_, &cur_tcp_pose_, &ref_tcp_pose_, &cur_tool_pose_, &ref_tool_pose_}) {
    *pose = Eigen::MatrixXd::Identity(4, 4);
  }
  stop_decel_.assign(n, std::numeric_limits<double>::quiet_NaN());
  tool_transform_ = Eigen::MatrixXd::Identity(4, 4);
  tool_transform_(2, 3) = kToolOffsetZ;

  max_joint_vel_.assign(n, 0.0);
  joint_pos_error_threshold_.assign(n, 0.0);
  emergency_stop_acc_.assign(n, 0.0);
  for (std::size_t i = 0; i < n && i < para.axis_paras.size(); ++i) {
    max_joint_vel_[i] = para.axis_paras[i].max_joint_vel;
    joint_pos_error_threshold_[i] = para.axis_paras[i].joint_pos_error_threshold;
    emergency_stop_acc_[i] = para.axis_paras[i].emergency_stop_acc;
  }

  write_stage_ = std::make_unique<JointWriteStage>(robot_, period_);
  simulator_stage_ = std::make_unique<JointWriteStage>(robot_, period_);
  motor_joint_pos_.assign(n, 0.0);
  motor_joint_vel_.assign(n, 0.0);
  motor_joint_speed_.assign(n, 0.0);
  motor_enabled_.assign(n, 0);
  motor_enabled_before_.assign(n, 0);
  motor_joint_last_pos_.assign(n, 0.0);
  motor_torque_buf_.assign(n, 0.0);
  plan_start_.assign(n, 0.0);
  plan_goal_.assign(n, 0.0);
  actual_pos_copy_.assign(n, 0.0);
  grip_targets_.assign(n, 0.0);
  grip_written_.assign(n, std::numeric_limits<double>::quiet_NaN());
  grip_base_.assign(n, 0.0);
  plan_target_.assign(n, 0.0);
  drop_buffer_.reserve(kQueueCapacity + 1);
  taken_events_.reserve(BrakingEventList::kReserved);
  keep_buffer_.reserve(kQueueCapacity);
  copyStatusItems();  // sizes the publication copy once

  start_time_ = systemSeconds();
  StatusLogger::instance()->print("Creat objective interpolator.\n");
}

Interpolator::~Interpolator() {
  // The loop has ended: every queued command, the current one (the head) included, goes once.
  dropAllCommands();
}

double Interpolator::systemSeconds() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return static_cast<double>(ms) / 1000.0;
}

void Interpolator::requestExit() { exit_requested_.store(true); }

void Interpolator::interpolate() {
  start_time_ = systemSeconds();
  const long budget = static_cast<long>(period_ * 1000);
  loop_thread_running_.store(true);
  while (!exit_requested_.load()) {
    const auto t0 = std::chrono::steady_clock::now();
    interpolatorCallback();
    const long used = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - t0)
                                            .count());
    if (budget > used) {
      sleepMilliseconds(budget - used);
    } else {
      LOG_ERROR("Interpolator duration time is {}.", used);
    }
  }
  loop_thread_running_.store(false);
}

void Interpolator::interpolatorCallback() {
  pollHomings();
  // Stops, emergency stops and resets are taken first, in arrival order, so that the whole
  // cycle sees them and nothing older is written after them; judged by the motors' enable state
  // of the last status update.
  takeBrakingEvents();
  stopVelocitiesWhenErrorLatched();
  if (!updateRobotStatus()) {
    if (startup_enable_open_) ++startup_outage_cycles_;
    handleMotorOffline();
    return;
  }
  stopVelocitiesAfterMotorOff();
  if (motor_downline_) {
    // The recovery belongs to the outage and runs whatever came meanwhile (a recover, a stop).
    if (downline_count_ > kDownlineRecoveryCycles) {
      recoverFromMotorOffline();
    } else {
      ++downline_count_;
    }
  }
  if (ROBOTSTATUS() < RobotStatus::ERROR) StatusLogger::instance()->recover_flag_.store(false);
  publishStatus();
  unnormal_flag_ = ROBOTSTATUS() > RobotStatus::WARN;

  // No command starts from the written joints while a homing is handed over: they are not
  // where the arm is until the take-over.
  // Nor while a motor is being taken over: the plan would start where the motor has left.
  if ((robot_->getWorkMode() == LEARNMODE || state_ == WAITINGSTATE) && !isHomingHandOver() &&
      !planWaitsForTakeOver()) {
    if (getCurCmdFromQueue()) new_cmd_flag_ = true;
  }
  if (is_collision_flag_) {
    // No cycle runs the collision check, so this stays dormant; a collision would stop the arm.
    {
      std::lock_guard<std::mutex> stop_lock(stop_mutex_);
      stop_flag_.store(1);
    }
    std::lock_guard<std::mutex> lock(state_mutex_);
    collision_stop_flag_ = true;
  }

  if (state_ == WAITINGSTATE) {
    processWaiting();
  } else {
    processRunning();
    new_cmd_flag_ = false;
  }
  // A failure latched while this cycle waited for a blocking command's release.
  stopVelocitiesWhenErrorLatched();
  // After everything that may stop in this cycle: a limit's slow-down re-sends every velocity,
  // and must not send one a stop met later in the cycle is about to zero.
  keepVelocitiesInsideLimits();
  // Last: whatever stops in this cycle (a stop, a motor off, a homing taken from the queue, a
  // latch) has zeroed the reference before a velocity request is written.
  writeDueVelocities();
}

bool Interpolator::updateRobotStatus() {
  elapsed_time_ = systemSeconds() - start_time_;
  std::lock_guard<std::mutex> lock(state_mutex_);
  write_stage_->beginCycle();
  simulator_stage_->beginCycle();

  bool all_enabled = false;
  motor_enabled_before_ = motor_enabled_;
  const int enable_result =
      robot_->getEnableStatus(&all_enabled, &some_motor_enabled_, motor_enabled_);
  // Motors just enabled (by a command or joint by joint) hold where the arm is now.
  if (all_enabled && !enable_flag_.load()) reference_resync_pending_ = true;
  if (enable_result == 0) beginTakeOverOfMotorsSwitchedOn();
  if (!all_enabled && enable_flag_.load()) motor_switched_off_ = true;
  if (reference_resync_requested_.exchange(false)) reference_resync_pending_ = true;
  enable_flag_.store(all_enabled);
  if (enable_result != 0) return false;

  tcp_pose_.setIdentity();
  if (robot_->getMotorPosition(motor_data_.pos) != 0) return false;
  if (robot_->getMotorVelocity(motor_data_.vel) != 0) return false;
  motor_joint_last_pos_ = motor_joint_pos_;
  robot_->convertMotorToJoint(motor_data_.pos, motor_joint_pos_);
  robot_->convertMotorToJoint(motor_data_.vel, motor_joint_vel_);
  for (int i = 0; i < axis_num_; ++i) {
    const double moved = std::fabs(motor_joint_pos_[i] - motor_joint_last_pos_[i]) / period_;
    const double reading = std::fabs(motor_joint_vel_[i]);
    motor_joint_speed_[i] = std::isfinite(reading) ? std::min(reading, moved) : moved;
  }
  // Until the simulator's first state after the link came on, the motors are the freshest read.
  if (!isaacsim_enable_.load() || simulator_state_awaited_.load()) {
    actual_joint_.pos = motor_joint_pos_;
    actual_joint_.vel = motor_joint_vel_;
  }
  for (int i = 0; i < axis_num_; ++i) {
    actual_joint_.acc[i] = (actual_joint_.vel[i] - last_actual_joint_.vel[i]) / period_;
  }

  std::fill(motor_torque_buf_.begin(), motor_torque_buf_.end(), 0.0);
  if (robot_->getMotorTorque(motor_torque_buf_) != 0) return false;
  torque_filter_->filterInto(motor_torque_buf_, motor_data_.torque);

  last_actual_joint_.pos = actual_joint_.pos;
  last_actual_joint_.vel = actual_joint_.vel;
  last_actual_joint_.acc = actual_joint_.acc;
  last_actual_joint_.torque = actual_joint_.torque;
  robot_->convertMotorTorqueToJointTorque(motor_data_.torque, actual_joint_.torque);

  const std::shared_ptr<KinematicsInterface>& kinematics = robot_->getKinematics();
  if (kinematics) {
    tcp_pose_ = kinematics->forwardKinematics(actual_joint_.pos);
    cur_tcp_pose_ = tcp_pose_;
    ref_tcp_pose_ = kinematics->forwardKinematics(reference_joint_.pos);
    cur_tool_pose_.noalias() = cur_tcp_pose_ * tool_transform_;
    ref_tool_pose_.noalias() = ref_tcp_pose_ * tool_transform_;
  }

  if (edge_clean_flag_) {
    if (++edge_clean_count_ > 200) {
      edge_clean_flag_ = false;
      edge_clean_count_ = 0;
    }
  }
  if (stop_flag_.load() == 1) {
    edge_clean_flag_ = false;
    edge_clean_count_ = 0;
  }
  keepReferenceWithArm();
  return true;
}

void Interpolator::handleMotorOffline() {
  StatusLogger::instance()->latchError(ErrorCause::kOutage, kOutageCode, __FILE__, __LINE__,
                                       "peroid update status error!");
  LOG_WARN("Peroid update status error, motor is downline!!!!");
  AbstractCmdInterface* cmd = cur_cmd_;
  if (cmd != nullptr && !keepsThroughOutage(cmd)) {
    setCmdState(cmd, CMD_EXE_FAILED);
    waitForBlockRelease(cmd);
  }
  // Off the queue first, then deleted: the command node never meets a freed command there.
  // Each is named: a request lost to an outage must not go unsaid.
  dropAllCommands(true);
  // A braking cut short here must not leave its plan for the next stop; no other way leaves
  // braking for idle before rest.
  discardStopPlan();
  {
    // The motors hold their last targets: nothing moves as far as a later stop's braking goes.
    std::lock_guard<std::mutex> lock(state_mutex_);
    settleReference();
    // Velocity commands stay in the motors: every motor that still answers is told to stop.
    if (robot_->getWorkMode() == VELOCITYMODE) stopEachMotor();
  }
  motor_downline_ = true;
  publishItemNow(StatusItem::MOTOR_DOWNLINE, motor_downline_);
}

void Interpolator::recoverFromMotorOffline() {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    holdReferenceAtArm();
    // A motor that missed the outage's zero velocity starts from rest as well.
    if (robot_->getWorkMode() == VELOCITYMODE) sendJointVelocity(reference_joint_.vel);
  }
  motor_downline_ = false;
  downline_count_ = 0;
  // The motors answer again: the outage's own latch goes. A stop, an emergency stop or a failure
  // latched before or during the outage keeps ERROR (and its stop flags) until its own recover.
  LOG_INFO("The motors answer again.");
  if (StatusLogger::instance()->releaseError(ErrorCause::kOutage, RobotStatus::INFO, 0, __FILE__,
                                             __LINE__, "Recover robot status to INFO.")) {
    resetStopFlags();
  }
}

// ---- Read-only views ------------------------------------------------------------------------

int Interpolator::getLoopState() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return state_;
}

bool Interpolator::getMotorDownline() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return motor_downline_;
}

int Interpolator::getDownlineCount() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return downline_count_;
}

int Interpolator::getGripperTaskState() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return gripper_task_state_;
}

std::vector<int> Interpolator::getCtrlIoTool() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return ctrl_io_tool_;
}

std::vector<double> Interpolator::getAdmittanceOffset() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return admittance_offset_;
}

std::vector<double> Interpolator::getStopDecel() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return stop_decel_;
}
