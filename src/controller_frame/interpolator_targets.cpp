// Joint target writes to the motors and the reference's re-sync with the arm.
#include <algorithm>

#include "abstract_cmd_interface.h"
#include "interpolator.h"
#include "robot.h"

namespace {

// Cycles a plan command waits for a take-over: twice what a motor that owes nothing may take to
// come to rest (the write stage's settle bound); beyond it a motor keeps missing its stop.
constexpr int kTakeOverWaitCycles = 400;

}  // namespace

int Interpolator::sendJointPositions(std::vector<double>& positions) {
  return write_stage_->writePositions(positions);
}

int Interpolator::sendJointPositionVelocity(std::vector<double>& positions,
                                            const std::vector<double>& velocities) {
  return write_stage_->writePositionVelocity(positions, velocities);
}

int Interpolator::sendJointVelocity(const std::vector<double>& velocities) {
  // Each motor is guarded by its own position, also while the simulator gives the actual joints.
  return write_stage_->writeVelocities(velocities, motor_joint_pos_);
}

void Interpolator::stopEachMotor() { write_stage_->stopVelocities(); }

std::vector<double> Interpolator::getWrittenJoints() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return write_stage_->written();
}

void Interpolator::settleReference() {
  std::fill(reference_joint_.vel.begin(), reference_joint_.vel.end(), 0.0);
  std::fill(reference_joint_.acc.begin(), reference_joint_.acc.end(), 0.0);
}

void Interpolator::writeDueVelocities() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (!velocity_write_due_) return;
  velocity_write_due_ = false;
  // A stop, a motor off or a take-over met first has zeroed the reference: a motor that owes
  // nothing is left as that path left it (a zero velocity would undo a take-over's hold).
  const bool at_rest = std::all_of(reference_joint_.vel.begin(), reference_joint_.vel.end(),
                                   [](double v) { return v == 0.0; });
  if (at_rest && !write_stage_->owesAnyVelocity()) return;
  // Limited to max_joint_vel and to what lets each joint come to rest at its limits.
  sendJointVelocity(reference_joint_.vel);
}

void Interpolator::restAxesThatMissedTheirWrite() {
  const std::vector<double>& written = write_stage_->written();
  for (int i = 0; i < axis_num_; ++i) {
    if (!write_stage_->missedLastWrite(static_cast<std::size_t>(i))) continue;
    reference_joint_.pos[i] = written[i];
    reference_joint_.vel[i] = 0.0;
    reference_joint_.acc[i] = 0.0;
  }
}

void Interpolator::holdReferenceAtArm() {
  reference_joint_.pos = actual_joint_.pos;
  settleReference();
  // The actual joints may be a simulator's: a running grip hold keeps to the motors' record.
  grip_rebase_ = true;
  // The motors' record comes from the motors, never from a simulator; a motor that still turns
  // or owes its stop is taken later (takeRestingMotors). Velocity commands keep driving the
  // motors in VELOCITYMODE: no hold is written there.
  write_stage_->takeFromArm(motor_joint_pos_, motor_joint_speed_,
                            robot_->getWorkMode() != VELOCITYMODE);
}

void Interpolator::beginTakeOverOfMotorsSwitchedOn() {
  // A motor moved by hand while off left its record behind; one that stays off must not keep
  // the others' from being taken again (the whole arm's take-over waits for every motor).
  for (std::size_t i = 0; i < motor_enabled_.size(); ++i) {
    if (motor_enabled_[i] != 0 && motor_enabled_before_[i] == 0) write_stage_->beginTakeOver(i);
  }
}

void Interpolator::takeRestingMotors() {
  for (int i = 0; i < axis_num_; ++i) {
    const auto axis = static_cast<std::size_t>(i);
    if (!write_stage_->takeOverPending(axis)) continue;
    if (!write_stage_->takePendingAxis(axis, motor_joint_pos_, motor_joint_speed_[axis],
                                       true)) {
      continue;
    }
    // The reference holds the motor where it was just taken: with the simulator link on the
    // actual joints are the simulator's, and a later hold written from them would drive the
    // motor there.
    reference_joint_.pos[axis] = motor_joint_pos_[axis];
    reference_joint_.vel[axis] = 0.0;
    reference_joint_.acc[axis] = 0.0;
  }
}

void Interpolator::takeMotorsRestingFromVelocity() {
  // The reference velocities are the commanded sums (a joint at its limit is sent less): they
  // stay; each motor's record is taken once it rests, for a mode change to find it at rest.
  for (int i = 0; i < axis_num_; ++i) {
    const auto axis = static_cast<std::size_t>(i);
    if (!write_stage_->takeOverPending(axis)) continue;
    write_stage_->takePendingAxis(axis, motor_joint_pos_, motor_joint_speed_[axis], false);
  }
}

bool Interpolator::motorTakeOverPending() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return write_stage_->pendingAxis() >= 0;
}

bool Interpolator::isTakingOver() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return write_stage_->pendingAxis() >= 0 || reference_resync_pending_ ||
         reference_resync_requested_.load() || velocityModeLeftUntaken();
}

bool Interpolator::velocityModeLeftUntaken() {
  // Velocity mode left while the loop has not started the take-over yet.
  return velocity_mode_last_cycle_ && robot_->getWorkMode() != VELOCITYMODE;
}

bool Interpolator::planWaitsForTakeOver() {
  bool plan_at_head = false;
  if (state_ == WAITINGSTATE) {
    std::lock_guard<std::mutex> queue_lock(cmd_queue_.mutex_);
    plan_at_head = !cmd_queue_.queue_.empty() && isPlanCmd(cmd_queue_.queue_.front()->cmd_type_);
  }
  if (!plan_at_head || !motorTakeOverPending()) {
    takeover_wait_cycles_ = 0;
    return false;
  }
  // Twice a resting motor's settle bound: past it the motor keeps missing its stop.
  if (takeover_wait_cycles_ >= kTakeOverWaitCycles) return false;
  ++takeover_wait_cycles_;
  return true;
}

void Interpolator::keepReferenceWithArm() {
  // Velocity commands move the arm without position targets; a running plan keeps its own.
  const bool plan_running = cur_cmd_ != nullptr && isPlanCmd(cur_cmd_->cmd_type_);
  const bool velocity_mode = robot_->getWorkMode() == VELOCITYMODE;
  if (velocity_mode_last_cycle_ && !velocity_mode) reference_resync_pending_ = true;
  velocity_mode_last_cycle_ = velocity_mode;
  // A plan or a braking in progress keeps writing from its own targets: the arm, one cycle
  // behind them (or read from a simulator that has not answered yet), would step it back.
  const bool moving = plan_running || (state_ == RUNNINGSTATE && stop_flag_.load() == 1);
  if (reference_resync_pending_ && !moving) {
    reference_resync_pending_ = false;
    holdReferenceAtArm();
    return;
  }
  if (!plan_running && velocity_mode) {
    // Velocity commands drive the motors: the reference follows the arm.
    reference_joint_.pos = actual_joint_.pos;
    takeMotorsRestingFromVelocity();
    return;
  }
  takeRestingMotors();
}

void Interpolator::keepVelocitiesInsideLimits() {
  // In every work mode: a motor that missed its stop in velocity mode (a mode change's stop
  // during an outage) still turns, and is sent its stop again until it takes it.
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (cur_cmd_ != nullptr && isPlanCmd(cur_cmd_->cmd_type_)) return;
  write_stage_->keepVelocitiesInsideLimits(motor_joint_pos_);
}
