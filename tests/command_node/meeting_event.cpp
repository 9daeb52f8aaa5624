/*
 * Turns meeting events into text and values. It names each kind, prints one event as a
 * replay-table row and a whole list as indented rows, and tells which kinds the node's default
 * callback group serves. meetingValue maps the argument codes back to the huge or non-finite
 * doubles they stand for, and meetingValues applies that mapping over a slice of an event's
 * arguments.
 */
#include "meeting_event.h"

#include <limits>
#include <sstream>

// Each name is spelled exactly like its enumerator, so a printed row pastes back into source as
// the same event.
const char* meetingKindName(MeetingKind kind) {
  switch (kind) {
    case MeetingKind::kMovj: return "kMovj";
    case MeetingKind::kMovjService: return "kMovjService";
    case MeetingKind::kTrajectoryGoal: return "kTrajectoryGoal";
    case MeetingKind::kSpline: return "kSpline";
    case MeetingKind::kJoystick: return "kJoystick";
    case MeetingKind::kTeleopSpace: return "kTeleopSpace";
    case MeetingKind::kVelocity: return "kVelocity";
    case MeetingKind::kWorkMode: return "kWorkMode";
    case MeetingKind::kSetHome: return "kSetHome";
    case MeetingKind::kServe: return "kServe";
    case MeetingKind::kStop: return "kStop";
    case MeetingKind::kEmergencyStop: return "kEmergencyStop";
    case MeetingKind::kRecover: return "kRecover";
    case MeetingKind::kReadFailure: return "kReadFailure";
    case MeetingKind::kSendFailure: return "kSendFailure";
    case MeetingKind::kSendOutage: return "kSendOutage";
    case MeetingKind::kMotorOff: return "kMotorOff";
    case MeetingKind::kSimulatorLink: return "kSimulatorLink";

    case MeetingKind::kJointDirect: return "kJointDirect";
    case MeetingKind::kHugeVelocity: return "kHugeVelocity";
    case MeetingKind::kHugeJoystick: return "kHugeJoystick";
    case MeetingKind::kHugeMovj: return "kHugeMovj";
    // ---- homing ----
    case MeetingKind::kJointSethome: return "kJointSethome";
    case MeetingKind::kSlowHoming: return "kSlowHoming";
    case MeetingKind::kRecoverBeforeStop: return "kRecoverBeforeStop";
    case MeetingKind::kSimulatorBehaviour: return "kSimulatorBehaviour";
    case MeetingKind::kSimulatorVelocity: return "kSimulatorVelocity";
    case MeetingKind::kCreep: return "kCreep";
    case MeetingKind::kHandMove: return "kHandMove";
    case MeetingKind::kPartlyEnabledStart: return "kPartlyEnabledStart";
    case MeetingKind::kJointEnable: return "kJointEnable";
    case MeetingKind::kCtrlIo: return "kCtrlIo";
    case MeetingKind::kCtrlTool: return "kCtrlTool";
    case MeetingKind::kRunNewestFirst: return "kRunNewestFirst";
    case MeetingKind::kToolFault: return "kToolFault";
  }
  // Reached only for a value outside the enumerators listed above.
  return "?";
}

std::string describeMeetingEvent(const MeetingEvent& event) {
  std::ostringstream row;
  row.precision(15);  // the generator rounds to thousandths, so this prints them back exactly
  row << '{' << event.cycle << ", MeetingKind::" << meetingKindName(event.kind) << ", {";
  // The comma goes before every argument but the first, so an event with no arguments prints as
  // {}.
  for (std::size_t i = 0; i < event.args.size(); ++i) {
    if (i > 0) row << ", ";
    row << event.args[i];
  }
  row << "}}";
  return row.str();
}

std::string describeMeetingEvents(const std::vector<MeetingEvent>& events) {
  std::string rows;
  // Each row is indented four spaces and ends in a comma and newline, so the output drops straight
  // into a braced initializer list, e.g. "    {12, MeetingKind::kStop, {}},\n".
  for (const MeetingEvent& event : events) rows += "    " + describeMeetingEvent(event) + ",\n";
  return rows;
}

// Any kind not listed falls to the default and counts as served there, including kJointSethome,
// kJointEnable, kCtrlIo and kCtrlTool.
bool servedInDefaultGroup(MeetingKind kind) {
  switch (kind) {
    case MeetingKind::kStop:
    case MeetingKind::kEmergencyStop:
    case MeetingKind::kReadFailure:
    case MeetingKind::kSendFailure:
    case MeetingKind::kSendOutage:
    case MeetingKind::kMotorOff:
    case MeetingKind::kSlowHoming:  // a property of the motor, not a request
    case MeetingKind::kRecoverBeforeStop:  // its stop comes at once; its recover is deferred
    case MeetingKind::kSimulatorBehaviour:
    case MeetingKind::kCreep:
    case MeetingKind::kHandMove:
    case MeetingKind::kPartlyEnabledStart:
    case MeetingKind::kRunNewestFirst:
    case MeetingKind::kToolFault:
      return false;
    default:
      return true;
  }
}

// The test is exact equality: the codes are whole numbers, which rounding to thousandths leaves
// unchanged, so a coded argument compares equal; any other number, such as 9000 or 9001.5, is
// returned as it is.
double meetingValue(double arg) {
  using limits = std::numeric_limits<double>;
  if (arg == kLargestCode) return limits::max();
  if (arg == kLowestCode) return limits::lowest();
  if (arg == kInfinityCode) return limits::infinity();
  if (arg == kMinusInfinityCode) return -limits::infinity();
  if (arg == kNaNCode) return limits::quiet_NaN();
  return arg;
}

std::vector<double> meetingValues(const std::vector<double>& args, std::size_t first,
                                  std::size_t count) {
  std::vector<double> values;
  // Stops at first + count or at the end of args, whichever comes first, so a short list yields
  // fewer values: with 7 args, first 6 and count 3, only args[6] is mapped.
  for (std::size_t i = first; i < first + count && i < args.size(); ++i) {
    values.push_back(meetingValue(args[i]));
  }
  return values;
}
