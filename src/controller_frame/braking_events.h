#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A request that changes the braking state: handed over by a command-node thread, taken by the
// control loop, which alone sets and clears the braking flags.
struct BrakingEvent {
  enum class Kind {
    kStop,           // a stop request
    kEmergencyOn,    // the emergency stop was pressed
    kEmergencyOff,   // the emergency stop was released
    kReset,          // clear the stop flags of the stops that arrived up to arrival_ns
    kStopMoveEnded,  // a work-mode change gave up: its stop no longer refuses later stops
  };
  Kind kind = Kind::kStop;
  std::int64_t arrival_ns = 0;  // arrival_clock.h
};

// The events handed over and not yet taken, in arrival order. Not thread-safe: the interpolator
// guards it with its stop lock, together with the flags the events change.
class BrakingEventList {
 public:
  // More than ever come within one cycle; a list that is full still takes events (allocating).
  static constexpr std::size_t kReserved = 64;

  BrakingEventList();

  // Adds an event; returns its number (1, 2, ...).
  std::uint64_t push(BrakingEvent::Kind kind, std::int64_t arrival_ns);
  // Moves every pending event into out (cleared first), earliest arrival first; events that
  // arrived together keep the order they were handed over in.
  void takeAll(std::vector<BrakingEvent>& out);
  const std::vector<BrakingEvent>& pending() const { return pending_; }
  // The number of the last event handed over, and of the last one taken.
  std::uint64_t pushedCount() const { return pushed_; }
  std::uint64_t takenCount() const { return taken_; }

 private:
  std::vector<BrakingEvent> pending_;
  std::uint64_t pushed_ = 0;
  std::uint64_t taken_ = 0;
};
