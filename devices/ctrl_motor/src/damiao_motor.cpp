/*
 * Drives one motor on a shared CAN bus through the codec. initMotor validates the settings and
 * attaches to the bus once. It then checks that the motor answers, reads its scaling ranges and
 * switches it into the chosen control mode. Each command is turned into frames for whichever of
 * the three control modes was selected, with sign() converting between the caller's side and the
 * motor's. Readings come from the latest feedback the bus stores for this slot. Until attachment
 * succeeds, calls return kNotInitialised, either directly or through freshFeedback.
 */
#include "damiao_motor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "damiao_bus.h"
#include "motor_errors.h"

namespace {

// How long one register read or write waits for its reply.
constexpr auto kRegisterReplyTimeout = std::chrono::milliseconds(300);
// How long checkAnswers waits for any answer to its status request.
constexpr auto kAnswerWait = std::chrono::milliseconds(300);
// Position-velocity mode: the slowest speed allowed towards a target, as a share of the model's
// limit, so that small corrections at the ends of a move still happen.
constexpr double kMinSpeedShare = 0.1;
// Velocity mode: how far ahead a velocity command in position-velocity mode aims, and how hard
// velocity mode pulls towards a position target.
constexpr double kVelocityLookahead = 0.05;  // s
constexpr double kPositionGain = 10.0;       // 1/s

// For example, the 4310 table entry prints as 12.5/30/10.
std::string rangesText(const damiao::ModelLimits& l) {
  char text[96];
  std::snprintf(text, sizeof(text), "%g/%g/%g", l.p_max, l.v_max, l.t_max);
  return text;
}

// The tolerance is relative to b, the table value. A reading of 12.566 against a table value of
// 12.5 is off by 0.066, well above 0.00125, so it counts as different.
bool sameRange(double a, double b) { return std::fabs(a - b) <= 1e-4 * std::fabs(b); }

// A range register reading zero, a negative number, NaN or infinity cannot scale frames, and
// readRanges then falls back to the table.
bool usableRange(float value) { return std::isfinite(value) && value > 0.0f; }

// False for a reading no motor position gives: not finite, or at an end of the motor's range
// (half a step of the 16-bit position field short of either end), where a garbage or saturated
// feedback frame lands.
bool plausibleIn(double position, const damiao::ModelLimits& limits) {
  const double margin = limits.p_max / 65535.0;
  return std::isfinite(position) && std::fabs(position) < limits.p_max - margin;
}

// The target that holds the motor at `position` (motor side) in its control mode.
void encodeHold(unsigned id, damiao::ControlMode mode, float kp, float kd, double position,
                const damiao::ModelLimits& limits, CanFrame* frame) {
  switch (mode) {
    // Only position, kp and kd are set, so the stiffness pulls the motor toward position.
    case damiao::ControlMode::kMit: {
      damiao::MitCommand mit;
      mit.position = position;
      mit.kp = kp;
      mit.kd = kd;
      damiao::encodeMit(id, mit, limits, frame);
      break;
    }
    case damiao::ControlMode::kPositionVelocity:
      // Moves at the minimum speed share, for example 3 when v_max is 30.
      damiao::encodePositionVelocity(id, position, kMinSpeedShare * limits.v_max, limits, frame);
      break;
    case damiao::ControlMode::kVelocity:
      // Velocity mode has no position target, so holding means commanding zero velocity.
      damiao::encodeVelocity(id, 0.0, limits, frame);
      break;
  }
}

}  // namespace

// Only stores the settings. initMotor validates them, so a bad model, mode, gain or id is reported
// there.
damiaoMotor::damiaoMotor(int motor_model, unsigned id, unsigned mode, unsigned master_id,
                         std::string dev_name, bool inverse, float kp, float kd)
    : motor_model_(motor_model),
      id_(id),
      mode_(mode),
      master_id_(master_id),
      dev_name_(std::move(dev_name)),
      inverse_(inverse),
      kp_(kp),
      kd_(kd) {}

// Frees the bus slot only if attachToBus succeeded.
damiaoMotor::~damiaoMotor() {
  if (ready_) bus_->detach(slot_);
}

void damiaoMotor::logLine(const std::string& text) const {
  std::fprintf(stderr, "damiaoMotor id 0x%X on \"%s\": %s\n", id_, dev_name_.c_str(),
               text.c_str());
}

// Serialised by init_mutex_. The checks stop at the first failure. Attachment happens only once,
// so a retry after a failed answer check repeats checkAnswers on the same slot.
int damiaoMotor::initMotor() {
  std::lock_guard<std::mutex> lock(init_mutex_);
  if (!damiao::modelLimits(motor_model_, &limits_)) {
    logLine("unknown motor_model " + std::to_string(motor_model_) +
            " (known: 4310, 431048, 4340, 434048, 6006, 8006, 8009, 10010, 100101, 3507, 3510, "
            "6215, 6220, 6248)");
    return kUnknownModel;
  }
  if (!damiao::controlModeFromSetting(mode_, &control_mode_)) {
    logLine("unknown mode " + std::to_string(mode_) +
            " (1 MIT, 2 position-velocity, 3 velocity)");
    return kUnknownMode;
  }
  if (!std::isfinite(kp_) || kp_ < 0 || kp_ > damiao::kKpMax || !std::isfinite(kd_) || kd_ < 0 ||
      kd_ > damiao::kKdMax) {
    logLine("kp must lie in 0..500 and kd in 0..5");
    return motor_error::kBadArgument;
  }
  // Motor ids must be nonzero and fit one byte, and master_id must fit an 11-bit standard CAN id.
  if (id_ == 0 || id_ > 0xFF || master_id_ > 0x7FF) {
    logLine("id must lie in 1..255 and master_id in 0..0x7FF");
    return motor_error::kBadArgument;
  }
  if (!ready_) {
    const int rc = attachToBus();
    if (rc != 0) return rc;
  }
  return checkAnswers();
}

int damiaoMotor::attachToBus() {
  std::string error;
  auto bus = DamiaoBus::acquire(dev_name_, &error);
  if (!bus) {
    logLine(error);
    return kBusUnavailable;
  }
  // After an outage the bus enables the motor again only with this hold where it then is.
  const unsigned id = id_;
  const damiao::ControlMode mode = control_mode_;
  const float kp = kp_, kd = kd_;
  const double sign = this->sign();
  auto hold = [id, mode, kp, kd, sign](const damiao::Feedback& fresh,
                                       const damiao::ModelLimits& limits, CanFrame* frame,
                                       double* shown) {
    if (!plausibleIn(fresh.position, limits)) return false;
    *shown = sign * fresh.position;
    encodeHold(id, mode, kp, kd, fresh.position, limits, frame);
    return true;
  };
  const int slot = bus->attach(id_, master_id_, limits_, hold);
  // A negative slot means the bus refused the motor, either because the id is taken or because the
  // bus is full.
  if (slot < 0) {
    logLine("another motor with this id is on the bus, or the bus is full");
    return kBusUnavailable;
  }
  // bus_, slot_ and ready_ change only after attach succeeds, so a failed attempt leaves the motor
  // unattached and a later initMotor tries again.
  bus_ = std::move(bus);
  slot_ = slot;
  ready_ = true;
  return 0;
}

int damiaoMotor::checkAnswers() {
  // The answer count is taken before the request goes out, so the wait can tell a new answer from
  // earlier ones.
  const uint64_t answers = bus_->state(slot_).answers;
  post(damiao::encodeStatusRequest(id_), false);
  if (!bus_->waitForAnswer(slot_, answers, kAnswerWait)) {
    logLine("no answer within " + std::to_string(kAnswerWait.count()) +
            " ms (power, wiring, id " + std::to_string(id_) + " and master_id " +
            std::to_string(master_id_) + ")");
    return kNoAnswer;
  }
  // Reading the ranges never fails initialisation, because any failure falls back to the model
  // table.
  readRanges();
  const int rc = switchControlMode();
  if (rc != 0) return rc;
  const uint8_t state = bus_->state(slot_).feedback.state;
  if (damiao::isFaultState(state)) {
    // Clear it so that a retry can succeed once the cause is gone.
    post(damiao::encodeSpecial(id_, damiao::Special::kClearError), false);
    return damiao::faultCode(state);
  }
  return 0;
}

bool damiaoMotor::readRegister(uint8_t reg, uint32_t* value) {
  // The expected reply is registered before the request is posted, so a reply that arrives
  // immediately is not missed. If posting fails, it returns false without waiting.
  bus_->expectRegisterReply(slot_, reg);
  if (post(damiao::encodeRegisterRead(id_, reg), false) != 0) return false;
  return bus_->waitForRegisterReply(slot_, value, kRegisterReplyTimeout);
}

// The motor scales MIT frames and feedback with its own PMAX/VMAX/TMAX; the model table is
// only the fallback for a motor that does not tell them.
void damiaoMotor::readRanges() {
  const damiao::ModelLimits table = limits_;  // initMotor took it from the model table
  float values[3] = {0, 0, 0};
  const uint8_t regs[3] = {damiao::kPmaxRegister, damiao::kVmaxRegister, damiao::kTmaxRegister};
  for (int i = 0; i < 3; ++i) {
    uint32_t raw = 0;
    // One failed or unusable register reverts all three ranges to the table, never mixing motor
    // and table values.
    if (!readRegister(regs[i], &raw) || !usableRange(damiao::registerFloat(raw))) {
      logLine("could not read PMAX/VMAX/TMAX (registers 21-23); scaling with the motor_model " +
              std::to_string(motor_model_) + " table " + rangesText(table));
      limits_ = table;
      bus_->setLimits(slot_, limits_);
      return;
    }
    values[i] = damiao::registerFloat(raw);
  }
  // A difference from the table is only logged, and the motor's own values are used.
  limits_ = {values[0], values[1], values[2]};
  if (!sameRange(limits_.p_max, table.p_max) || !sameRange(limits_.v_max, table.v_max) ||
      !sameRange(limits_.t_max, table.t_max)) {
    logLine("PMAX/VMAX/TMAX in the motor " + rangesText(limits_) + " differ from the motor_model " +
            std::to_string(motor_model_) + " table " + rangesText(table) +
            "; scaling with the motor's");
  }
  // Keeps the bus's copy of this slot's limits equal to limits_.
  bus_->setLimits(slot_, limits_);
}

// The motor must confirm the mode: frames of one mode are ignored by a motor in another.
int damiaoMotor::switchControlMode() {
  // The enum's value is both the register value written and the value expected back.
  const auto wanted = static_cast<uint32_t>(control_mode_);
  bus_->expectRegisterReply(slot_, damiao::kModeRegister);
  uint32_t reported = 0;
  // The write goes through the bus's held mode slot. The reply wait runs only if posting
  // succeeded.
  bool replied = bus_->postHeld(slot_, DamiaoBus::Held::kMode,
                                damiao::encodeRegisterWrite(id_, damiao::kModeRegister,
                                                            wanted)) == 0 &&
                 bus_->waitForRegisterReply(slot_, &reported, kRegisterReplyTimeout);
  // No answer to the write: the mode stored in the motor decides.
  if (!replied) replied = readRegister(damiao::kModeRegister, &reported);
  // Either the write's reply or the read-back must equal wanted. A motor reporting any other mode
  // fails with kModeNotTaken.
  if (replied && reported == wanted) return 0;
  logLine("wanted control mode " + std::to_string(wanted) + ", the motor reports " +
          (replied ? std::to_string(reported) : std::string("none")));
  return kModeNotTaken;
}

// An outage maps to kOffline and any other refusal from the bus to kQueueFull.
int damiaoMotor::post(const CanFrame& frame, bool latest_only) {
  const int rc = bus_->post(slot_, frame, latest_only);
  if (rc == DamiaoBus::kInOutage) return motor_error::kOffline;
  return rc == 0 ? 0 : kQueueFull;
}

// Uses the bus's held enable slot, which setEnableStatus uses for disable and for an enable sent
// before any feedback.
int damiaoMotor::postHeld(const CanFrame& enable_state) {
  return bus_->postHeld(slot_, DamiaoBus::Held::kEnable, enable_state) == 0 ? 0 : kQueueFull;
}

// No answer yet, or an answer older than the bus's kAnswerTimeout, means offline. Otherwise
// *feedback is copied even when the motor reports a fault, and the fault code is returned, so
// callers that act only on 0 never use faulted readings.
int damiaoMotor::freshFeedback(damiao::Feedback* feedback) const {
  if (!ready_) return kNotInitialised;
  const DamiaoBus::MotorState state = bus_->state(slot_);
  if (state.answers == 0 ||
      DamiaoBus::Clock::now() - state.last_answer > DamiaoBus::kAnswerTimeout) {
    return motor_error::kOffline;
  }
  *feedback = state.feedback;
  return damiao::faultCode(state.feedback.state);
}

// The last check before the bus: non-finite values never leave, the codec clamps the rest to
// the model's ranges.
int damiaoMotor::command(double position, double velocity, double torque) {
  if (!ready_) return kNotInitialised;
  if (!std::isfinite(position) || !std::isfinite(velocity) || !std::isfinite(torque)) {
    return motor_error::kBadArgument;
  }
  CanFrame frame;
  // Torque is used only in MIT mode, and the other two modes drop it.
  switch (control_mode_) {
    case damiao::ControlMode::kMit: {
      damiao::MitCommand mit;
      mit.position = sign() * position;
      mit.velocity = sign() * velocity;
      mit.kp = kp_;
      mit.kd = kd_;
      mit.torque = sign() * torque;
      damiao::encodeMit(id_, mit, limits_, &frame);
      break;
    }
    case damiao::ControlMode::kPositionVelocity: {
      // Position-velocity mode takes a speed magnitude with a floor of kMinSpeedShare of v_max.
      // For example, velocity -1 with v_max 30 gives a speed of 3.
      const double speed = std::max(std::fabs(velocity), kMinSpeedShare * limits_.v_max);
      damiao::encodePositionVelocity(id_, sign() * position, speed, limits_, &frame);
      break;
    }
    case damiao::ControlMode::kVelocity: {
      damiao::Feedback feedback;
      double pull = 0.0;
      // The caller-side position error times kPositionGain. For example, target 1.0 with feedback
      // at 0.9 adds a pull of 1.0 to velocity. Without fresh feedback, pull stays 0 and the
      // velocity goes out alone.
      if (freshFeedback(&feedback) == 0) pull = kPositionGain * (position - sign() * feedback.position);
      damiao::encodeVelocity(id_, sign() * (velocity + pull), limits_, &frame);
      break;
    }
  }
  // Motion commands are posted with latest_only true, while setup and special frames pass false.
  return post(frame, true);
}

int damiaoMotor::setMotorPosition(double position) { return command(position, 0.0, 0.0); }

int damiaoMotor::setMotorPosition(double position, double velocity) {
  return command(position, velocity, 0.0);
}

int damiaoMotor::setMotorPositionVelocityTorque(double position, double velocity, double torque) {
  return command(position, velocity, torque);
}

int damiaoMotor::setMotorVelocity(double velocity) {
  if (!ready_) return kNotInitialised;
  if (!std::isfinite(velocity)) return motor_error::kBadArgument;
  CanFrame frame;
  switch (control_mode_) {
    case damiao::ControlMode::kMit: {
      damiao::MitCommand mit;  // no position stiffness: kd alone tracks the velocity
      mit.velocity = sign() * velocity;
      mit.kd = kd_;
      damiao::encodeMit(id_, mit, limits_, &frame);
      break;
    }
    case damiao::ControlMode::kPositionVelocity: {
      damiao::Feedback feedback;
      // Needs fresh feedback to aim from, so an offline or faulted motor returns that code and
      // nothing is sent.
      const int rc = freshFeedback(&feedback);
      if (rc != 0) return rc;
      // Motor-side target. For example, velocity 2 with the 0.05 s lookahead aims 0.1 past the
      // current position.
      const double target = feedback.position + sign() * velocity * kVelocityLookahead;
      const double speed = std::max(std::fabs(velocity), kMinSpeedShare * limits_.v_max);
      damiao::encodePositionVelocity(id_, target, speed, limits_, &frame);
      break;
    }
    case damiao::ControlMode::kVelocity:
      damiao::encodeVelocity(id_, sign() * velocity, limits_, &frame);
      break;
  }
  return post(frame, true);
}

// field selects which Feedback member is read. Its sign is converted to the caller's side, and
// *value is written only when rc is 0.
int damiaoMotor::readSigned(double damiao::Feedback::*field, double* value) const {
  if (!value) return motor_error::kBadArgument;
  damiao::Feedback feedback;
  const int rc = freshFeedback(&feedback);
  if (rc == 0) *value = sign() * (feedback.*field);
  return rc;
}

int damiaoMotor::getMotorPosition(double* position) {
  return readSigned(&damiao::Feedback::position, position);
}

int damiaoMotor::getVelocity(double* velocity) {
  return readSigned(&damiao::Feedback::velocity, velocity);
}

int damiaoMotor::getTorque(double* torque) { return readSigned(&damiao::Feedback::torque, torque); }

int damiaoMotor::getEnableStatus(bool* enabled) {
  if (!enabled) return motor_error::kBadArgument;
  damiao::Feedback feedback;
  const int rc = freshFeedback(&feedback);
  // A fault returns its code, so *enabled is written only for a motor that is disabled or enabled.
  if (rc == 0) *enabled = feedback.state == damiao::kStateEnabled;
  return rc;
}

int damiaoMotor::setEnableStatus(bool enable) {
  if (!ready_) return kNotInitialised;
  // Disabling skips every check below and goes through the held enable slot.
  if (!enable) return postHeld(damiao::encodeSpecial(id_, damiao::Special::kDisable));
  const DamiaoBus::MotorState state = bus_->state(slot_);
  // Checked only once feedback has arrived. An implausible reading refuses the enable, so the
  // motor is never told to hold at that reading.
  if (state.answers > 0 && !plausiblePosition(state.feedback.position)) {
    char text[160];
    std::snprintf(text, sizeof(text),
                  "not enabled: its position reading %g cannot be a position (not finite, or at "
                  "an end of its range +-%g)",
                  sign() * state.feedback.position, limits_.p_max);
    logLine(text);
    return kImplausiblePosition;
  }
  // An enable refused is never kept to assert later: the caller was told it failed.
  if (state.answers > 0 &&
      DamiaoBus::Clock::now() - state.last_answer > DamiaoBus::kAnswerTimeout) {
    return motor_error::kOffline;
  }
  // The fault is cleared first so the enable can take effect. If the clear cannot be posted, the
  // function stops here.
  if (damiao::isFaultState(state.feedback.state)) {
    const int rc = post(damiao::encodeSpecial(id_, damiao::Special::kClearError), false);
    if (rc != 0) return rc;
  }
  const CanFrame enable_frame = damiao::encodeSpecial(id_, damiao::Special::kEnable);
  // Before any feedback there is no position to hold, so the enable frame goes through the held
  // slot on its own.
  if (state.answers == 0) return postHeld(enable_frame);
  // Hold where the motor is, so that enabling never jumps to an old target.
  CanFrame hold;
  encodeHold(id_, control_mode_, kp_, kd_, state.feedback.position, limits_, &hold);
  // The enable goes out together with the hold. An outage maps to kOffline, and other codes are
  // returned as the bus gives them.
  const int rc = bus_->postEnable(slot_, enable_frame, hold);
  return rc == DamiaoBus::kInOutage ? motor_error::kOffline : rc;
}

bool damiaoMotor::plausiblePosition(double position) const {
  return plausibleIn(position, limits_);
}

int damiaoMotor::setHome(int home_param) { return requestHome(home_param); }

// home_param is ignored. Homing needs a fresh, fault-free reading from a disabled motor, and the
// bus then handles the save-zero frame for kHomeTime. An outage from startHoming maps to kOffline.
int damiaoMotor::requestHome(int) {
  damiao::Feedback feedback;
  const int rc = freshFeedback(&feedback);
  if (rc != 0) return rc;
  if (feedback.state == damiao::kStateEnabled) {
    logLine("set-zero refused while the motor is enabled; disable it first");
    return kEnabledWhileHoming;
  }
  const int rc_home = bus_->startHoming(
      slot_, damiao::encodeSpecial(id_, damiao::Special::kSaveZero), kHomeTime);
  if (rc_home == DamiaoBus::kInOutage) return motor_error::kOffline;
  return 0;
}

int damiaoMotor::homeStatus() {
  if (!ready_) return kNotInitialised;
  // 0 means homing finished. Any status other than pending becomes kHomeNotConfirmed.
  const int status = bus_->homingStatus(slot_);
  if (status == 0) return 0;
  if (status != DamiaoBus::kHomingPending) return kHomeNotConfirmed;
  const DamiaoBus::MotorState state = bus_->state(slot_);
  // A fault seen while homing is pending is returned as its fault code.
  if (state.answers > 0 && damiao::isFaultState(state.feedback.state)) {
    bus_->cancelHoming(slot_);  // it is reported failed: it must not finish later
    return damiao::faultCode(state.feedback.state);
  }
  return kHomePending;
}

void damiaoMotor::cancelHome() {
  // Does nothing before attachment.
  if (ready_) bus_->cancelHoming(slot_);
}
