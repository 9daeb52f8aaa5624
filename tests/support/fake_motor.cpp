/*
 * Implements a scriptable motor double in which every interface call takes mutex_, counts itself
 * and gets its result from resultOf, which serves queued failures before the standing code set by
 * setError. Command-type calls also append a Command carrying that result to commands_, while
 * reads are only counted. A successful command changes the simulated readings only when
 * follow_commands_ (or enable_follows_ for enabling) is set. Homing goes through startHome, which
 * either applies it at once via homeNow or arms a countdown that getMotorPosition runs down.
 */
#include "fake_motor.h"

namespace {
// Returned by a read whose result pointer is null; the scripted result is checked first, so a
// scripted error wins, and the call is counted either way.
constexpr int kNullResultPointer = -22;

size_t index(FakeMotor::Op op) { return static_cast<size_t>(op); }
}  // namespace

FakeMotor::FakeMotor(double position, bool enabled) : position_(position), enabled_(enabled) {}

// Queued failures come before the standing code: after setError(op, -1) and failNextCalls(op, 2,
// -5), the next calls return -5, -5, then -1 from then on. Each call is counted, even one that
// fails.
int FakeMotor::resultOf(Op op) {
  const size_t i = index(op);
  ++calls_[i];
  if (pending_failures_[i] > 0) {
    --pending_failures_[i];
    return pending_code_[i];
  }
  return error_[i];
}

// The result is stored before the push, so the record shows what the caller got, and failed
// commands are recorded as well.
int FakeMotor::recordCommand(Command command) {
  command.result = resultOf(command.op);
  commands_.push_back(command);
  return command.result;
}

int FakeMotor::initMotor() {
  std::lock_guard<std::mutex> lock(mutex_);
  Command command;
  command.op = Op::kInit;
  return recordCommand(command);
}

int FakeMotor::setMotorPosition(double position) {
  std::lock_guard<std::mutex> lock(mutex_);
  Command command;
  command.op = Op::kSetPosition;
  command.position = position;
  const int result = recordCommand(command);
  if (result == 0 && follow_commands_) {
    velocity_driven_ = false;
    position_ = position;
    velocity_ = 0.0;
  }
  return result;
}

int FakeMotor::setMotorPosition(double position, double velocity) {
  std::lock_guard<std::mutex> lock(mutex_);
  Command command;
  command.op = Op::kSetPositionVelocity;
  command.position = position;
  command.velocity = velocity;
  const int result = recordCommand(command);
  if (result == 0 && follow_commands_) {
    velocity_driven_ = false;
    position_ = position;
    velocity_ = velocity;
  }
  return result;
}

// Only position and velocity follow this command; the torque reading changes only through
// setTorque.
int FakeMotor::setMotorPositionVelocityTorque(double position, double velocity, double torque) {
  std::lock_guard<std::mutex> lock(mutex_);
  Command command;
  command.op = Op::kSetPositionVelocityTorque;
  command.position = position;
  command.velocity = velocity;
  command.torque = torque;
  const int result = recordCommand(command);
  if (result == 0 && follow_commands_) {
    velocity_driven_ = false;
    position_ = position;
    velocity_ = velocity;
  }
  return result;
}

int FakeMotor::getMotorPosition(double* position) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A homing on its way shows in the reading it was delayed to.
  if (home_reads_left_ > 0 && --home_reads_left_ == 0) home_result_ = homeNow(home_param_);
  // A due homing runs before this read's own scripted result is checked, so it takes effect even
  // on a read that then fails. With a delay of 2, the first read leaves one to go, and the second
  // records kSetHome and, when following commands, reads 0.
  const int result = resultOf(Op::kGetPosition);
  if (result != 0) return result;
  if (position == nullptr) return kNullResultPointer;
  *position = position_;
  return 0;
}

int FakeMotor::setEnableStatus(bool enable) {
  std::lock_guard<std::mutex> lock(mutex_);
  Command command;
  command.op = Op::kSetEnable;
  command.enable = enable;
  const int result = recordCommand(command);
  if (result == 0 && enable_follows_) enabled_ = enable;
  return result;
}

int FakeMotor::getEnableStatus(bool* enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int result = resultOf(Op::kGetEnable);
  if (result != 0) return result;
  if (enabled == nullptr) return kNullResultPointer;
  *enabled = enabled_;
  return 0;
}

int FakeMotor::setHome(int home_param) {
  std::lock_guard<std::mutex> lock(mutex_);
  return startHome(home_param);
}

int FakeMotor::requestHome(int home_param) {
  std::lock_guard<std::mutex> lock(mutex_);
  return startHome(home_param);
}

// Caller holds mutex_.
int FakeMotor::startHome(int home_param) {
  // With no delay, no kRequestHome is recorded: homeNow records kSetHome directly, and its result
  // becomes the homing's result.
  if (home_delay_ == 0) {
    home_reads_left_ = 0;
    home_result_ = homeNow(home_param);
    return home_result_;
  }
  Command command;
  command.op = Op::kRequestHome;
  command.home_param = home_param;
  const int result = recordCommand(command);
  // A refused request arms no countdown, so homeStatus keeps reporting the previous homing.
  if (result == 0) {
    home_reads_left_ = home_delay_;
    home_param_ = home_param;
  }
  return result;
}

// Caller holds mutex_.
int FakeMotor::homeNow(int home_param) {
  Command command;
  command.op = Op::kSetHome;
  command.home_param = home_param;
  const int result = recordCommand(command);
  // Position and velocity become 0, but velocity_driven_ is left as it was, so driveFor can still
  // move the motor by the drift.
  if (result == 0 && follow_commands_) {
    position_ = 0.0;
    velocity_ = 0.0;
  }
  return result;
}

int FakeMotor::homeStatus() {
  std::lock_guard<std::mutex> lock(mutex_);
  const int result = resultOf(Op::kHomeStatus);
  if (result != 0) return result;
  // A scripted error comes before the pending state; once the countdown has ended, the result of
  // the homing that took effect is returned.
  return home_reads_left_ > 0 ? kHomePending : home_result_;
}

void FakeMotor::cancelHome() {
  std::lock_guard<std::mutex> lock(mutex_);
  Command command;
  command.op = Op::kCancelHome;
  recordCommand(command);
  // The countdown is cleared whatever result was recorded, and home_result_ keeps the previous
  // homing's result for homeStatus.
  home_reads_left_ = 0;
}

void FakeMotor::setHomeDelay(int position_reads) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A negative delay counts as 0, so homings take effect at once.
  home_delay_ = position_reads < 0 ? 0 : position_reads;
}

int FakeMotor::getTorque(double* torque) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int result = resultOf(Op::kGetTorque);
  if (result != 0) return result;
  if (torque == nullptr) return kNullResultPointer;
  *torque = torque_;
  return 0;
}

int FakeMotor::getVelocity(double* velocity) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int result = resultOf(Op::kGetVelocity);
  if (result != 0) return result;
  if (velocity == nullptr) return kNullResultPointer;
  *velocity = velocity_driven_ ? velocity_ + drift_ : velocity_;
  return 0;
}

int FakeMotor::setMotorVelocity(double velocity) {
  std::lock_guard<std::mutex> lock(mutex_);
  Command command;
  command.op = Op::kSetVelocity;
  command.velocity = velocity;
  const int result = recordCommand(command);
  if (result == 0 && follow_commands_) {
    velocity_ = velocity;
    velocity_driven_ = true;
  }
  return result;
}

void FakeMotor::driveFor(double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  // For example, a velocity of 1.0 and a drift of 0.1 over 2 seconds move the position by 2.2.
  if (velocity_driven_) position_ += (velocity_ + drift_) * seconds;
}

void FakeMotor::setDrift(double speed) {
  std::lock_guard<std::mutex> lock(mutex_);
  drift_ = speed;
}

void FakeMotor::setError(Op op, int code) {
  std::lock_guard<std::mutex> lock(mutex_);
  error_[index(op)] = code;
}

void FakeMotor::failNextCalls(Op op, int times, int code) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_failures_[index(op)] = times;
  pending_code_[index(op)] = code;
}

void FakeMotor::setPosition(double position) {
  std::lock_guard<std::mutex> lock(mutex_);
  position_ = position;
}

void FakeMotor::setVelocity(double velocity) {
  std::lock_guard<std::mutex> lock(mutex_);
  velocity_ = velocity;
}

void FakeMotor::setTorque(double torque) {
  std::lock_guard<std::mutex> lock(mutex_);
  torque_ = torque;
}

void FakeMotor::setEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  enabled_ = enabled;
}

void FakeMotor::setFollowCommands(bool follow) {
  std::lock_guard<std::mutex> lock(mutex_);
  follow_commands_ = follow;
}

void FakeMotor::setEnableFollows(bool follow) {
  std::lock_guard<std::mutex> lock(mutex_);
  enable_follows_ = follow;
}

int FakeMotor::callCount(Op op) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_[index(op)];
}

std::vector<FakeMotor::Command> FakeMotor::commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

double FakeMotor::position() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return position_;
}

double FakeMotor::velocity() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return velocity_;
}

double FakeMotor::torque() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return torque_;
}

bool FakeMotor::enabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return enabled_;
}

void FakeMotor::clearRecords() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Scripted errors and queued failures are kept; only the counters and the command record are
  // cleared.
  calls_.fill(0);
  commands_.clear();
}
