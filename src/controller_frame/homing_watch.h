#pragma once

#include <memory>
#include <mutex>
#include <vector>

class MotorInterface;

// Motors whose homing the control loop waits for. The homing is requested from the motors
// elsewhere (the loop's set-home command, the joint-wise homing request); the loop then asks
// every watched motor for its homing status once per cycle, so no thread waits on a device,
// until all are done, one has failed, or the time limit has passed.
class HomingWatch {
 public:
  enum class Outcome { kWaiting, kDone, kFailed, kTimedOut };

  explicit HomingWatch(int cycle_limit) : cycle_limit_(cycle_limit) {}

  // Adds motors to the watch and starts its time limit afresh. `joint_request` marks a
  // joint-wise homing, whose failure the loop logs itself.
  void watch(const std::vector<std::shared_ptr<MotorInterface>>& motors, bool joint_request);
  bool active() const;

  // One cycle's look: kWaiting while some motor is on its way; otherwise the watch ends with
  // its outcome (the first failing motor's code in *code) and whether it held a joint request.
  Outcome poll(int* code, bool* joint_request);

 private:
  const int cycle_limit_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<MotorInterface>> motors_;
  std::vector<std::shared_ptr<MotorInterface>> polled_;  // loop thread only
  bool active_ = false;
  bool joint_request_ = false;
  int cycles_ = 0;
};
