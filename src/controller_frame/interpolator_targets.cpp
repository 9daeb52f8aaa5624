// Joint target writes to the motors and the reference's re-sync with the arm.
#include <algorithm>

#include "abstract_cmd_interface.h"
#include "interpolator.h"
#include "motor_interface.h"
#include "robot.h"

int Interpolator::sendJointPositions(std::vector<double>& positions) {
  if (!target_guard_->admitPositions(positions)) return -1;
  return robot_->setJointPosition(positions);
}

int Interpolator::sendJointPositionVelocity(std::vector<double>& positions,
                                            const std::vector<double>& velocities) {
  if (!target_guard_->admitVelocities(velocities)) return -1;
  if (!target_guard_->admitPositions(positions)) return -1;
  return robot_->setJointPositionVelocity(positions, velocities);
}

int Interpolator::sendJointVelocity(const std::vector<double>& velocities) {
  if (!target_guard_->admitVelocities(velocities)) return -1;
  return robot_->setJointVelocity(velocities);
}

void Interpolator::stopEachMotor() {
  const RobotPara& para = robot_->getRobotPara();
  const std::size_t n = std::min(para.axis_paras.size(), static_cast<std::size_t>(axis_num_));
  for (std::size_t i = 0; i < n; ++i) {
    if (para.axis_paras[i].motor) para.axis_paras[i].motor->setMotorVelocity(0.0);
  }
}

void Interpolator::settleReference() {
  std::fill(reference_joint_.vel.begin(), reference_joint_.vel.end(), 0.0);
  std::fill(reference_joint_.acc.begin(), reference_joint_.acc.end(), 0.0);
}

void Interpolator::holdReferenceAtArm() {
  reference_joint_.pos = actual_joint_.pos;
  settleReference();
  target_guard_->resetTo(actual_joint_.pos);
}

void Interpolator::keepReferenceWithArm() {
  if (reference_resync_pending_) {
    reference_resync_pending_ = false;
    holdReferenceAtArm();
    return;
  }
  // Velocity commands move the arm without position targets; a running plan keeps its own.
  const bool plan_running = cur_cmd_ != nullptr && isPlanCmd(cur_cmd_->cmd_type_);
  if (!plan_running && robot_->getWorkMode() == VELOCITYMODE) {
    reference_joint_.pos = actual_joint_.pos;
    target_guard_->resetTo(actual_joint_.pos);
  }
}
