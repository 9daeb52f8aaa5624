#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fake_motor.h"

// Watches the motors and the robot status from outside while events meet, cycle by cycle, and
// keeps the first breach of each rule:
// - every position target is finite, within the joint limits and at most one period at
//   max_joint_vel from the last one the motor took; a motor's first target in a cycle that is
//   its own reading is a hold (a take-over), and steps count from there;
// - while a command runs or the loop brakes, no axis's speed falls faster than the braking
//   limit allows, and no axis speeds up in a braking cycle;
// - while a stop latch is set, no axis speeds up; the status is ERROR exactly while a latch is
//   set; a recover that leaves a latch set leaves ERROR;
// - no joint passes its limit, but for one the test made unreachable: a motor whose writes
//   all fail keeps the velocity it last took, which no controller can change, and once a write
//   reaches it again it may rest where it coasted to but goes no further past its limit; a motor
//   that creeps on its velocity commands goes past by no more than its creep carries it (its
//   commands take it no further);
// - judged by arrival, not by the order handlers ran: a recover clears only the latches whose
//   cause arrived before it did, so no stop is erased by a request that arrived before it, and a
//   velocity request that arrived before a stop sends nothing when its handler runs after it.
// - every target published to the simulator is finite, within the joint limits and at most one
//   period at max_joint_vel from the one before (the first after the link came on or after a
//   homing with the link on: from where the simulator reported itself).
// - in velocity mode, the cycle that takes a stop (a stop or emergency stop played before it, a
//   motor switching itself off, a homing handed over, the status rising to ERROR) zeroes every
//   motor turning on a velocity that answers in it, and sends no velocity but zero in it;
// - a motor that was driven by velocity is taken over by a position hold at its reading: its
//   first position target after the velocity is where it was read;
// - a joint_direct sample that came while a move was queued or running changes no motion.
// The latches are known from the events played (stop, emergency stop, motor outage) and from
// what the node answered or recorded (a failure). Arrivals are steady-clock nanoseconds.
class MeetingWatch {
 public:
  struct Axis {
    double min_pos = 0.0;
    double max_pos = 0.0;
    double max_vel = 0.0;
    double max_decel = 0.0;  // the larger of max_joint_acc and emergency_stop_acc
  };
  struct Fault {
    int cycle = 0;
    std::string rule;
    std::string detail;
  };
  // What the motors and the node showed at the end of one cycle.
  struct CycleView {
    std::vector<double> positions;
    std::vector<bool> enabled;
    bool loop_running = false;
    bool braking = false;  // the loop logged a braking step in this cycle
    int status = 0;
    int status_at_start = 0;  // once the events before the cycle were played
  };

  MeetingWatch(std::vector<Axis> axes, double period);

  // The motors' positions before the first event.
  void start(const std::vector<double>& positions, int status);

  // Events as the test plays them, with their arrival.
  void noteStop(std::int64_t arrival_ns);
  void noteEmergencyStop(bool pressed, std::int64_t arrival_ns);
  void noteReadsFailing(bool failing);
  void noteDirectStep();
  // A joint_direct sample came while a move was queued or running: it must be refused.
  void noteDirectStepDuringMove();
  // A stop of some kind was played before this cycle: the loop takes it in the cycle.
  void noteStopPlayed() { stop_played_ = true; }
  // The recover handler, for a recover that arrived at arrival_ns, returned leaving this status.
  void noteRecoverReturned(int status, int cycle, std::int64_t arrival_ns);
  // A deferred request's handler begins now (one at a time).
  void noteHandlerStarted() { stops_at_handler_start_ = stops_noted_; }
  // A blocking request answered that its move failed (a failure the node records as ERROR). A
  // request that arrived at request_arrival_ns and was failed by a stop played after its handler
  // began carries the stop's arrival (never before its own); any other failure arrives now: a
  // stop handled before the handler began ended nothing it ran.
  void noteFailureAnswer(std::int64_t request_arrival_ns);
  // A stop or emergency stop played so far arrived after arrival_ns.
  bool stopArrivedAfter(std::int64_t arrival_ns) const { return latest_stop_arrival_ > arrival_ns; }
  void addFault(int cycle, const std::string& rule, const std::string& detail);

  // The simulator link: whether it is on, each joint state the simulator reported, and each
  // target published to it.
  void noteSimulatorLink(bool on);
  void noteSimulatorState(const std::vector<double>& positions);
  // A homing was asked of the motors (or a joint-wise one accepted, even for no joint).
  void noteHoming();
  void takeSimulatorTarget(int cycle, const std::vector<double>& target);

  // Every command one motor received in this cycle, in order; before endCycle.
  void takeCommands(int cycle, std::size_t axis, const std::vector<FakeMotor::Command>& commands,
                    double position_before);
  // True while the motor's last command was a velocity: it moves without position targets.
  bool velocityDriven(std::size_t axis) const { return axes_state_[axis].velocity_driven; }
  // The motor turns faster than its velocity command, by creep rad/s (0: it does not): in
  // velocity mode no command holds it, so it may coast past a limit, by its creep alone.
  void noteCreeping(std::size_t axis, double creep) { axes_state_[axis].creep = creep; }
  double lastVelocity(std::size_t axis) const { return axes_state_[axis].last_velocity; }
  void endCycle(int cycle, const CycleView& view);

  const std::vector<Fault>& faults() const { return faults_; }
  bool latched() const;
  // The loop is offline (reads fail) or has not yet run the outage's own recovery.
  bool offline() const { return reads_failing_ || outage_grace_ > 0; }
  std::string latchNames() const;

 private:
  // One cycle of one axis, as the rules need it.
  struct AxisCycle {
    double position = 0.0;
    bool enabled = true;
    bool homed = false;
    bool velocity = false;
    bool write_failed = false;
    bool turning_before = false;     // on a velocity other than zero when the cycle began
    bool zeroed = false;             // took a zero velocity or a position in the cycle
    bool sent_moving_velocity = false;  // took a velocity other than zero in the cycle
    double moving_velocity = 0.0;       // the first such velocity
    bool commands_seen = false;
    bool position_written = false;   // took a position target in the cycle
  };
  struct AxisState {
    double last_written = 0.0;
    bool velocity_driven = false;
    double last_velocity = 0.0;
    // Its last write failed: it coasts as it last did, out of the controller's reach.
    bool unreachable = false;
    double creep = 0.0;  // how much faster than told it turns, on a velocity command
    double coasted_past_limit = 0.0;  // how far past a limit it coasted, while nothing pulled it in
    std::array<AxisCycle, 3> history{};  // [0] this cycle, [1] the one before, [2] before that
    AxisCycle now;
  };
  struct LoopCycle {
    bool running = false;
    bool braking = false;
    bool outage = false;
    bool direct = false;
    bool direct_in_move = false;
    bool latched = false;
  };

  void checkTarget(int cycle, std::size_t axis, double target, bool at_reading);
  void checkVelocityCommand(int cycle, std::size_t axis, double velocity);
  void shiftHistory(const CycleView& view);
  bool axisComparable(std::size_t axis) const;
  void checkSpeeds(int cycle);
  void checkStatus(int cycle, int status);
  void checkJointLimits(int cycle, const CycleView& view);
  void checkStopZeroesVelocities(int cycle, const CycleView& view);
  bool anyHeldLatch() const;

  std::vector<Axis> axes_;
  double period_;
  std::vector<AxisState> axes_state_;
  std::array<LoopCycle, 3> loop_{};
  bool direct_pending_ = false;
  bool direct_in_move_pending_ = false;
  bool stop_played_ = false;
  // A recover left no latch at some moment since the last cycle ended.
  bool unlatched_before_cycle_ = false;
  // Latches.
  bool stop_latch_ = false;
  bool estop_pressed_ = false;
  bool estop_latch_ = false;
  bool reads_failing_ = false;          // the loop has met the failing reads
  bool reads_failing_pending_ = false;  // as played; the loop meets them in its next cycle
  int outage_grace_ = 0;  // cycles left for the outage's own recovery once reads work again
  bool failure_latch_ = false;
  // When each latch's cause arrived (the latest); an emergency stop's lasts until its release.
  std::int64_t stop_arrival_ = 0;
  std::int64_t estop_arrival_ = 0;
  std::int64_t failure_arrival_ = 0;
  std::int64_t latest_stop_arrival_ = std::numeric_limits<std::int64_t>::min();
  // Stops and emergency-stop presses played, and how many when the running handler began.
  std::uint64_t stops_noted_ = 0;
  std::uint64_t stops_at_handler_start_ = 0;
  int last_status_ = 0;
  std::vector<Fault> faults_;
  // The simulator link: on; the last target published, or where the simulator reported itself
  // until a target went to it after the link came on.
  bool simulator_link_ = false;
  bool simulator_targeted_ = false;
  std::vector<double> simulator_last_;
};
