#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "can_frame.h"

// The frames a DaMiao bus's writer sends next, in order. Its bound holds by construction: each
// motor has at most one target, one set-zero and one frame of each held kind waiting (a newer
// one replaces it
// and goes to the back, behind everything asked before it), and at most kMaxOneOff other frames
// wait, in order. Frames handed to the writer stay here, marked in flight, until the send ends:
// a failed send only clears the mark, so nothing is ever put back past the bound, and a frame a
// newer one replaced or an outage dropped meanwhile goes. Not locked: the bus calls it under its
// own lock.
class DamiaoSendQueue {
 public:
  enum class Kind { kOneOff, kTarget, kMode, kEnableState, kZero };
  static constexpr size_t kMaxOneOff = 64;

  struct Entry {
    int slot;
    Kind kind;
    CanFrame frame;
    bool in_flight;
    bool dropped = false;  // in flight when its motor's targets were dropped: never sent again
  };

  // False when it is a one-off frame and kMaxOneOff of them are queued already.
  bool push(int slot, Kind kind, const CanFrame& frame);
  // Puts held frames (mode, enable state) ahead of everything, replacing waiting ones of their
  // kind for their motor: `entries` keep their order.
  void pushFront(const std::vector<Entry>& entries);
  // Marks every waiting frame in flight and appends it to `batch`, in order; but a target or a
  // set-zero of a motor whose bit is set in `held_slots` waits, and so does everything queued
  // for that motor behind it, so that a motor's frames keep their order.
  void takeWaiting(std::vector<Entry>* batch, uint32_t held_slots = 0);
  // Ends the send of the frames in flight: the first `sent` of them (in order) go; the others
  // wait again.
  void finishInFlight(size_t sent);
  // Drops the motor's frames of `kind` (of every motor for slot -1): waiting ones at once, one
  // in flight when its send ends, whatever the send's outcome.
  void drop(int slot, Kind kind);
  // Removes the motor's waiting frame of `kind` (a keyed kind).
  void dropWaiting(int slot, Kind kind) { removeWaiting(slot, kind); }

  size_t countFor(int slot) const;
  size_t size() const { return entries_.size(); }
  bool hasWaiting() const;

 private:
  static bool keyed(Kind kind) { return kind != Kind::kOneOff; }
  static bool sameKey(const Entry& a, int slot, Kind kind) {
    return a.slot == slot && a.kind == kind;
  }
  void removeWaiting(int slot, Kind kind);
  bool replacedByWaiting(const Entry& entry) const;

  std::vector<Entry> entries_;
};
