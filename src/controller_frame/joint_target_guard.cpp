/*
 * Guards joint targets before they reach the motors: the constructor turns each max_joint_vel into
 * a per-period step, resetTo or the first admitted targets seed last_sent_, beginCycle marks the
 * cycle's starting point, and admitPositions clips each later step against both. A non-finite
 * input is refused whole, with one warning per run of refusals.
 */
#include "joint_target_guard.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "logger.h"

JointTargetGuard::JointTargetGuard(std::vector<double> max_joint_vel, double period)
    : max_step_(std::move(max_joint_vel)) {
  for (double& step : max_step_) {
    // Example: max_joint_vel 2 rad/s at a 0.004 s period gives a step of 0.008 rad plus the
    // tolerance; a zero, negative or non-finite limit gives step 0, which holds that axis where it
    // was once seeded.
    step = std::isfinite(step) && step > 0.0 ? step * period * (1.0 + kVelocityLimitTolerance) : 0.0;
  }
  last_sent_.assign(max_step_.size(), 0.0);
  cycle_start_ = last_sent_;
}

void JointTargetGuard::resetTo(const std::vector<double>& positions) {
  if (positions.size() < max_step_.size() || !allFinite(positions)) return;
  std::copy_n(positions.begin(), max_step_.size(), last_sent_.begin());
  cycle_start_ = last_sent_;
  seeded_ = true;
}

void JointTargetGuard::beginCycle() { cycle_start_ = last_sent_; }

bool JointTargetGuard::allFinite(const std::vector<double>& values) {
  const std::size_t n = std::min(values.size(), max_step_.size());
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

bool JointTargetGuard::admitPositions(std::vector<double>& targets) {
  if (targets.size() < max_step_.size() || !allFinite(targets)) return false;
  if (!seeded_) {
    // Nothing sent yet to measure from: the motors take the first targets as they come.
    resetTo(targets);
    return true;
  }
  bool clipped = false;
  for (std::size_t i = 0; i < max_step_.size(); ++i) {
    // Example: cycle start 1.0, last sent 1.005, step 0.008: low is 0.997 and high is 1.008, the
    // overlap of both one-step windows.
    const double low = std::max(last_sent_[i], cycle_start_[i]) - max_step_[i];
    const double high = std::min(last_sent_[i], cycle_start_[i]) + max_step_[i];
    // Every write since the cycle began lay within one step of its start, so low <= high.
    const double admitted = low <= high ? std::clamp(targets[i], low, high) : last_sent_[i];
    if (admitted != targets[i]) {
      if (!clip_reported_ && !clipped) {
        LOG_WARN("The axis {} target {:.4f} is {:.4f} from the last one sent, more than one period "
                 "at max_joint_vel allows; the step is clipped.",
                 i + 1, targets[i], targets[i] - last_sent_[i]);
      }
      clipped = true;
      targets[i] = admitted;
    }
    last_sent_[i] = targets[i];
  }
  // An unclipped write clears this, so the next run of clipped writes logs again.
  clip_reported_ = clipped;
  return true;
}

bool JointTargetGuard::lastSent(std::vector<double>* out) const {
  if (!seeded_ || out == nullptr) return false;
  *out = last_sent_;
  return true;
}

bool JointTargetGuard::admitVelocities(const std::vector<double>& velocities) {
  return velocities.size() >= max_step_.size() && allFinite(velocities);
}
