#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "meeting_event.h"

// Draws a sequence of events at random cycles from its own seeded generator. The work mode it
// last asked for makes the requests of that mode likelier, so that some of them are taken.
class MeetingGenerator {
 public:
  explicit MeetingGenerator(std::uint32_t seed);

  // Events over the first `cycles` control cycles, in cycle order.
  std::vector<MeetingEvent> draw(int cycles);

 private:
  MeetingKind drawKind();
  std::vector<double> drawArgs(MeetingKind kind);

  double uniform(double low, double high);
  int uniformInt(int low, int high);
  bool chance(double p);
  // Rounded to thousandths, so a printed event list replays exactly.
  static double rounded(double value);

  std::vector<double> jointTargets();
  std::vector<double> splinePoints();
  std::vector<double> twist();
  std::vector<double> velocityIncrements();
  std::vector<double> readFailure();
  // Replaces one or two values by codes of huge or non-finite values (meetingValue).
  void withSpecialValues(std::vector<double>& values);

  // Arrival order: races between requests, drawn from a stream of their own so that the other
  // events of a seed stay as they were.
  void addArrivalRaces(int cycles, std::vector<MeetingEvent>* events);

  // Creeping motors, partly enabled starts, tool devices and requests run newest first, from a
  // stream of their own for the same reason.
  void addLaterKinds(int cycles, std::vector<MeetingEvent>* events);

  std::mt19937 random_;
  std::mt19937 arrival_random_;
  std::mt19937 later_random_;
  std::mt19937 tool_random_;  // tool-device faults
  int believed_mode_ = 0;
};
