#include "meeting_event.h"

#include <sstream>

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
    case MeetingKind::kSimulatorBehaviour: return "kSimulatorBehaviour";
    case MeetingKind::kSimulatorVelocity: return "kSimulatorVelocity";
  }
  return "?";
}

std::string describeMeetingEvent(const MeetingEvent& event) {
  std::ostringstream row;
  row.precision(15);  // the generator rounds to thousandths, so this prints them back exactly
  row << '{' << event.cycle << ", MeetingKind::" << meetingKindName(event.kind) << ", {";
  for (std::size_t i = 0; i < event.args.size(); ++i) {
    if (i > 0) row << ", ";
    row << event.args[i];
  }
  row << "}}";
  return row.str();
}

std::string describeMeetingEvents(const std::vector<MeetingEvent>& events) {
  std::string rows;
  for (const MeetingEvent& event : events) rows += "    " + describeMeetingEvent(event) + ",\n";
  return rows;
}

bool servedInDefaultGroup(MeetingKind kind) {
  switch (kind) {
    case MeetingKind::kStop:
    case MeetingKind::kEmergencyStop:
    case MeetingKind::kReadFailure:
    case MeetingKind::kSendFailure:
    case MeetingKind::kSendOutage:
    case MeetingKind::kMotorOff:
    case MeetingKind::kSimulatorBehaviour:
      return false;
    default:
      return true;
  }
}
