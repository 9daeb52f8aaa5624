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
  std::lock_guard<std::mutex> stop_lock(stop_mutex_);
  // The arrival first: a producer that sees the new count sees it too.
  noteStopArrival(arrival_ns);
  stop_requests_.fetch_add(1);
  // Answered now, as the loop will take it after what is pending.
  BrakingFlags flags = projectedFlagsLocked();
  if (!enable_flag_.load()) {
    LOG_INFO("The robot motor disable, not respond stop cmd.");
  } else if (flags.stop_move) {
    LOG_INFO("stop_move_flag_ is true, not respond stop cmd.");
  } else {
    LOG_INFO("Set Stop flag is 1.");
  }
  braking_events_.push(BrakingEvent::Kind::kStop, arrival_ns);
}

void Interpolator::setEmergencyStop(bool on, std::int64_t arrival_ns,
                                    const std::function<void()>& with_event) {
  std::lock_guard<std::mutex> stop_lock(stop_mutex_);
  if (on) {
    noteStopArrival(arrival_ns);
    stop_requests_.fetch_add(1);
  }
  if (with_event) with_event();
  braking_events_.push(on ? BrakingEvent::Kind::kEmergencyOn : BrakingEvent::Kind::kEmergencyOff,
                       arrival_ns);
}

bool Interpolator::decideOnBraking(const std::function<bool(int stop, bool emergency)>& decide) {
  std::lock_guard<std::mutex> stop_lock(stop_mutex_);
  const BrakingFlags flags = projectedFlagsLocked();
  return decide(flags.stop, flags.emergency);
}

void Interpolator::resetStopFlags(std::int64_t arrival_ns) {
  std::lock_guard<std::mutex> stop_lock(stop_mutex_);
  braking_events_.push(BrakingEvent::Kind::kReset, arrival_ns);
}

void Interpolator::endStopMove(std::int64_t arrival_ns) {
  std::lock_guard<std::mutex> stop_lock(stop_mutex_);
  braking_events_.push(BrakingEvent::Kind::kStopMoveEnded, arrival_ns);
}

std::uint64_t Interpolator::brakingEventsHandedOver() {
  std::lock_guard<std::mutex> stop_lock(stop_mutex_);
  return braking_events_.pushedCount();
}

bool Interpolator::brakingEventsTaken(std::uint64_t count) {
  std::lock_guard<std::mutex> stop_lock(stop_mutex_);
  return braking_events_.takenCount() >= count;
}

Interpolator::BrakingFlags Interpolator::afterEvent(BrakingFlags flags, const BrakingEvent& event,
                                                    bool motors_enabled) {
  switch (event.kind) {
    case BrakingEvent::Kind::kStop:
      if (!motors_enabled) break;  // nothing to brake
      if (!flags.stop_move) {
        flags.stop_move = true;
        flags.stop = 1;
      }
      // Refused or not, a reset that arrived before this stop must not clear the flags.
      flags.stop_arrival_ns = std::max(flags.stop_arrival_ns, event.arrival_ns);
      break;
    case BrakingEvent::Kind::kEmergencyOn:
      flags.emergency = true;
      if (motors_enabled) {
        flags.stop = 1;
        flags.stop_arrival_ns = std::max(flags.stop_arrival_ns, event.arrival_ns);
      }
      break;
    case BrakingEvent::Kind::kEmergencyOff:
      flags.emergency = false;
      break;
    case BrakingEvent::Kind::kReset:
      // While the emergency stop is pressed its braking stands; a stop that arrived after the
      // reset's request needs a reset of its own. A braking requested or in progress is never
      // cut short: the loop clears the stop request itself once the arm rests.
      if (!flags.emergency && flags.stop_arrival_ns <= event.arrival_ns) flags.stop_move = false;
      break;
    case BrakingEvent::Kind::kStopMoveEnded:
      if (flags.stop_arrival_ns <= event.arrival_ns) flags.stop_move = false;
      break;
  }
  return flags;
}

Interpolator::BrakingFlags Interpolator::currentFlagsLocked() const {
  BrakingFlags flags;
  flags.stop = stop_flag_.load();
  flags.stop_move = stop_move_flag_;
  flags.emergency = emergency_stop_flag_;
  flags.stop_arrival_ns = stop_flags_arrival_ns_;
  return flags;
}

Interpolator::BrakingFlags Interpolator::projectedFlags() {
  std::lock_guard<std::mutex> stop_lock(stop_mutex_);
  return projectedFlagsLocked();
}

Interpolator::BrakingFlags Interpolator::projectedFlagsLocked() const {
  BrakingFlags flags = currentFlagsLocked();
  std::vector<BrakingEvent> pending = braking_events_.pending();
  std::stable_sort(pending.begin(), pending.end(),
                   [](const BrakingEvent& a, const BrakingEvent& b) {
                     return a.arrival_ns < b.arrival_ns;
                   });
  for (const BrakingEvent& event : pending) flags = afterEvent(flags, event, enable_flag_.load());
  return flags;
}

void Interpolator::takeBrakingEvents() {
  const bool motors_enabled = enable_flag_.load();
  {
    std::lock_guard<std::mutex> stop_lock(stop_mutex_);
    if (braking_events_.pending().empty()) return;
    braking_events_.takeAll(taken_events_);
    // All flags change at once, so a getter never sees some taken events without the others.
    BrakingFlags flags = currentFlagsLocked();
    for (const BrakingEvent& event : taken_events_) flags = afterEvent(flags, event, motors_enabled);
    stop_flag_.store(flags.stop);
    stop_move_flag_ = flags.stop_move;
    emergency_stop_flag_ = flags.emergency;
    stop_flags_arrival_ns_ = flags.stop_arrival_ns;
  }
  for (const BrakingEvent& event : taken_events_) actOnBrakingEvent(event, motors_enabled);
}

void Interpolator::actOnBrakingEvent(const BrakingEvent& event, bool motors_enabled) {
  switch (event.kind) {
    case BrakingEvent::Kind::kStop:
      // stopMove answered with its line already.
      if (!motors_enabled) {
        // Nothing to brake, but a move queued behind a motor enable would run once they are on.
        haltWithoutBraking();
        return;
      }
      // Taken or refused (a stop already stands), no motor keeps turning in velocity mode.
      zeroVelocitiesInVelocityMode();
      return;
    case BrakingEvent::Kind::kEmergencyOn:
      if (!motors_enabled) {
        haltWithoutBraking();
      } else {
        zeroVelocitiesInVelocityMode();
      }
      return;
    case BrakingEvent::Kind::kReset: {
      std::lock_guard<std::mutex> lock(state_mutex_);
      admittance_offset_.resize(static_cast<std::size_t>(axis_num_), 0.0);
      return;
    }
    case BrakingEvent::Kind::kStopMoveEnded:
      // The mode change gave up: whatever it left turning is told to stop.
      zeroVelocitiesInVelocityMode();
      return;
    case BrakingEvent::Kind::kEmergencyOff:
      return;
  }
}

void Interpolator::zeroVelocitiesInVelocityMode() {
  if (robot_->getWorkMode() != VELOCITYMODE) return;
  // Before anything else in the cycle: no older velocity goes out again once a stop is taken.
  std::lock_guard<std::mutex> lock(state_mutex_);
  settleReference();
  stopEachMotor();
}

void Interpolator::stopVelocitiesAfterMotorOff() {
  if (!motor_switched_off_) return;
  motor_switched_off_ = false;
  if (robot_->getWorkMode() != VELOCITYMODE) return;
  LOG_WARN("A motor switched off in VELOCITYMODE, every motor that answers is told to stop.");
  zeroVelocitiesInVelocityMode();
}

void Interpolator::stopVelocitiesWhenErrorLatched() {
  const bool at_error = ROBOTSTATUS() >= RobotStatus::ERROR;
  const bool rose = at_error && !error_seen_;
  error_seen_ = at_error;
  if (!rose || robot_->getWorkMode() != VELOCITYMODE) return;
  LOG_WARN("ERROR latched in VELOCITYMODE, every motor that answers is told to stop.");
  zeroVelocitiesInVelocityMode();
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

bool Interpolator::getEmergencyStop() { return projectedFlags().emergency; }

bool Interpolator::getStopMoveFlag() { return projectedFlags().stop_move; }

int Interpolator::getStopFlag() { return projectedFlags().stop; }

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
  // In velocity mode the motors turn on their own, also while a homing is handed over.
  if (robot_->getWorkMode() == VELOCITYMODE) {
    settleReference();
    LOG_INFO("==================stopping==============");
    stopEachMotor();
    return true;
  }
  if (homingHandOverLocked()) {
    settleReference();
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
