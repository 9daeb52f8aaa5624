#include "homing_watch.h"

#include "motor_interface.h"

void HomingWatch::watch(const std::vector<std::shared_ptr<MotorInterface>>& motors,
                        bool joint_request) {
  std::lock_guard<std::mutex> lock(mutex_);
  motors_.insert(motors_.end(), motors.begin(), motors.end());
  joint_request_ = joint_request_ || joint_request;
  active_ = true;
  cycles_ = 0;
}

bool HomingWatch::active() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return active_;
}

HomingWatch::Outcome HomingWatch::poll(int* code, bool* joint_request) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!active_) return Outcome::kWaiting;
    polled_ = motors_;
  }
  // The status calls only copy what the motors' own threads learnt: no lock is held over them.
  Outcome outcome = Outcome::kDone;
  *code = 0;
  for (const auto& motor : polled_) {
    const int status = motor ? motor->homeStatus() : -1;
    if (status == MotorInterface::kHomePending) {
      outcome = Outcome::kWaiting;
    } else if (status != 0) {
      outcome = Outcome::kFailed;
      *code = status;
      break;
    }
  }
  std::vector<std::shared_ptr<MotorInterface>> ended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (outcome == Outcome::kWaiting && ++cycles_ < cycle_limit_) return outcome;
    // Motors added meanwhile were not asked yet: they are looked at in the next cycle.
    if (motors_.size() != polled_.size() && outcome != Outcome::kFailed) return Outcome::kWaiting;
    if (outcome == Outcome::kWaiting) outcome = Outcome::kTimedOut;
    *joint_request = joint_request_;
    ended.swap(motors_);
    active_ = false;
    joint_request_ = false;
    cycles_ = 0;
  }
  // A homing given up must not change a motor's zero later on.
  if (outcome != Outcome::kDone) {
    for (const auto& motor : ended) {
      if (motor) motor->cancelHome();
    }
  }
  return outcome;
}
