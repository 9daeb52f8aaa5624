#include "joint_write_stage.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "logger.h"
#include "robot.h"

namespace {

// A joint measured at most this speed rests (rad/s): encoder noise stays below it, and what a
// motor braking at a few rad/s^2 still travels from it is well under a micro-step.
constexpr double kRestSpeed = 0.05;
// Cycles a motor that owes nothing may still read a speed before it is taken where it reads:
// one that never reads quite still must not keep position control out for ever.
constexpr int kSettleCycles = 200;

}  // namespace

JointWriteStage::JointWriteStage(std::shared_ptr<Robot> robot, double period)
    : robot_(std::move(robot)), period_(period) {
  const RobotPara& para = robot_->getRobotPara();
  axes_ = para.axis_num > 0 ? std::min(static_cast<std::size_t>(para.axis_num), para.axis_paras.size())
                            : 0;
  for (std::size_t i = 0; i < axes_; ++i) {
    const AxisPara& axis = para.axis_paras[i];
    const bool usable = std::isfinite(axis.max_joint_vel) && axis.max_joint_vel > 0.0;
    min_pos_.push_back(axis.min_joint_pos);
    max_pos_.push_back(axis.max_joint_pos);
    max_vel_.push_back(usable ? axis.max_joint_vel : 0.0);
    max_step_.push_back(usable ? axis.max_joint_vel * period * (1.0 + kVelocityLimitTolerance) : 0.0);
    stop_acc_.push_back(axis.emergency_stop_acc);
  }
  written_joints_.assign(axes_, 0.0);
  written_motors_.assign(axes_, 0.0);
  cycle_start_.assign(axes_, 0.0);
  missed_.assign(axes_, 0);
  sent_velocities_.assign(axes_, 0.0);
  velocity_missed_.assign(axes_, 0);
  pending_.assign(axes_, 0);
  settle_cycles_.assign(axes_, 0);
  taken_.assign(axes_, 0);
  motor_targets_.assign(axes_, 0.0);
  motor_velocities_.assign(axes_, 0.0);
  joint_buf_.assign(axes_, 0.0);
  velocity_buf_.assign(axes_, 0.0);
  results_.assign(axes_, 0);
}

void JointWriteStage::takeFromArm(const std::vector<double>& joints) {
  if (joints.size() < axes_ || !allFinite(joints)) return;
  std::copy_n(joints.begin(), axes_, written_joints_.begin());
  robot_->convertJointToMotor(written_joints_, written_motors_);
  cycle_start_ = written_joints_;
  std::fill(missed_.begin(), missed_.end(), 0);
  std::fill(pending_.begin(), pending_.end(), 0);
  std::fill(taken_.begin(), taken_.end(), 1);
  seeded_ = true;
}

void JointWriteStage::takeFromArm(const std::vector<double>& joints,
                                  const std::vector<double>& speeds, bool hold) {
  if (joints.size() < axes_ || speeds.size() < axes_ || !allFinite(joints)) return;
  for (std::size_t i = 0; i < axes_; ++i) {
    beginTakeOver(i);
    takePendingAxis(i, joints, speeds[i], hold);
  }
  seeded_ = true;
}

void JointWriteStage::beginTakeOver(std::size_t i) {
  if (i >= axes_ || pending_[i] != 0) return;
  pending_[i] = 1;
  settle_cycles_[i] = 0;
}

bool JointWriteStage::takePendingAxis(std::size_t i, const std::vector<double>& joints,
                                      double speed, bool hold) {
  if (i >= axes_ || joints.size() < axes_) return false;
  const double joint = joints[i];
  if (i >= axes_ || pending_[i] == 0 || !std::isfinite(joint)) return false;
  // A motor that still owes its stop turns on at a speed nobody knows.
  if (owesVelocity(i)) {
    settle_cycles_[i] = 0;
    return false;
  }
  const bool rests = std::isfinite(speed) && std::fabs(speed) <= kRestSpeed;
  if (!rests) {
    if (++settle_cycles_[i] < kSettleCycles) return false;
    LOG_WARN("The axis {} still reads {:.4f} rad/s {} cycles after its stop; it is taken where "
             "it reads now.",
             i + 1, speed, kSettleCycles);
  }
  written_joints_[i] = joint;
  cycle_start_[i] = joint;
  missed_[i] = 0;
  pending_[i] = 0;
  taken_[i] = 1;
  robot_->convertJointToMotor(written_joints_, written_motors_);
  if (hold && !writeHold(i, joints)) {
    // Not held: the motor stays on its velocity command (a zero one drifts). The take-over goes
    // on, and the next cycle writes the hold again at the reading it then takes.
    missed_[i] = 1;
    pending_[i] = 1;
    return false;
  }
  return true;
}

bool JointWriteStage::writeHold(std::size_t i, const std::vector<double>& joints) {
  // Only this motor, at its own reading: the others' records may still be pending, and a
  // coupled joint-to-motor mapping would carry their stale values into this motor's target.
  std::copy_n(joints.begin(), axes_, joint_buf_.begin());
  robot_->convertJointToMotor(joint_buf_, motor_targets_);
  return robot_->setSingleMotorPosition(static_cast<int>(i), motor_targets_[i]) == 0;
}

int JointWriteStage::pendingAxis() const {
  for (std::size_t i = 0; i < axes_; ++i) {
    if (pending_[i] != 0) return static_cast<int>(i);
  }
  return -1;
}

int JointWriteStage::untakenAxis() const {
  for (std::size_t i = 0; i < axes_; ++i) {
    if (taken_[i] == 0) return static_cast<int>(i);
  }
  return -1;
}

bool JointWriteStage::refuseWhileTakingOver() {
  const int pending = pendingAxis();
  const int untaken = untakenAxis();
  if (pending < 0 && untaken < 0) {
    pending_reported_ = false;
    return false;
  }
  if (!pending_reported_) {
    if (pending >= 0) {
      LOG_WARN("The axis {} is not yet taken from the arm (it still turns or owes its stop); no "
               "position is written.",
               pending + 1);
    } else {
      LOG_WARN("The axis {} was never taken from its own reading (its motor has not been "
               "switched on with the others); no position is written.",
               untaken + 1);
    }
    pending_reported_ = true;
  }
  return true;
}

void JointWriteStage::beginCycle() { cycle_start_ = written_joints_; }

void JointWriteStage::clampToLimits(std::vector<double>& joints) const {
  const std::size_t n = std::min(joints.size(), axes_);
  for (std::size_t i = 0; i < n; ++i) {
    if (joints[i] > max_pos_[i]) {
      joints[i] = max_pos_[i];
    } else if (joints[i] < min_pos_[i]) {
      joints[i] = min_pos_[i];
    }
  }
}

bool JointWriteStage::allFinite(const std::vector<double>& values) {
  const std::size_t n = std::min(values.size(), axes_);
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isfinite(values[i])) continue;
    if (!refusal_reported_) {
      LOG_WARN("The axis {} target is not a finite number; nothing is sent to the motors.", i + 1);
      refusal_reported_ = true;
    }
    return false;
  }
  refusal_reported_ = false;
  return true;
}

bool JointWriteStage::admit(std::vector<double>& targets) {
  if (targets.size() < axes_ || !allFinite(targets)) return false;
  if (refuseWhileTakingOver()) return false;
  clampToLimits(targets);
  // Nothing written yet to measure from: the motors take the first targets as they come.
  if (seeded_) clip(targets);
  return true;
}

void JointWriteStage::clip(std::vector<double>& targets) {
  bool clipped = false;
  for (std::size_t i = 0; i < axes_; ++i) {
    const double last = written_joints_[i];
    const double low = std::max(last, cycle_start_[i]) - max_step_[i];
    const double high = std::min(last, cycle_start_[i]) + max_step_[i];
    // Every write since the cycle began lay within one step of its start, so low <= high.
    const double admitted = low <= high ? std::clamp(targets[i], low, high) : last;
    if (admitted == targets[i]) continue;
    if (!clip_reported_ && !clipped) {
      LOG_WARN("The axis {} target {:.4f} is {:.4f} from the last one sent, more than one period "
               "at max_joint_vel allows; the step is clipped.",
               i + 1, targets[i], targets[i] - last);
    }
    clipped = true;
    targets[i] = admitted;
  }
  clip_reported_ = clipped;
}

int JointWriteStage::writePositions(std::vector<double>& targets) {
  if (!admit(targets)) return -1;
  return write(targets, nullptr);
}

int JointWriteStage::writePositionVelocity(std::vector<double>& targets,
                                           const std::vector<double>& velocities) {
  if (velocities.size() < axes_ || !allFinite(velocities)) return -1;
  if (!admit(targets)) return -1;
  return write(targets, &velocities);
}

bool JointWriteStage::admitAsWritten(std::vector<double>& targets) {
  if (!admit(targets)) return false;
  std::copy_n(targets.begin(), axes_, written_joints_.begin());
  seeded_ = true;
  return true;
}

int JointWriteStage::write(const std::vector<double>& targets,
                           const std::vector<double>* velocities) {
  std::copy_n(targets.begin(), axes_, joint_buf_.begin());
  robot_->convertJointToMotor(joint_buf_, motor_targets_);
  if (velocities != nullptr) {
    std::copy_n(velocities->begin(), axes_, velocity_buf_.begin());
    robot_->convertJointToMotor(velocity_buf_, motor_velocities_);
  }
  const int result = robot_->setEveryMotorPosition(
      motor_targets_, velocities != nullptr ? &motor_velocities_ : nullptr, results_);
  bool all_taken = true;
  for (std::size_t i = 0; i < axes_; ++i) {
    if (results_[i] == 0) {
      written_motors_[i] = motor_targets_[i];
    } else {
      all_taken = false;
    }
  }
  if (all_taken) {
    written_joints_ = joint_buf_;  // exact, without a round trip through the matrices
  } else {
    robot_->convertMotorToJoint(written_motors_, written_joints_);
  }
  for (std::size_t i = 0; i < axes_; ++i) missed_[i] = written_joints_[i] != joint_buf_[i];
  // The motors that took a position follow it now; one that missed it keeps whatever velocity
  // it had, and a failed stop of it is still owed.
  for (std::size_t i = 0; i < axes_; ++i) {
    if (results_[i] != 0) continue;
    sent_velocities_[i] = 0.0;
    velocity_missed_[i] = 0;
  }
  if (all_taken) velocity_write_failed_ = false;
  seeded_ = true;
  return result;
}

double JointWriteStage::velocityBound(std::size_t i, double position, double sign) const {
  const double distance = sign > 0.0 ? max_pos_[i] - position : position - min_pos_[i];
  if (!(distance > 0.0)) return 0.0;
  const double acc = stop_acc_[i];
  if (!std::isfinite(acc) || !(acc > 0.0)) return std::min(distance / period_, max_vel_[i]);
  // Braking one period at a time, each velocity acc * period below the one before, from
  // (n + f) * acc * period down to f * acc * period, covers acc * period^2 * ((n + 1) f +
  // n (n + 1) / 2) and ends exactly at the limit. The fastest such velocity for this distance:
  const double units = distance / (acc * period_ * period_);
  double n = std::floor((std::sqrt(8.0 * units + 1.0) - 1.0) / 2.0);
  if ((n + 1.0) * (n + 2.0) / 2.0 <= units) n += 1.0;  // rounding of the square root
  if (n > 0.0 && n * (n + 1.0) / 2.0 > units) n -= 1.0;
  const double f = (units - n * (n + 1.0) / 2.0) / (n + 1.0);
  return std::min((n + f) * acc * period_, max_vel_[i]);
}

bool JointWriteStage::owesAnyVelocity() const {
  for (std::size_t i = 0; i < axes_; ++i) {
    if (owesVelocity(i)) return true;
  }
  return false;
}

int JointWriteStage::writeVelocities(const std::vector<double>& velocities,
                                     const std::vector<double>& positions) {
  if (velocities.size() < axes_ || positions.size() < axes_ || !allFinite(velocities)) return -1;
  for (std::size_t i = 0; i < axes_; ++i) {
    double v = std::clamp(velocities[i], -max_vel_[i], max_vel_[i]);
    if (v > 0.0) {
      v = std::min(v, velocityBound(i, positions[i], 1.0));
    } else if (v < 0.0) {
      v = std::max(v, -velocityBound(i, positions[i], -1.0));
    }
    velocity_buf_[i] = v;
  }
  return writeLimitedVelocities();
}

int JointWriteStage::keepVelocitiesInsideLimits(const std::vector<double>& positions) {
  if (positions.size() < axes_) return -1;
  bool changed = velocity_write_failed_;
  for (std::size_t i = 0; i < axes_; ++i) {
    const double v = sent_velocities_[i];
    double limited = v;
    if (v > 0.0) {
      limited = std::min(v, velocityBound(i, positions[i], 1.0));
    } else if (v < 0.0) {
      limited = std::max(v, -velocityBound(i, positions[i], -1.0));
    }
    velocity_buf_[i] = limited;
    if (limited != v) changed = true;
  }
  return changed ? writeLimitedVelocities() : 0;
}

int JointWriteStage::stopVelocities() {
  std::fill(velocity_buf_.begin(), velocity_buf_.end(), 0.0);
  return writeLimitedVelocities();
}

int JointWriteStage::writeLimitedVelocities() {
  robot_->convertJointToMotor(velocity_buf_, motor_velocities_);
  const int result = robot_->setEveryMotorVelocity(motor_velocities_, results_);
  sent_velocities_ = velocity_buf_;
  for (std::size_t i = 0; i < axes_; ++i) {
    velocity_missed_[i] = results_[i] != 0 ? 1 : 0;
    // A motor driven by velocity leaves its record behind: it is taken again once it rests.
    if (owesVelocity(i)) beginTakeOver(i);
  }
  // A motor that missed its velocity keeps an unknown one: write them all again next cycle.
  velocity_write_failed_ = result != 0;
  return result;
}
