/*
 * Builds a reproducible random schedule of meeting events for one command-node run. draw places
 * the main events, with drawKind choosing each kind from a weighted table that favours the work
 * mode the last drawn mode change asked for, and drawArgs filling in that kind's arguments.
 * addArrivalRaces and addLaterKinds then insert further kinds drawn from streams of their own,
 * keeping the list in cycle order. Fractional argument values are rounded to thousandths, so a
 * printed list replays the same numbers.
 */
#include "meeting_generator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <utility>

#include "robot.h"

namespace {

// Length of every target, twist and velocity vector, and the range of every drawn axis index, 0 to
// 5.
constexpr int kAxes = 6;

// One kind drawKind can choose, with its base weight.
struct Weighted {
  MeetingKind kind;
  double weight;
  int favoured_in_mode;  // -1: no mode favours it
};

// Only these kinds come from drawKind; kRecoverBeforeStop and the kinds of addLaterKinds are
// inserted by other methods. The unfavoured weights sum to 113.
constexpr Weighted kWeights[] = {
    {MeetingKind::kMovj, 10, NORMALMODE},
    {MeetingKind::kMovjService, 6, NORMALMODE},
    {MeetingKind::kTrajectoryGoal, 5, NORMALMODE},
    {MeetingKind::kSpline, 5, NORMALMODE},
    {MeetingKind::kJoystick, 8, TELEOPERATORJOYSTICKMODE},
    {MeetingKind::kTeleopSpace, 3, TELEOPERATORJOYSTICKMODE},
    {MeetingKind::kVelocity, 8, VELOCITYMODE},
    {MeetingKind::kWorkMode, 7, -1},
    {MeetingKind::kSetHome, 2, -1},
    {MeetingKind::kServe, 4, -1},
    {MeetingKind::kStop, 6, -1},
    {MeetingKind::kEmergencyStop, 4, -1},
    {MeetingKind::kRecover, 9, -1},
    {MeetingKind::kReadFailure, 5, -1},
    {MeetingKind::kSendFailure, 4, -1},
    {MeetingKind::kSendOutage, 2, -1},
    {MeetingKind::kMotorOff, 2, -1},
    {MeetingKind::kSimulatorLink, 3, -1},

    {MeetingKind::kJointDirect, 5, -1},
    {MeetingKind::kHugeVelocity, 2, VELOCITYMODE},
    {MeetingKind::kHugeJoystick, 2, TELEOPERATORJOYSTICKMODE},
    {MeetingKind::kHugeMovj, 2, NORMALMODE},

    // ---- homing ----
    {MeetingKind::kJointSethome, 2, NORMALMODE},
    {MeetingKind::kSlowHoming, 2, -1},

    // The simulator link with velocity mode.
    {MeetingKind::kSimulatorBehaviour, 3, -1},
    {MeetingKind::kSimulatorVelocity, 2, VELOCITYMODE},
};
constexpr std::size_t kKinds = std::size(kWeights);

// For example, with VELOCITYMODE believed, kVelocity weighs 32, and kHugeVelocity and
// kSimulatorVelocity weigh 8 each. The total becomes 149, so kVelocity's share rises from 8/113
// (about 7%) to 32/149 (about 21%).
constexpr double kFavouredFactor = 4.0;

}  // namespace

// Each of the four engines gets the seed XORed with a different fixed constant, so their sequences
// differ while all of them still follow from the one seed.
MeetingGenerator::MeetingGenerator(std::uint32_t seed)
    : random_(seed), arrival_random_(seed ^ 0x9e3779b9u), later_random_(seed ^ 0x85ebca6bu),
      tool_random_(seed ^ 0xc2b2ae35u) {}

// Example: 0.12345 becomes round(123.45) / 1000 = 0.123.
double MeetingGenerator::rounded(double value) { return std::round(value * 1000.0) / 1000.0; }

// Draws from [low, high) on random_, unrounded; callers round where the value becomes an argument.
double MeetingGenerator::uniform(double low, double high) {
  return std::uniform_real_distribution<double>(low, high)(random_);
}

int MeetingGenerator::uniformInt(int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(random_);
}

// Because the draw is below 1, p = 1 is always true and p = 0 never is.
bool MeetingGenerator::chance(double p) { return uniform(0.0, 1.0) < p; }

// The loop ends at the first cycle that reaches `cycles`, so main events lie in [1, cycles). Races
// and later kinds are inserted afterwards, and each insertion keeps the list sorted.
std::vector<MeetingEvent> MeetingGenerator::draw(int cycles) {
  std::vector<MeetingEvent> events;
  int cycle = uniformInt(1, 40);
  while (cycle < cycles) {
    MeetingEvent event;
    event.cycle = cycle;
    event.kind = drawKind();
    event.args = drawArgs(event.kind);
    events.push_back(std::move(event));
    // Some events come together; most are spread over tens of cycles.
    cycle += chance(0.1) ? 0 : uniformInt(1, 90);
  }
  addArrivalRaces(cycles, &events);
  addLaterKinds(cycles, &events);
  return events;
}

// The lambdas shadow the member helpers so every draw here uses later_random_ and leaves random_
// untouched; unlike the member, the local uniform rounds its result.
void MeetingGenerator::addLaterKinds(int cycles, std::vector<MeetingEvent>* events) {
  auto uniform = [this](double low, double high) {
    return rounded(std::uniform_real_distribution<double>(low, high)(later_random_));
  };
  auto uniformInt = [this](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(later_random_);
  };
  auto chance = [this](double p) {
    return std::uniform_real_distribution<double>(0.0, 1.0)(later_random_) < p;
  };
  std::vector<MeetingEvent> added;
  // In 15% of runs the start event is added at cycle 0. Every other event is at cycle 1 or later,
  // so it lands first in the list.
  if (chance(0.15)) {
    std::vector<double> args{static_cast<double>(chance(0.6) ? uniformInt(0, kAxes - 1) : -1)};
    for (int i = 0; i < kAxes; ++i) args.push_back(chance(0.5) ? uniform(-0.9, 0.9) : 0.0);
    added.push_back({0, MeetingKind::kPartlyEnabledStart, args});
  }
  const int count = uniformInt(0, 6);
  for (int k = 0; k < count; ++k) {
    MeetingEvent e;
    e.cycle = uniformInt(1, cycles - 1);
    // The pick selects one of six kinds: creep 30%, hand move 10%, joint enable 15%, IO 15%, tool
    // command 15% and newest-first 15%.
    const double pick = uniform(0.0, 1.0);
    if (pick < 0.3) {
      // Below the rest speed and above it, either way.
      const double speed = chance(0.5) ? 0.04 : 0.08;
      // The cycle drawn above is kept when the event is rebuilt. The creep runs for 100 to 1200
      // cycles in either direction.
      e = {e.cycle, MeetingKind::kCreep,
           {static_cast<double>(uniformInt(0, kAxes - 1)), chance(0.5) ? speed : -speed,
            static_cast<double>(uniformInt(100, 1200))}};
    } else if (pick < 0.4) {
      e = {e.cycle, MeetingKind::kHandMove,
           {static_cast<double>(uniformInt(0, kAxes - 1)), uniform(-0.9, 0.9),
            chance(0.3) ? 1.0 : 0.0}};
    } else if (pick < 0.55) {
      std::vector<double> args;
      // Five selectors, each on with 60% chance, followed by the enable flag, which is 1 with 80%
      // chance.
      for (int i = 0; i < 5; ++i) args.push_back(chance(0.6) ? 1.0 : 0.0);
      args.push_back(chance(0.8) ? 1.0 : 0.0);
      e = {e.cycle, MeetingKind::kJointEnable, args};
    } else if (pick < 0.7) {
      // The id ranges from -1 to 3, so -1 is a possible id.
      e = {e.cycle, MeetingKind::kCtrlIo,
           {static_cast<double>(uniformInt(-1, 3)), static_cast<double>(uniformInt(0, 1))}};
    } else if (pick < 0.85) {
      e = {e.cycle, MeetingKind::kCtrlTool,
           {static_cast<double>(uniformInt(-1, 3)), static_cast<double>(uniformInt(0, 1))}};
    } else {
      e = {e.cycle, MeetingKind::kRunNewestFirst, {static_cast<double>(uniformInt(1, 4))}};
    }
    added.push_back(e);
  }
  // Tool faults come from tool_random_: 0 to 2 of them, each with a fault type of 0 to 2 lasting 5
  // to 1200 cycles.
  const int faults = std::uniform_int_distribution<int>(0, 2)(tool_random_);
  for (int k = 0; k < faults; ++k) {
    const int cycle = std::uniform_int_distribution<int>(1, cycles - 1)(tool_random_);
    const int fault = std::uniform_int_distribution<int>(0, 2)(tool_random_);
    const int length = std::uniform_int_distribution<int>(5, 1200)(tool_random_);
    added.push_back({cycle, MeetingKind::kToolFault,
                     {static_cast<double>(fault), static_cast<double>(length)}});
  }
  for (const MeetingEvent& e : added) {
    // upper_bound places the new event after every event with the same cycle. An added event at
    // cycle 50 therefore follows the existing cycle-50 events, and added events sharing a cycle
    // keep their added order.
    const auto at = std::upper_bound(
        events->begin(), events->end(), e.cycle,
        [](int cycle, const MeetingEvent& other) { return cycle < other.cycle; });
    events->insert(at, e);
  }
}

// Up to two attempts are made, each kept half the time, giving 0, 1 or 2 races; a race carries no
// arguments.
void MeetingGenerator::addArrivalRaces(int cycles, std::vector<MeetingEvent>* events) {
  // Now and then a recover racing a stop, often while a blocking request holds the default
  // group, so that the recover's handler runs long after the stop's.
  const int races = std::uniform_int_distribution<int>(0, 2)(arrival_random_);
  for (int k = 0; k < races; ++k) {
    if (std::uniform_real_distribution<double>(0.0, 1.0)(arrival_random_) < 0.5) continue;
    MeetingEvent race;
    race.cycle = std::uniform_int_distribution<int>(1, cycles - 1)(arrival_random_);
    race.kind = MeetingKind::kRecoverBeforeStop;
    const auto at = std::upper_bound(
        events->begin(), events->end(), race.cycle,
        [](int cycle, const MeetingEvent& e) { return cycle < e.cycle; });
    events->insert(at, race);
  }
}

// Roulette selection: pick falls in [0, total) and walks down the weights. With weights 10, 6 and
// 5, a pick of 12.5 passes 10 (leaving 2.5) and lands in the second entry, which is 6.
MeetingKind MeetingGenerator::drawKind() {
  double total = 0.0;
  std::array<double, kKinds> weights{};
  for (std::size_t i = 0; i < kKinds; ++i) {
    weights[i] = kWeights[i].weight *
                 (kWeights[i].favoured_in_mode == believed_mode_ ? kFavouredFactor : 1.0);
    total += weights[i];
  }
  double pick = uniform(0.0, total);
  for (std::size_t i = 0; i < kKinds; ++i) {
    if (pick < weights[i]) return kWeights[i].kind;
    pick -= weights[i];
  }
  // Taken only if rounding leaves pick at or above the summed weights.
  return kWeights[kKinds - 1].kind;
}

// Besides returning the arguments, kWorkMode and kSimulatorVelocity change believed_mode_, which
// shifts every later drawKind.
std::vector<double> MeetingGenerator::drawArgs(MeetingKind kind) {
  switch (kind) {
    case MeetingKind::kMovj: {
      std::vector<double> args = jointTargets();
      args.push_back(rounded(uniform(0.2, 1.0)));
      args.push_back(rounded(uniform(0.2, 1.0)));
      // The block flag is 1 in 30% of kMovj events.
      args.push_back(chance(0.3) ? 1.0 : 0.0);
      return args;
    }
    case MeetingKind::kMovjService: {
      std::vector<double> args = jointTargets();
      args.push_back(rounded(uniform(0.2, 1.0)));
      args.push_back(rounded(uniform(0.2, 1.0)));
      return args;
    }
    case MeetingKind::kTrajectoryGoal:
    case MeetingKind::kSpline:
      return splinePoints();
    case MeetingKind::kJoystick: {
      std::vector<double> args = twist();
      args.push_back(uniformInt(1, 60));
      return args;
    }
    case MeetingKind::kTeleopSpace:
      return {chance(0.6) ? 1.0 : 0.0};
    case MeetingKind::kVelocity:
      return velocityIncrements();
    case MeetingKind::kWorkMode: {
      // The mode is normal 45%, velocity 25%, joystick 22% and learn 8% of the time.
      const double pick = uniform(0.0, 1.0);
      believed_mode_ = pick < 0.45   ? NORMALMODE
                       : pick < 0.7  ? VELOCITYMODE
                       : pick < 0.92 ? TELEOPERATORJOYSTICKMODE
                                     : LEARNMODE;
      return {static_cast<double>(believed_mode_)};
    }
    case MeetingKind::kServe:
      return {chance(0.75) ? 1.0 : 0.0};
    case MeetingKind::kEmergencyStop:
      return {chance(0.5) ? 1.0 : 0.0};
    case MeetingKind::kReadFailure:
      return readFailure();
    case MeetingKind::kSendFailure:
      return {static_cast<double>(uniformInt(0, kAxes - 1)), static_cast<double>(uniformInt(1, 4))};
    case MeetingKind::kSendOutage:
      return {static_cast<double>(uniformInt(0, kAxes - 1)),
              static_cast<double>(uniformInt(10, 300))};
    case MeetingKind::kMotorOff:
      return {static_cast<double>(uniformInt(0, kAxes - 1))};
    case MeetingKind::kSimulatorLink:
      return {chance(0.5) ? 1.0 : 0.0};
    case MeetingKind::kSetHome:
    case MeetingKind::kStop:
    case MeetingKind::kRecover:
    case MeetingKind::kRecoverBeforeStop:
      return {};

    case MeetingKind::kJointDirect: {
      std::vector<double> args = jointTargets();
      if (chance(0.1)) withSpecialValues(args);
      // The cycle count is appended after any codes are placed, so a count is never replaced.
      args.push_back(uniformInt(1, 60));
      return args;
    }
    case MeetingKind::kHugeVelocity: {
      std::vector<double> args = velocityIncrements();
      withSpecialValues(args);
      args.push_back(uniformInt(1, 3));
      return args;
    }
    case MeetingKind::kHugeJoystick: {
      std::vector<double> args = twist();
      withSpecialValues(args);
      args.push_back(uniformInt(1, 20));
      return args;
    }
    case MeetingKind::kHugeMovj: {
      std::vector<double> args = jointTargets();
      args.push_back(rounded(uniform(0.2, 1.0)));
      args.push_back(rounded(uniform(0.2, 1.0)));
      // Codes go in after the scales, so a scale may receive one; the service flag appended next
      // never does.
      withSpecialValues(args);
      args.push_back(chance(0.5) ? 1.0 : 0.0);
      return args;
    }
    // ---- homing ----
    case MeetingKind::kJointSethome: {
      std::vector<double> selectors(5);
      // Each selector is 1 with 40% chance, 2 with 6% (0.6 × 0.1) and 0 otherwise (54%).
      for (double& v : selectors) v = chance(0.4) ? 1.0 : chance(0.1) ? 2.0 : 0.0;
      return selectors;
    }
    case MeetingKind::kSlowHoming:  // now and then one that never shows in the run
      return {static_cast<double>(uniformInt(0, kAxes - 1)),
              static_cast<double>(chance(0.1) ? 1000000 : uniformInt(2, 40))};
    // The simulator link with velocity mode.
    case MeetingKind::kSimulatorBehaviour:
      // The behaviour is 0, 1 or 2, lasting 10 to 400 cycles.
      return {static_cast<double>(uniformInt(0, 2)), static_cast<double>(uniformInt(10, 400))};
    case MeetingKind::kSimulatorVelocity:
      believed_mode_ = VELOCITYMODE;
      return velocityIncrements();
    // The kinds reached here come only from addLaterKinds, which builds its own arguments.
    default:  // drawn by addLaterKinds
      break;
  }
  return {};
}

// Picks 1 or 2 indices, possibly the same one twice. Each chosen value becomes the largest double
// 30%, the lowest 30%, and +inf, -inf or NaN about 13.3% each (0.4 / 3). Callers pass at least six
// values.
void MeetingGenerator::withSpecialValues(std::vector<double>& values) {
  constexpr double kCodes[] = {kLargestCode, kLowestCode, kInfinityCode, kMinusInfinityCode,
                               kNaNCode};
  const int count = uniformInt(1, 2);
  for (int k = 0; k < count; ++k) {
    const auto at = static_cast<std::size_t>(uniformInt(0, static_cast<int>(values.size()) - 1));
    // Mostly the largest doubles: finite, so they reach the sums and clamps behind the checks.
    values[at] = chance(0.6) ? kCodes[uniformInt(0, 1)] : kCodes[uniformInt(2, 4)];
  }
}

// Six targets are drawn in [-1.5, 1.5).
std::vector<double> MeetingGenerator::jointTargets() {
  std::vector<double> targets(kAxes);
  for (double& q : targets) q = rounded(uniform(-1.5, 1.5));
  // Now and then a target the joint limits forbid.
  if (chance(0.15)) targets[static_cast<std::size_t>(uniformInt(0, kAxes - 1))] =
      chance(0.5) ? 3.3 : -3.3;
  return targets;
}

// Each point is six offsets followed by a time, so 4 points give 28 values. The first point is all
// zeros at time 0, and each later time is 0.8 to 1.4 later than the one before.
std::vector<double> MeetingGenerator::splinePoints() {
  // Offsets from where the arm is when the request comes; gentle enough that no knot needs more
  // than max_joint_acc between its neighbours.
  const int points = uniformInt(4, 6);
  std::vector<double> offset(kAxes, 0.0);
  std::vector<double> args;
  double time = 0.0;
  for (int k = 0; k < points; ++k) {
    if (k > 0) {
      for (double& o : offset) o = rounded(std::clamp(o + uniform(-0.15, 0.15), -1.0, 1.0));
      time = rounded(time + uniform(0.8, 1.4));
    }
    args.insert(args.end(), offset.begin(), offset.end());
    args.push_back(time);
  }
  return args;
}

// Each component is nonzero half the time. In 20% of twists, one component is then set to exactly
// ±1.
std::vector<double> MeetingGenerator::twist() {
  std::vector<double> v(kAxes, 0.0);
  for (double& c : v) {
    if (chance(0.5)) c = rounded(uniform(-1.0, 1.0));
  }
  if (chance(0.2)) v[static_cast<std::size_t>(uniformInt(0, kAxes - 1))] = chance(0.5) ? 1.0 : -1.0;
  return v;
}

// Each increment is nonzero half the time, in [-0.5, 0.5).
std::vector<double> MeetingGenerator::velocityIncrements() {
  std::vector<double> v(kAxes, 0.0);
  for (double& c : v) {
    if (chance(0.5)) c = rounded(uniform(-0.5, 0.5));
  }
  return v;
}

// The mask is a single motor 60% of the time (axis 3 gives 8), all six 25% (63), or any nonempty
// mask from 1 to 63 otherwise. The length is 1 to 3 cycles half the time, 4 to 30 cycles 35%, and
// 31 to 200 cycles 15%.
std::vector<double> MeetingGenerator::readFailure() {
  const double pick = uniform(0.0, 1.0);
  int mask = 0;
  if (pick < 0.6) {
    mask = 1 << uniformInt(0, kAxes - 1);
  } else if (pick < 0.85) {
    mask = (1 << kAxes) - 1;
  } else {
    mask = uniformInt(1, (1 << kAxes) - 1);
  }
  const double length = uniform(0.0, 1.0);
  const int cycles = length < 0.5 ? uniformInt(1, 3) : length < 0.85 ? uniformInt(4, 30)
                                                                     : uniformInt(31, 200);
  return {static_cast<double>(mask), static_cast<double>(cycles)};
}
