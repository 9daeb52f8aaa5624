// Taking commands from the queue, the idle step with drag following, and trajectory following.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "abstract_cmd_interface.h"
#include "all_axises_joint_plan_cmd.h"
#include "collision_detector_interface.h"
#include "general_cartesian_plan_cmd.h"
#include "interpolator.h"
#include "logger.h"
#include "motor_io_cmd.h"
#include "robot.h"
#include "status_logger.h"

namespace {

constexpr double kDragFollowBelow = 100.0;      // drag values below this are joint positions

bool isEnded(int state) {
  return state == CMD_EXE_SUCCESS || state == CMD_EXE_TIMEOUT || state == CMD_EXE_FAILED;
}

bool allFinite(const std::vector<double>& v) {
  for (double x : v) {
    if (!std::isfinite(x)) return false;
  }
  return true;
}

}  // namespace

// ---- Queue helpers used by the loop ----------------------------------------------------------

void Interpolator::setCmdState(AbstractCmdInterface* cmd, int state) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  cmd->cmd_state_ = state;
}

void Interpolator::advanceCmdTime() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  cur_cmd_time_ += period_;
}

void Interpolator::waitForBlockRelease(AbstractCmdInterface* cmd) {
  // The producer clears the flag under state_mutex_, so no lock is held here. Once main has
  // asked the loop to end no producer is left to release it.
  while (cmd->block_flag_ && !exit_requested_.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool Interpolator::takeQueueHead() {
  AbstractCmdInterface* head = nullptr;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    {
      std::lock_guard<std::mutex> queue_lock(cmd_queue_.mutex_);
      if (cmd_queue_.queue_.empty()) return false;
      head = cmd_queue_.queue_.front();
    }
    cur_cmd_ = head;
    collision_stop_flag_ = false;
    new_cmd_flag_ = true;
    cur_cmd_time_ = 0.0;
    state_ = RUNNINGSTATE;
    head->cmd_state_ = CMD_EXE_RUNNING;
  }
  LOG_INFO("interpolator read new command.");
  return true;
}

bool Interpolator::getCurCmdFromQueue() {
  std::size_t count = 0;
  int second_type = -1;
  {
    std::lock_guard<std::mutex> queue_lock(cmd_queue_.mutex_);
    count = cmd_queue_.count_;
    if (count >= 2 && cmd_queue_.queue_.size() >= 2) second_type = cmd_queue_.queue_[1]->cmd_type_;
  }
  if (count == 0) return false;
  if (cur_cmd_ == nullptr) return takeQueueHead();
  if (count == 1) return false;

  // A newer motion command replaces the running one (LEARNMODE), but never a blocking one:
  // its producer would then release a command that is not its own.
  if (isPlanCmd(cur_cmd_->cmd_type_) && isPlanCmd(second_type) && !cur_cmd_->block_flag_) {
    deleteCurrentCommand();
    spdlog::info("Current cmd has been deleted. New cmd continue.");
    return takeQueueHead();
  }
  return false;
}

void Interpolator::deleteCurrentCommand() {
  AbstractCmdInterface* cmd = nullptr;
  bool removed = false;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    state_ = WAITINGSTATE;
    cur_cmd_time_ = 0.0;
    cmd = cur_cmd_;
    cur_cmd_ = nullptr;
    std::lock_guard<std::mutex> queue_lock(cmd_queue_.mutex_);
    if (!cmd_queue_.queue_.empty()) {
      // The current command is the head; it leaves the queue before it is deleted.
      if (cmd == nullptr || cmd_queue_.queue_.front() == cmd) {
        cmd_queue_.queue_.pop_front();
        --cmd_queue_.count_;
        removed = true;
      }
    }
  }
  delete cmd;
  if (removed) {
    LOG_INFO("Delete cmd from queue success.");
  } else {
    LOG_WARN("Delete cmd from queue failure.");
  }
}

void Interpolator::endFailedCommand(AbstractCmdInterface* cmd) {
  if (cmd->block_flag_) {
    StatusLogger::instance()->print("block ...\n");
  } else {
    deleteCurrentCommand();
  }
}

namespace {

// Failed status updates since start after which the motors are given up on: the start-up
// enable that waited for them is dropped.
constexpr int kFirstAnswerCycles = 1000;

// What the log calls a command the loop drops.
const char* commandName(const AbstractCmdInterface* cmd) {
  switch (cmd->cmd_type_) {
    case ALLAXISESJOINTPLANCMD:
      return "joint move";
    case GENERALCARTESIANPLANCMD:
      return "Cartesian move";
    case SETIOCMD:
      return "tool-device";
    case MOTORIOCMD: {
      const auto* motor = static_cast<const MotorIoCmd*>(cmd);
      if (motor->motor_cmd_type_ == 1) return "set-home";
      if (motor->enable_status_.size() == 1) return motor->enable_status_[0] ? "enable" : "disable";
      return "motor";
    }
    case FORCECONTROLCMD:
      return "force-control";
    default:
      return "unknown";
  }
}

bool isEnableCmd(const AbstractCmdInterface* cmd) {
  if (cmd->cmd_type_ != MOTORIOCMD) return false;
  const auto* motor = static_cast<const MotorIoCmd*>(cmd);
  return motor->motor_cmd_type_ == 0 && motor->enable_status_.size() == 1 &&
         motor->enable_status_[0];
}

}  // namespace

void Interpolator::dropAllCommands(bool outage) {
  AbstractCmdInterface* current = nullptr;
  bool current_kept = false;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    current = cur_cmd_;
    cur_cmd_ = nullptr;
    state_ = WAITINGSTATE;
    cur_cmd_time_ = 0.0;
    std::lock_guard<std::mutex> queue_lock(cmd_queue_.mutex_);
    for (AbstractCmdInterface* cmd : cmd_queue_.queue_) {
      if (outage && keepsThroughOutage(cmd)) {
        // Taken afresh once the motors answer: its first cycle sends the enable again.
        if (cmd == current) current_kept = true;
        cmd->cmd_state_ = CMD_EXE_WAIT;
        keep_buffer_.push_back(cmd);
        continue;
      }
      // Still blocked means its producer waits for it and no cycle will report on it again.
      if (cmd->block_flag_) ++dropped_block_cmds_;
      drop_buffer_.push_back(cmd);
    }
    // Kept commands stay in their order; a queue that keeps all is left as it is.
    if (!drop_buffer_.empty()) {
      cmd_queue_.queue_.clear();
      cmd_queue_.queue_.insert(cmd_queue_.queue_.end(), keep_buffer_.begin(), keep_buffer_.end());
      cmd_queue_.count_ = keep_buffer_.size();
    }
  }
  if (!keep_buffer_.empty() && !startup_wait_reported_) {
    LOG_WARN("The motors do not answer at start; the start-up enable waits for them.");
    startup_wait_reported_ = true;
  }
  keep_buffer_.clear();
  bool current_queued = current_kept;
  for (AbstractCmdInterface* cmd : drop_buffer_) {
    if (cmd == current) current_queued = true;
    if (outage) {
      if (startup_enable_open_ && isEnableCmd(cmd)) {
        LOG_WARN("The motors have not answered within 5 s of start; the start-up enable is "
                 "dropped.");
      }
      LOG_WARN("The motor outage dropped the {} {} command.", cmd == current ? "running" : "queued",
               commandName(cmd));
    }
    delete cmd;
  }
  if (!current_queued) {
    if (outage && current != nullptr) {
      LOG_WARN("The motor outage dropped the running {} command.", commandName(current));
    }
    delete current;
  }
  drop_buffer_.clear();
  // Past its bound the start-up is over: later outages drop enables as any other command.
  if (outage && startup_outage_cycles_ >= kFirstAnswerCycles) startup_enable_open_ = false;
}

bool Interpolator::keepsThroughOutage(const AbstractCmdInterface* cmd) const {
  return startup_enable_open_ && startup_outage_cycles_ < kFirstAnswerCycles && !cmd->block_flag_ &&
         isEnableCmd(cmd);
}

// ---- Idle step --------------------------------------------------------------------------------

void Interpolator::processWaiting() {
  if (stop_flag_.load() == 1) {
    // A stop while idle needs no braking. In VELOCITYMODE the motors still turn at the last
    // commanded velocity, so zero is sent to them as well.
    std::lock_guard<std::mutex> lock(state_mutex_);
    bool cleared = false;
    {
      std::lock_guard<std::mutex> stop_lock(stop_mutex_);
      if (stop_flag_.load() == 1) {
        stop_flag_.store(0);
        cleared = true;
      }
    }
    if (cleared) {
      std::fill(reference_joint_.vel.begin(), reference_joint_.vel.end(), 0.0);
      if (robot_->getWorkMode() == VELOCITYMODE) sendJointVelocity(reference_joint_.vel);
    }
  }
  if (drag_teaching_enable_.load() && enable_flag_.load() && collision_enable_.load() &&
      unnormal_flag_) {
    followDrag();
  }
}

void Interpolator::followDrag() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  const std::shared_ptr<CollisionDetectorInterface>& detector = robot_->getCollisionDetector();
  if (!detector) return;
  // A homing moves the motors' zeros under the reference: nothing is written from it until the
  // arm has been taken.
  if (homingHandOverLocked() || reference_resync_requested_.load()) return;
  const std::vector<double> drag =
      detector->detectDragging(dynamic_torque_estimate_, actual_joint_.torque, actual_joint_.pos,
                               actual_joint_.vel, actual_joint_.acc, elapsed_time_);
  // The answer may be shorter than the axis count (the detector models fewer joints).
  const std::size_t n = std::min(drag.size(), static_cast<std::size_t>(axis_num_));
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isfinite(drag[i]) && drag[i] < kDragFollowBelow) {
      LOG_INFO("===The joint {} position is changing due to being dragged.====", i);
      reference_joint_.pos[i] = drag[i];
    }
  }
  sendJointPositions(reference_joint_.pos);
}

// ---- Running step -----------------------------------------------------------------------------

void Interpolator::processRunning() {
  if (stop_flag_.load() == 1) {
    processStop();
    return;
  }
  // Braking ended before rest (its flags were reset): the next stop plans afresh.
  discardStopPlan();
  if (cur_cmd_ == nullptr) return;
  switch (cur_cmd_->cmd_type_) {
    case ALLAXISESJOINTPLANCMD: {
      {
        std::lock_guard<std::mutex> stop_lock(stop_mutex_);
        stop_move_flag_ = false;
      }
      trajectoryFollowing();
      break;
    }
    case GENERALCARTESIANPLANCMD:
      trajectoryFollowing();
      break;
    case SETIOCMD:
      setIOProcessing();
      break;
    case MOTORIOCMD:
      motorIOProcessing();
      break;
    case FORCECONTROLCMD:
      forceControlProcessing();
      break;
    default:
      break;
  }
}

void Interpolator::trajectoryFollowing() {
  AbstractCmdInterface* cmd = cur_cmd_;
  if (isEnded(cmd->cmd_state_)) {
    // Ended in an earlier cycle and kept for its waiting producer.
    if (cmd->block_flag_) {
      StatusLogger::instance()->print("block ...\n");
      return;
    }
    StatusLogger::instance()->print("delete block cmd\n");
    deleteCurrentCommand();
    return;
  }

  if (new_cmd_flag_) {
    const char* refusal = nullptr;
    if (getEmergencyStop()) {
      refusal = "Emergency stop mode, command rejected.";  // queued before it came
    } else if (stopCameAfterCheck(*cmd)) {
      // Its producer checked it, then a stop came (and an idle cycle cleared it) before the push.
      refusal = "A stop came after the cmd was checked, command rejected.";
    } else if (motorTakeOverPending()) {
      // Planned from a record a turning motor has left behind.
      refusal = "A motor still turns or owes its stop, it is not yet taken from the arm; command "
                "rejected.";
    }
    if (refusal != nullptr) {
      LOG_INFO("{}", refusal);
      setCmdState(cmd, CMD_EXE_FAILED);
      endFailedCommand(cmd);
      return;
    }
  }

  const TrajectoryStep step = stepTrajectory(cmd);

  switch (step) {
    case TrajectoryStep::kMoving:
    case TrajectoryStep::kHolding:
      return;
    case TrajectoryStep::kTimedOut:
      if (!cmd->block_flag_) {
        StatusLogger::instance()->log(RobotStatus::WARN, 13, __FILE__, __LINE__,
                                      "time is over 20s or collision!\n");
      }
      brakeAfterFailure(cmd);
      return;
    case TrajectoryStep::kMotorsDisabled:
      StatusLogger::instance()->log(RobotStatus::WARN, 14, __FILE__, __LINE__,
                                    "enable is OFF, the trajectory can not be executed!\n");
      // One motor off leaves the others moving: they brake as a stop does. With every motor
      // off nothing drives the arm.
      if (some_motor_enabled_) {
        brakeAfterFailure(cmd);
        return;
      }
      {
        std::lock_guard<std::mutex> lock(state_mutex_);
        settleReference();
      }
      endFailedCommand(cmd);
      return;
    case TrajectoryStep::kPlanError:
      StatusLogger::instance()->log(RobotStatus::WARN, 14, __FILE__, __LINE__,
                                    "calAllJointsPostion return error!\n");
      brakeAfterFailure(cmd);
      return;
    case TrajectoryStep::kOverVelocity:
    case TrajectoryStep::kSendFailed:
      brakeAfterFailure(cmd);
      return;
    case TrajectoryStep::kSucceeded:
      {
        // At its goal the arm rests; no later stop may brake from the last step's velocity.
        std::lock_guard<std::mutex> lock(state_mutex_);
        settleReference();
      }
      if (cmd->block_flag_) {
        StatusLogger::instance()->print("block ...\n");
        return;
      }
      StatusLogger::instance()->print("The trajectory executes success.");
      LOG_INFO("The trajectory executes success.");
      deleteCurrentCommand();
      return;
  }
}

Interpolator::TrajectoryStep Interpolator::stepTrajectory(AbstractCmdInterface* cmd) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (cur_cmd_time_ > kTrajectoryTimeLimit || is_collision_flag_) {
    cmd->cmd_state_ = CMD_EXE_TIMEOUT;
    return TrajectoryStep::kTimedOut;
  }
  if (!enable_flag_.load()) {
    cmd->cmd_state_ = CMD_EXE_FAILED;
    return TrajectoryStep::kMotorsDisabled;
  }

  // The plan is evaluated aside: a step that fails a check sends nothing and the reference
  // keeps what the motors were last told.
  int r = -1;
  if (cmd->cmd_type_ == ALLAXISESJOINTPLANCMD) {
    auto* plan = static_cast<AllAxisesJointPlanCmd*>(cmd);
    plan_target_ = reference_joint_.pos;
    r = plan->calAllJointsPostion(plan_target_, cur_cmd_time_);
    plan->getAllJointsStartAndGoal(plan_start_, plan_goal_);
  } else {
    auto* plan = static_cast<GeneralCartesianPlanCmd*>(cmd);
    actual_pos_copy_ = actual_joint_.pos;
    plan_target_ = reference_joint_.pos;
    r = plan->calAllJointsPostion(plan_target_, actual_pos_copy_, cur_cmd_time_);
    plan->getAllJointsStartAndGoal(plan_start_, plan_goal_);
  }
  // A planner answer that is not a finite number never reaches the motors.
  if (r < 0 || plan_target_.size() < reference_joint_.pos.size() || !allFinite(plan_target_)) {
    cmd->cmd_state_ = CMD_EXE_FAILED;
    return TrajectoryStep::kPlanError;
  }
  if (grasp_flex_enable_.load()) {
    const std::size_t n = std::min(admittance_offset_.size(), reference_joint_.pos.size());
    for (std::size_t i = 0; i < n; ++i) plan_target_[i] += admittance_offset_[i];
  }
  // A goal beyond a limit is followed up to the limit: the step is judged by what the motors
  // will be sent.
  write_stage_->clampToLimits(plan_target_);
  if (isOverVelocity() || isPlannedStepTooFast(plan_target_)) {
    cmd->cmd_state_ = CMD_EXE_FAILED;
    return TrajectoryStep::kOverVelocity;
  }
  std::copy_n(plan_target_.begin(), reference_joint_.pos.size(), reference_joint_.pos.begin());
  if (isaacsim_enable_.load() && !simulator_state_awaited_.load()) {
    // The simulator hears of the targets before the motors do, through its own write stage.
    isaacsim_joint_cmd_.pos = reference_joint_.pos;
    if (simulator_stage_->admitAsWritten(isaacsim_joint_cmd_.pos)) {
      simulator_targets_sent_ = true;
      publishItemNow(StatusItem::ISAACSIM_JOINT_CMD, isaacsim_joint_cmd_);
    }
  }
  if (sendJointPositionVelocity(reference_joint_.pos, reference_joint_.vel) != 0) {
    cmd->cmd_state_ = CMD_EXE_FAILED;
    return TrajectoryStep::kSendFailed;
  }
  updateReferenceDerivatives();

  if (r == 0) {
    cur_cmd_time_ += period_;
    return TrajectoryStep::kMoving;
  }

  // Every planner is at its end: hold the goal until each axis is within its threshold.
  bool outside = false;
  for (int i = 0; i < axis_num_; ++i) {
    const double actual = actual_joint_.pos[i];
    const double d = std::fabs(actual - reference_joint_.pos[i]);
    if (d > joint_pos_error_threshold_[i]) {
      const double goal = i < static_cast<int>(plan_goal_.size()) ? plan_goal_[i] : 0.0;
      StatusLogger::instance()->log(
          RobotStatus::WARN, 14, __FILE__, __LINE__,
          "%d axis pos:%lf,goal:%lf,abs(det_theta)=%lf,threshold=%lf\n", i + 1, actual, goal,
          std::fabs(actual - goal), joint_pos_error_threshold_[i]);
      outside = true;
    }
  }
  if (outside) {
    cur_cmd_time_ += period_;
    return TrajectoryStep::kHolding;
  }
  cmd->cmd_state_ = CMD_EXE_SUCCESS;
  return TrajectoryStep::kSucceeded;
}

bool Interpolator::isOverVelocity() {
  // A motor reporting a non-finite velocity is not trusted to be within the limit.
  for (int i = 0; i < axis_num_; ++i) {
    const double speed = std::fabs(actual_joint_.vel[i]);
    if (!std::isfinite(speed) || speed > max_joint_vel_[i] * (1.0 + kVelocityLimitTolerance)) {
      LOG_WARN("The axis {} planned velocity is {:03.2f}, exceed the limit: {:03.2f} .", i + 1,
               actual_joint_.vel[i], max_joint_vel_[i]);
      return true;
    }
  }
  return false;
}

bool Interpolator::isPlannedStepTooFast(const std::vector<double>& target) {
  // Measured against the values the motors were last written, where every plan starts.
  const std::vector<double>& written = write_stage_->written();
  for (int i = 0; i < axis_num_; ++i) {
    const double limit = max_joint_vel_[i] * period_ * (1.0 + kVelocityLimitTolerance);
    const double step = target[i] - written[i];
    if (std::fabs(step) <= limit) continue;
    LOG_WARN("The axis {} planned velocity is {:03.2f}, exceed the limit: {:03.2f} .", i + 1,
             step / period_, max_joint_vel_[i]);
    return true;
  }
  return false;
}

void Interpolator::updateReferenceDerivatives() {
  for (int i = 0; i < axis_num_; ++i) {
    if (new_cmd_flag_) {
      last_reference_joint_.pos[i] = actual_joint_.pos[i];
      last_reference_joint_.vel[i] = 0.0;
      last_reference_joint_.acc[i] = 0.0;
    } else {
      last_reference_joint_.vel[i] = reference_joint_.vel[i];
      last_reference_joint_.acc[i] = reference_joint_.acc[i];
      reference_joint_.vel[i] = (reference_joint_.pos[i] - last_reference_joint_.pos[i]) / period_;
      reference_joint_.acc[i] = (reference_joint_.vel[i] - last_reference_joint_.vel[i]) / period_;
      last_reference_joint_.pos[i] = reference_joint_.pos[i];
    }
  }
}
