#include "meeting_watch.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>

#include "arrival_clock.h"
#include "status_logger.h"

namespace {

constexpr double kRelativeSlack = 1e-9;  // rounding of a step taken at exactly max_joint_vel
constexpr double kSpeedMargin = 1e-6;    // rad/s
constexpr double kPositionSlack = 1e-9;  // rad
// Good cycles the loop needs after an outage before its own recovery has run (six counted, the
// seventh recovers), with a few to spare.
constexpr int kOutageRecoveryCycles = 10;

std::string axisText(std::size_t axis) { return "axis " + std::to_string(axis + 1); }

template <typename... Parts>
std::string text(const Parts&... parts) {
  std::ostringstream out;
  out.precision(6);
  (out << ... << parts);
  return out.str();
}

}  // namespace

MeetingWatch::MeetingWatch(std::vector<Axis> axes, double period)
    : axes_(std::move(axes)), period_(period), axes_state_(axes_.size()) {}

void MeetingWatch::start(const std::vector<double>& positions, int status) {
  for (std::size_t i = 0; i < axes_state_.size(); ++i) {
    AxisState& s = axes_state_[i];
    s.last_written = positions[i];
    AxisCycle c;
    c.position = positions[i];
    s.history.fill(c);
    s.now = AxisCycle();
  }
  last_status_ = status;
}

void MeetingWatch::noteStop(std::int64_t arrival_ns) {
  stop_arrival_ = stop_latch_ ? std::max(stop_arrival_, arrival_ns) : arrival_ns;
  stop_latch_ = true;
  latest_stop_arrival_ = std::max(latest_stop_arrival_, arrival_ns);
  ++stops_noted_;
}

void MeetingWatch::noteEmergencyStop(bool pressed, std::int64_t arrival_ns) {
  // A press while pressed changes nothing; a release lengthens the latch to its own arrival.
  if (pressed && !estop_pressed_) {
    estop_arrival_ = estop_latch_ ? std::max(estop_arrival_, arrival_ns) : arrival_ns;
    estop_latch_ = true;
    latest_stop_arrival_ = std::max(latest_stop_arrival_, arrival_ns);
    ++stops_noted_;
  } else if (!pressed && estop_pressed_ && estop_latch_) {
    estop_arrival_ = std::max(estop_arrival_, arrival_ns);
  }
  estop_pressed_ = pressed;
}

void MeetingWatch::noteReadsFailing(bool failing) { reads_failing_pending_ = failing; }

void MeetingWatch::noteDirectStep() { direct_pending_ = true; }

void MeetingWatch::noteDirectStepDuringMove() { direct_in_move_pending_ = true; }

void MeetingWatch::noteFailureAnswer(std::int64_t request_arrival_ns) {
  const std::int64_t cause = stops_noted_ != stops_at_handler_start_
                                 ? std::max(latest_stop_arrival_, request_arrival_ns)
                                 : arrivalClockNowNs();
  if (!failure_latch_) failure_arrival_ = cause;
  failure_latch_ = true;
}

void MeetingWatch::noteRecoverReturned(int status, int cycle, std::int64_t arrival_ns) {
  if (status >= RobotStatus::ERROR) return;  // failed: every latch stays
  if (estop_pressed_) addFault(cycle, "recover-succeeded-in-emergency-stop", "");
  if (reads_failing_) addFault(cycle, "recover-succeeded-during-outage", "");
  // What arrived after the recover is not the recover's to clear, whenever its handler ran.
  if (stop_latch_ && stop_arrival_ >= arrival_ns) {
    addFault(cycle, "recover-erased-a-stop-that-arrived-after-it", "");
  }
  if (estop_latch_ && !estop_pressed_ && estop_arrival_ >= arrival_ns) {
    addFault(cycle, "recover-erased-an-emergency-stop-released-after-it", "");
  }
  if (stop_latch_ && stop_arrival_ < arrival_ns) stop_latch_ = false;
  if (failure_latch_ && failure_arrival_ < arrival_ns) failure_latch_ = false;
  outage_grace_ = 0;  // the status fell back: the outage's recovery has run
  if (!estop_pressed_ && estop_arrival_ < arrival_ns) estop_latch_ = false;
  if (!latched()) unlatched_before_cycle_ = true;
}

void MeetingWatch::addFault(int cycle, const std::string& rule, const std::string& detail) {
  for (const Fault& f : faults_) {
    if (f.rule == rule) return;  // the first of each kind tells the story
  }
  faults_.push_back({cycle, rule, detail});
}

bool MeetingWatch::anyHeldLatch() const {
  return stop_latch_ || estop_latch_ || failure_latch_ || reads_failing_;
}

bool MeetingWatch::latched() const { return anyHeldLatch() || outage_grace_ > 0; }

std::string MeetingWatch::latchNames() const {
  std::string names;
  if (stop_latch_) names += " stop";
  if (estop_latch_) names += estop_pressed_ ? " emergency-stop(pressed)" : " emergency-stop";
  if (failure_latch_) names += " failure";
  if (reads_failing_) names += " outage";
  if (outage_grace_ > 0) names += " outage-recovering";
  return names.empty() ? " none" : names;
}

void MeetingWatch::takeCommands(int cycle, std::size_t axis,
                                const std::vector<FakeMotor::Command>& commands,
                                double position_before) {
  AxisState& s = axes_state_[axis];
  // What the motor reads as each command comes: where it was, or its new zero once homed.
  double reading = position_before;
  if (!s.now.commands_seen) {
    s.now.commands_seen = true;
    s.now.turning_before = s.velocity_driven && s.last_velocity != 0.0;
  }
  for (const FakeMotor::Command& c : commands) {
    switch (c.op) {
      case FakeMotor::Op::kSetHome:
        if (c.result == 0) s.now.homed = true;
        // The fake motor reads 0 once homed, when it was on (following commands) in the cycle.
        if (c.result == 0 && s.history[0].enabled) {
          reading = 0.0;
          s.last_written = 0.0;
          s.velocity_driven = false;
          s.unreachable = false;
        }
        noteHoming();
        break;
      case FakeMotor::Op::kSetVelocity:
        s.unreachable = c.result != 0;
        if (c.result != 0) {
          s.now.write_failed = true;
          break;
        }
        checkVelocityCommand(cycle, axis, c.velocity);
        if (c.velocity == 0.0) s.now.zeroed = true;
        else if (!s.now.sent_moving_velocity) {
          s.now.sent_moving_velocity = true;
          s.now.moving_velocity = c.velocity;
        }
        s.velocity_driven = true;
        s.now.velocity = true;
        s.last_velocity = c.velocity;
        break;
      case FakeMotor::Op::kSetPosition:
      case FakeMotor::Op::kSetPositionVelocity:
      case FakeMotor::Op::kSetPositionVelocityTorque:
        s.unreachable = c.result != 0;
        if (c.result != 0) {
          s.now.write_failed = true;
          break;
        }
        s.now.zeroed = true;
        if (s.velocity_driven) {
          // The velocity moved the joint: position control takes over from where it is, with a
          // hold at that reading.
          if (std::fabs(c.position - reading) > kPositionSlack) {
            addFault(cycle, "take-over-without-a-hold-at-the-reading",
                     text(axisText(axis), " first target ", c.position, " read at ", reading));
          }
          s.last_written = reading;
          s.velocity_driven = false;
          s.last_velocity = 0.0;
        } else if (!s.now.position_written && std::fabs(c.position - reading) <= kPositionSlack) {
          // A take-over (enable, homing, end of an outage, the simulator link) holds the motor at
          // its own reading, wherever it was moved to: no step; the next one counts from here.
          s.last_written = reading;
        }
        s.now.position_written = true;
        checkTarget(cycle, axis, c.position, std::fabs(c.position - reading) <= kPositionSlack);
        s.last_written = c.position;
        reading = c.position;
        break;
      default:
        break;
    }
  }
}

void MeetingWatch::checkTarget(int cycle, std::size_t axis, double target, bool at_reading) {
  const Axis& a = axes_[axis];
  const double last = axes_state_[axis].last_written;
  if (!std::isfinite(target)) {
    addFault(cycle, "target-not-finite", axisText(axis));
    return;
  }
  // A joint that coasted past its limit while it could not be reached is held where it reads:
  // no motion, where a target at the limit would be a step.
  if (!at_reading && (target < a.min_pos - kPositionSlack || target > a.max_pos + kPositionSlack)) {
    addFault(cycle, "target-beyond-joint-limit", text(axisText(axis), " sent ", target));
  }
  const double step = std::fabs(target - last);
  if (step > a.max_vel * period_ * (1.0 + kRelativeSlack) + 1e-12) {
    addFault(cycle, "target-step-above-max-joint-vel",
             text(axisText(axis), " sent ", target, " after ", last, " (",
                  step / period_, " rad/s)"));
  }
}

void MeetingWatch::noteSimulatorLink(bool on) {
  if (on && !simulator_link_) {
    simulator_targeted_ = false;
    simulator_last_.clear();
  }
  simulator_link_ = on;
}

void MeetingWatch::noteHoming() {
  // The loop takes the arm from the simulator's next state after a homing, done or not: its
  // targets start again from where the simulator reports itself.
  if (simulator_link_) simulator_targeted_ = false;
}

void MeetingWatch::noteSimulatorState(const std::vector<double>& positions) {
  if (simulator_link_ && !simulator_targeted_) simulator_last_ = positions;
}

void MeetingWatch::takeSimulatorTarget(int cycle, const std::vector<double>& target) {
  for (std::size_t i = 0; i < axes_.size() && i < target.size(); ++i) {
    const Axis& a = axes_[i];
    const double q = target[i];
    if (!std::isfinite(q)) {
      addFault(cycle, "simulator-target-not-finite", axisText(i));
      continue;
    }
    if (q < a.min_pos - kPositionSlack || q > a.max_pos + kPositionSlack) {
      addFault(cycle, "simulator-target-beyond-joint-limit", text(axisText(i), " sent ", q));
    }
    if (i >= simulator_last_.size()) continue;
    const double step = std::fabs(q - simulator_last_[i]);
    if (step > a.max_vel * period_ * (1.0 + kRelativeSlack) + 1e-12) {
      addFault(cycle, "simulator-target-step-above-max-joint-vel",
               text(axisText(i), " sent ", q, " after ", simulator_last_[i], " (", step / period_,
                    " rad/s)"));
    }
  }
  simulator_targeted_ = true;
  simulator_last_ = target;
}

void MeetingWatch::checkVelocityCommand(int cycle, std::size_t axis, double velocity) {
  const double before = axes_state_[axis].velocity_driven ? axes_state_[axis].last_velocity : 0.0;
  if (latched() && std::fabs(velocity) > std::fabs(before) + kSpeedMargin) {
    addFault(cycle, "speeds-up-while-latched",
             text(axisText(axis), " velocity ", before, " -> ", velocity, " with latches",
                  latchNames()));
  }
}

void MeetingWatch::endCycle(int cycle, const CycleView& view) {
  if (reads_failing_ && !reads_failing_pending_) outage_grace_ = kOutageRecoveryCycles;
  reads_failing_ = reads_failing_pending_;
  for (std::size_t i = 0; i < axes_state_.size(); ++i) {
    AxisState& s = axes_state_[i];
    // A motor switched back on holds where it rests; position control starts from there.
    if (view.enabled[i] && !s.history[0].enabled) s.last_written = view.positions[i];
  }
  checkStopZeroesVelocities(cycle, view);
  shiftHistory(view);
  checkSpeeds(cycle);
  checkJointLimits(cycle, view);
  checkStatus(cycle, view.status);
}

void MeetingWatch::shiftHistory(const CycleView& view) {
  loop_[2] = loop_[1];
  loop_[1] = loop_[0];
  loop_[0].running = view.loop_running;
  loop_[0].braking = view.braking;
  loop_[0].outage = reads_failing_;
  loop_[0].direct = direct_pending_;
  loop_[0].direct_in_move = direct_in_move_pending_;
  direct_in_move_pending_ = false;
  // Reads that fail from this cycle on take the loop offline before it writes anything: what
  // moved in it was sent in the moment a recover had left nothing latched.
  const bool only_new_outage = unlatched_before_cycle_ && reads_failing_ && !stop_latch_ &&
                               !estop_latch_ && !failure_latch_ && outage_grace_ == 0;
  unlatched_before_cycle_ = false;
  loop_[0].latched =
      !only_new_outage && (latched() || view.status_at_start >= RobotStatus::ERROR);
  direct_pending_ = false;
  for (std::size_t i = 0; i < axes_state_.size(); ++i) {
    AxisState& s = axes_state_[i];
    s.now.position = view.positions[i];
    s.now.enabled = view.enabled[i];
    s.now.velocity = s.now.velocity || s.velocity_driven;
    s.history[2] = s.history[1];
    s.history[1] = s.history[0];
    s.history[0] = s.now;
    s.now = AxisCycle();
  }
}

// The axis moved only by position targets over the last three cycles, as one motor on its own.
bool MeetingWatch::axisComparable(std::size_t axis) const {
  const auto& h = axes_state_[axis].history;
  for (const AxisCycle& c : h) {
    if (!c.enabled || c.velocity) return false;
  }
  return !h[0].homed && !h[1].homed && !h[0].write_failed && !h[1].write_failed;
}

void MeetingWatch::checkSpeeds(int cycle) {
  const bool outside_steps = loop_[0].outage || loop_[1].outage || loop_[0].direct || loop_[1].direct;
  const bool direct_in_move = loop_[0].direct_in_move || loop_[1].direct_in_move;
  const bool busy = loop_[0].running || loop_[1].running || loop_[0].braking;
  for (std::size_t i = 0; i < axes_state_.size(); ++i) {
    if (!axisComparable(i)) continue;
    const auto& h = axes_state_[i].history;
    const double v1 = (h[1].position - h[2].position) / period_;
    const double v2 = (h[0].position - h[1].position) / period_;
    const double slack = axes_[i].max_decel * period_ + kSpeedMargin;
    if (busy && !outside_steps && v1 != 0.0) {
      const double fall = std::fabs(v1) - (v1 > 0.0 ? v2 : -v2);
      if (fall > slack && direct_in_move) {
        addFault(cycle, "joint-direct-taken-during-a-move",
                 text(axisText(i), " ", v1, " -> ", v2, " rad/s"));
      } else if (fall > slack) {
        addFault(cycle, "speed-falls-faster-than-braking",
                 text(axisText(i), " ", v1, " -> ", v2, " rad/s", loop_[0].braking ? " (braking)" : ""));
      }
    }
    const bool speeds_up = std::fabs(v2) > std::fabs(v1) + kSpeedMargin ||
                           (v1 * v2 < 0.0 && std::fabs(v2) > kSpeedMargin);
    if (loop_[0].braking && speeds_up && !outside_steps) {
      addFault(cycle, "speeds-up-in-braking", text(axisText(i), " ", v1, " -> ", v2, " rad/s"));
    }
    if (loop_[0].latched && loop_[1].latched && speeds_up) {
      addFault(cycle, "speeds-up-while-latched",
               text(axisText(i), " ", v1, " -> ", v2, " rad/s with latches", latchNames()));
    }
  }
}

void MeetingWatch::checkStopZeroesVelocities(int cycle, const CycleView& view) {
  const bool status_rose = view.status >= RobotStatus::ERROR &&
                           view.status_at_start < RobotStatus::ERROR;
  const bool taken = stop_played_ || status_rose;
  stop_played_ = false;
  // A motor whose reads fail takes the loop offline: nothing is written until it answers.
  if (!taken || reads_failing_ || reads_failing_pending_) return;
  for (std::size_t i = 0; i < axes_state_.size(); ++i) {
    const AxisCycle& c = axes_state_[i].now;
    if (c.write_failed || !view.enabled[i]) continue;  // it does not answer
    if (c.sent_moving_velocity) {
      addFault(cycle, "stop-cycle-sends-a-velocity",
               text(axisText(i), " took ", c.moving_velocity, " rad/s"));
    } else if (c.turning_before && !c.zeroed) {
      addFault(cycle, "stop-leaves-a-velocity-turning",
               text(axisText(i), " still on ", axes_state_[i].last_velocity, " rad/s"));
    }
  }
}

void MeetingWatch::checkJointLimits(int cycle, const CycleView& view) {
  for (std::size_t i = 0; i < axes_.size(); ++i) {
    AxisState& s = axes_state_[i];
    const double q = view.positions[i];
    const double past = std::max({q - axes_[i].max_pos, axes_[i].min_pos - q, 0.0});
    if (s.unreachable) {
      s.coasted_past_limit = std::max(s.coasted_past_limit, past);
      continue;
    }
    if (s.creep != 0.0) {
      // No velocity command may take it past a limit: only the creep's own period of motion.
      const double allowed = s.coasted_past_limit + std::fabs(s.creep) * period_ + kPositionSlack;
      if (past > allowed) {
        addFault(cycle, "joint-past-limit", text(axisText(i), " at ", q, " (creeping)"));
      }
      s.coasted_past_limit = std::max(s.coasted_past_limit, past);
      continue;
    }
    if (past > s.coasted_past_limit + kPositionSlack) {
      addFault(cycle, "joint-past-limit",
               text(axisText(i), " at ", q, s.velocity_driven ? " (velocity)" : ""));
    }
    s.coasted_past_limit = std::min(s.coasted_past_limit, past);
  }
}

void MeetingWatch::checkStatus(int cycle, int status) {
  const bool error = status >= RobotStatus::ERROR;
  // The outage's own recovery has run once the status falls back, or its time is up.
  if (outage_grace_ > 0) outage_grace_ = error ? outage_grace_ - 1 : 0;
  if (!error && anyHeldLatch()) {
    addFault(cycle, "status-below-error-with-latch", text("latches", latchNames()));
  }
  if (error && !latched()) {
    if (last_status_ < RobotStatus::ERROR) {
      failure_latch_ = true;  // a failure the node recorded
      failure_arrival_ = arrivalClockNowNs();
    } else {
      addFault(cycle, "error-held-without-latch", StatusLogger::instance()->statusMessage());
    }
  }
  last_status_ = status;
}
