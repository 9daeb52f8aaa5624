#pragma once

#include <cstddef>
#include <string>
#include <vector>

// One thing that happens to the command node or its motors at a chosen control cycle: a request
// on one of the node's entities, or a fault of the motors or the simulator link.
enum class MeetingKind {
  kMovj,             // 6 targets, velocity scale, acceleration scale, block (0/1)
  kMovjService,      // 6 targets, velocity scale, acceleration scale
  kTrajectoryGoal,   // points of 6 offsets from the arm and a time each
  kSpline,           // as kTrajectoryGoal, on "movj_s_topic"
  kJoystick,         // 6 twist components, cycles held
  kTeleopSpace,      // 1 joint space, 0 Cartesian space
  kVelocity,         // 6 velocity increments
  kWorkMode,         // the mode
  kSetHome,          // -
  kServe,            // 1 on, 0 off
  kStop,             // -
  kEmergencyStop,    // 1 pressed, 0 released
  kRecover,          // -
  kReadFailure,      // motor mask (bit i: motor i), cycles
  kSendFailure,      // axis (0-based), failed calls
  kSendOutage,       // axis (0-based), cycles every write fails
  kMotorOff,         // axis (0-based)
  kSimulatorLink,    // 1 on, 0 off

  // Joint direct samples, and huge or non-finite values (args may hold the codes of
  // meetingValue).
  kJointDirect,      // 6 targets, cycles held (one sample per cycle)
  kHugeVelocity,     // 6 velocity increments, times sent
  kHugeJoystick,     // 6 twist components, cycles held
  kHugeMovj,         // 6 targets, velocity scale, acceleration scale, 1 service / 0 topic
  // ---- homing ----
  kJointSethome,     // 5 selectors ("joint_sethome_topic")
  kSlowHoming,       // axis (0-based), position reads until its next homing shows
  // ---- Arrival order: events that arrive in one order and run in another ----
  // A recover and a stop arriving microseconds apart, the recover first: the stop's handler runs
  // at once on its own group, the recover's when the default group is free.
  kRecoverBeforeStop,  // -
  // The simulator link with velocity mode.
  kSimulatorBehaviour,  // 0 reports the motors, 1 stands still, 2 follows its targets; cycles
  kSimulatorVelocity,   // link on, velocity mode, then 6 velocity increments
  // ---- Motors that creep, partly enabled arms, tool devices, requests run out of order ----
  // A motor on a velocity command turns that much faster (rad/s) for a while: a zero velocity
  // that is not quite zero.
  kCreep,                // axis (0-based), rad/s, cycles
  // A motor switched off and turned by hand; with 1 it refuses every later enable.
  kHandMove,             // axis (0-based), position, 1 never enables again / 0
  // Before the start-up enable (cycle 0 only): where the motors rest, and one that never
  // enables.
  kPartlyEnabledStart,   // axis that never enables (-1 none), 6 positions
  kJointEnable,          // 5 selectors, 1 enable / 0 disable ("joint_enable_topic")
  kCtrlIo,               // id, value ("ctrl_io_topic")
  kCtrlTool,             // id, value (the blocking ctrl_tool service)
  // The next n times the default group is free it serves the request that arrived last.
  kRunNewestFirst,       // n
  // The tool device: 0 its commands fail, 1 its status reads fail, 2 it never reports done
  // (the command times out); for a number of cycles.
  kToolFault,            // fault, cycles
};

// Codes a replay row can print for values it cannot: the largest double, its negative, +inf,
// -inf, NaN.
constexpr double kLargestCode = 9001;
constexpr double kLowestCode = 9002;
constexpr double kInfinityCode = 9003;
constexpr double kMinusInfinityCode = 9004;
constexpr double kNaNCode = 9005;
// The value an event argument stands for: a code's value, else the argument itself.
double meetingValue(double arg);
std::vector<double> meetingValues(const std::vector<double>& args, std::size_t first,
                                  std::size_t count);

struct MeetingEvent {
  int cycle = 0;
  MeetingKind kind = MeetingKind::kStop;
  std::vector<double> args;
};

const char* meetingKindName(MeetingKind kind);

// The event as a row of a replay table: {cycle, MeetingKind::kName, {args}}.
std::string describeMeetingEvent(const MeetingEvent& event);
// Every event, one row per line.
std::string describeMeetingEvents(const std::vector<MeetingEvent>& events);

// Requests the node's default callback group serves one at a time; the others (stop, emergency
// stop, motor and link faults) may come while one of those waits.
bool servedInDefaultGroup(MeetingKind kind);
