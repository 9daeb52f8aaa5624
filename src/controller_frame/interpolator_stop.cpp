// Stop requests from the command node and the braking step of the control loop.
#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "abstract_cmd_interface.h"
#include "arrival_clock.h"
#include "interpolator.h"
#include "logger.h"
#include "robot.h"
#include "status_logger.h"

namespace {

constexpr double kRestVelocity = 1e-5;
// Far beyond any real braking; keeps the period count a valid int whatever the velocities.
constexpr int kMaxStopPeriods = 1000000;

}  // namespace

void Interpolator::stopMove(std::int64_t arrival_ns) {
  bool motors_off = false;
  {
    std::lock_guard<std::mutex> stop_lock(stop_mutex_);
    // The arrival first: a producer that sees the new count sees it too.
    noteStopArrival(arrival_ns);
    stop_requests_.fetch_add(1);
    if (!enable_flag_.load()) {
      LOG_INFO("The robot motor disable, not respond stop cmd.");
      motors_off = true;
    } else if (stop_move_flag_) {
      LOG_INFO("stop_move_flag_ is true, not respond stop cmd.");
    } else {
      stop_move_flag_ = true;
      stop_flag_.store(1);
      LOG_INFO("Set Stop flag is 1.");
    }
  }
  // Nothing to brake, but a move queued behind a motor enable would run once the motors are on.
  if (motors_off) haltWithoutBraking();
}

void Interpolator::setEmergencyStop(bool on, std::int64_t arrival_ns) {
  bool all_enabled = false;
  {
    std::lock_guard<std::mutex> stop_lock(stop_mutex_);
    emergency_stop_flag_ = on;
    if (on) {
      noteStopArrival(arrival_ns);
      stop_requests_.fetch_add(1);
    }
    robot_->getEnableStatus(&all_enabled);  // a motor error leaves all_enabled false
    if (on && all_enabled) stop_flag_.store(1);
  }
  if (on && !all_enabled) haltWithoutBraking();
}

void Interpolator::haltWithoutBraking() {
  dropQueuedMotionCmds();
  // No braking runs with a motor off, yet the velocity commands would keep the others turning.
  if (robot_->getWorkMode() == VELOCITYMODE) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    settleReference();
    stopEachMotor();
  }
}

void Interpolator::dropQueuedMotionCmds() {
  std::vector<AbstractCmdInterface*> dropped;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    std::lock_guard<std::mutex> queue_lock(cmd_queue_.mutex_);
    auto& queue = cmd_queue_.queue_;
    for (auto it = queue.begin(); it != queue.end();) {
      AbstractCmdInterface* cmd = *it;
      // The running command is the loop's to end; with the motors off its next step fails it.
      if (cmd == cur_cmd_ || !isPlanCmd(cmd->cmd_type_)) {
        ++it;
        continue;
      }
      if (cmd->block_flag_) ++dropped_block_cmds_;  // its producer is told through the count
      dropped.push_back(cmd);
      it = queue.erase(it);
      --cmd_queue_.count_;
    }
  }
  for (AbstractCmdInterface* cmd : dropped) delete cmd;
  if (!dropped.empty()) {
    LOG_INFO("Delete {} motion cmd in queue, the motors are not all enabled.", dropped.size());
  }
}

bool Interpolator::getEmergencyStop() {
  std::lock_guard<std::mutex> stop_lock(stop_mutex_);
  return emergency_stop_flag_;
}

bool Interpolator::getStopMoveFlag() {
  std::lock_guard<std::mutex> stop_lock(stop_mutex_);
  return stop_move_flag_;
}

void Interpolator::resetStopFlags() {
  {
    std::lock_guard<std::mutex> stop_lock(stop_mutex_);
    // While the emergency stop is pressed its braking stands: a reset coming a moment after it
    // (a mode change's, an outage recovery's) must not hand the arm back to its move.
    if (emergency_stop_flag_) return;
    stop_flag_.store(0);
    stop_move_flag_ = false;
  }
  std::lock_guard<std::mutex> lock(state_mutex_);
  admittance_offset_.resize(static_cast<std::size_t>(axis_num_), 0.0);
}

bool Interpolator::isStopPlanReady() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return stopPlanReadyLocked();
}

bool Interpolator::stopPlanReadyLocked() const {
  return std::none_of(stop_decel_.begin(), stop_decel_.end(),
                      [](double d) { return std::isnan(d); });
}

void Interpolator::discardStopPlan() {
  // Only the loop writes the plan, so it may look without the lock.
  if (!stopPlanReadyLocked()) return;
  std::lock_guard<std::mutex> lock(state_mutex_);
  std::fill(stop_decel_.begin(), stop_decel_.end(), std::numeric_limits<double>::quiet_NaN());
}

bool Interpolator::stopCameAfterCheck(const AbstractCmdInterface& cmd) const {
  return stopCameAfter(cmd.stop_mark_);
}

bool Interpolator::stopCameAfter(const StopMark& stops_at_check) const {
  if (stops_at_check.stops == StopMark::kNotChecked) return false;
  return stops_at_check.stops != stop_requests_.load() ||
         latest_stop_arrival_ns_.load() > stops_at_check.arrival_ns;
}

void Interpolator::noteStopArrival(std::int64_t arrival_ns) {
  std::int64_t latest = latest_stop_arrival_ns_.load();
  while (arrival_ns > latest && !latest_stop_arrival_ns_.compare_exchange_weak(latest, arrival_ns)) {
  }
}

void Interpolator::brakeAfterFailure(AbstractCmdInterface* cmd) {
  if (isReferenceAtRest()) {
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      settleReference();
    }
    endFailedCommand(cmd);
    return;
  }
  // Halting in one cycle would jerk the arm: brake as a stop does, then drop the queue (what
  // follows was planned from this command's goal).
  LOG_WARN("The failed cmd hands the moving arm over to the stop's braking.");
  {
    std::lock_guard<std::mutex> stop_lock(stop_mutex_);
    stop_flag_.store(1);
  }
  processStop();
}

void Interpolator::processStop() {
  if (!exeStopOperate()) return;  // still braking

  AbstractCmdInterface* cmd = cur_cmd_;
  if (cmd != nullptr) {
    // A command that ran out of time says so; anything else a stop ends has failed.
    if (cmd->cmd_state_ != CMD_EXE_TIMEOUT) setCmdState(cmd, CMD_EXE_FAILED);
    if (cmd->block_flag_) {
      // The stop stays requested and repeats at rest until the producer releases its command.
      StatusLogger::instance()->print("block ...\n");
      return;
    }
  }
  dropAllCommands();
  LOG_INFO("Delete all cmd in queue!!!");
  {
    std::lock_guard<std::mutex> stop_lock(stop_mutex_);
    stop_flag_.store(0);
  }
  LOG_INFO("Stop finish!!!");
}

bool Interpolator::exeStopOperate() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  // A homing moves no joint, and until the take-over the written record holds the old zeros:
  // there is nothing to brake, and nothing may be written from that record.
  if (homingHandOverLocked()) {
    settleReference();
    return true;
  }
  if (robot_->getWorkMode() == VELOCITYMODE) {
    std::fill(reference_joint_.vel.begin(), reference_joint_.vel.end(), 0.0);
    LOG_INFO("==================stopping==============");
    sendJointVelocity(reference_joint_.vel);
    return true;
  }

  // The targets continue from what each motor held when the cycle began (a failed step's
  // targets of this cycle are replaced), so no axis runs ahead of its targets, and one whose
  // motor missed a write is not driven on from a stale point.
  const std::vector<double>& written = write_stage_->cycleStart();
  if (!stopPlanReadyLocked()) {
    computeStopPeriods(reference_joint_, period_);
    reference_joint_.pos = written;
    reference_joint_.acc = stop_decel_;
  }
  for (int i = 0; i < axis_num_; ++i) {
    const double d = stop_decel_[i];
    double v = reference_joint_.vel[i] + reference_joint_.acc[i] * period_;
    if ((v <= 0.0 && d <= 0.0) || (v >= 0.0 && d >= 0.0)) v = 0.0;  // reached or passed zero
    reference_joint_.vel[i] = v;
    reference_joint_.pos[i] = written[i] + v * period_;
  }
  LOG_INFO("==================stopping==============");
  // Every motor is written; one that fails rests where it was and the others brake on.
  if (sendJointPositionVelocity(reference_joint_.pos, reference_joint_.vel) != 0) {
    restAxesThatMissedTheirWrite();
  }

  const bool moving = std::any_of(reference_joint_.vel.begin(), reference_joint_.vel.end(),
                                  [](double v) { return std::fabs(v) > kRestVelocity; });
  if (moving) return false;
  std::fill(stop_decel_.begin(), stop_decel_.end(), std::numeric_limits<double>::quiet_NaN());
  settleReference();
  return true;
}

void Interpolator::computeStopPeriods(const JointData& ref, double period) {
  double braking_time = 0.0;
  for (int i = 0; i < axis_num_; ++i) {
    const double acc = emergency_stop_acc_[i];
    if (!(acc > 0.0) || !std::isfinite(acc)) {
      // No usable limit: this axis would brake for ever; it brakes with the others instead,
      // at least within one period.
      if (!bad_stop_acc_reported_) {
        LOG_WARN("The axis {} emergency_stop_acc is {}, not positive: it stops within one period.",
                 i + 1, acc);
        bad_stop_acc_reported_ = true;
      }
      continue;
    }
    const double r = std::fabs(ref.vel[i] / acc);
    if (r > braking_time) braking_time = r;
  }
  const double whole_periods = braking_time / period;
  const int periods = whole_periods < kMaxStopPeriods ? static_cast<int>(whole_periods) + 1
                                                      : kMaxStopPeriods;
  StatusLogger::instance()->print("It take %d periods to stop.\n", periods);
  for (int i = 0; i < axis_num_; ++i) {
    stop_decel_[i] = -ref.vel[i] / (periods * period);
  }
}
