// Joint target writes to the motors and the reference's re-sync with the arm.
#include <algorithm>

#include "abstract_cmd_interface.h"
#include "interpolator.h"
#include "robot.h"

int Interpolator::sendJointPositions(std::vector<double>& positions) {
  return write_stage_->writePositions(positions);
}

int Interpolator::sendJointPositionVelocity(std::vector<double>& positions,
                                            const std::vector<double>& velocities) {
  return write_stage_->writePositionVelocity(positions, velocities);
}

int Interpolator::sendJointVelocity(const std::vector<double>& velocities) {
  return write_stage_->writeVelocities(velocities, actual_joint_.pos);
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
  write_stage_->takeFromArm(actual_joint_.pos);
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
    reference_joint_.pos = actual_joint_.pos;
    write_stage_->takeFromArm(actual_joint_.pos);
  }
}

void Interpolator::keepVelocitiesInsideLimits() {
  // In every work mode: a motor that missed its stop in velocity mode (a mode change's stop
  // during an outage) still turns, and is sent its stop again until it takes it.
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (cur_cmd_ != nullptr && isPlanCmd(cur_cmd_->cmd_type_)) return;
  write_stage_->keepVelocitiesInsideLimits(actual_joint_.pos);
}
