/*
 * Holds the frames waiting to go to the motors and marks the ones handed out as in flight until
 * the send reports how many left. A keyed kind keeps one waiting frame per key, so a newer push
 * replaces the older one. takeWaiting hands out a batch, then finishInFlight must be called with
 * the count sent.
 */
#include "damiao_send_queue.h"

#include <algorithm>

bool DamiaoSendQueue::push(int slot, Kind kind, const CanFrame& frame) {
  if (keyed(kind)) {
    removeWaiting(slot, kind);
  } else if (std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) {
               return e.kind == Kind::kOneOff;
             }) >= static_cast<long>(kMaxOneOff)) {
    // The cap counts one-offs both waiting and in flight, so a full queue refuses new ones.
    return false;
  }
  entries_.push_back({slot, kind, frame, false});
  return true;
}

void DamiaoSendQueue::pushFront(const std::vector<Entry>& entries) {
  // Waiting entries that share a key with the returned ones are removed, so the returned frames
  // stand in for them.
  for (const auto& e : entries) removeWaiting(e.slot, e.kind);
  std::vector<Entry> fresh;
  for (const auto& e : entries) fresh.push_back({e.slot, e.kind, e.frame, false});
  entries_.insert(entries_.begin(), fresh.begin(), fresh.end());
}

void DamiaoSendQueue::takeWaiting(std::vector<Entry>* batch, uint32_t held_slots) {
  uint32_t waiting_slots = 0;  // held motors whose first held frame has been met
  for (auto& e : entries_) {
    if (e.in_flight) continue;
    // The slot must be below 32 for this shift. For example, held slot 3 gives bit 8.
    const uint32_t bit = 1u << e.slot;
    if ((held_slots & bit) && (e.kind == Kind::kTarget || e.kind == Kind::kZero)) {
      waiting_slots |= bit;
    }
    // Once a held slot meets a target or zero frame, that frame and every later one for the slot
    // stay waiting, which keeps the slot's order.
    if (waiting_slots & bit) continue;
    e.in_flight = true;
    batch->push_back(e);
  }
}

void DamiaoSendQueue::finishInFlight(size_t sent) {
  std::vector<Entry> kept;
  kept.reserve(entries_.size());
  size_t in_flight = 0;
  for (const auto& e : entries_) {
    if (!e.in_flight) {
      kept.push_back(e);
    } else if (in_flight++ >= sent && !e.dropped && !replacedByWaiting(e)) {
      kept.push_back({e.slot, e.kind, e.frame, false});
    }
  }
  entries_.swap(kept);
}

void DamiaoSendQueue::drop(int slot, Kind kind) {
  auto target_of_slot = [slot, kind](const Entry& e) {
    return e.kind == kind && (slot < 0 || e.slot == slot);
  };
  // A negative slot matches every slot. In-flight matches are only flagged, so finishInFlight does
  // not requeue them.
  for (auto& e : entries_) {
    if (e.in_flight && target_of_slot(e)) e.dropped = true;
  }
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&](const Entry& e) { return !e.in_flight && target_of_slot(e); }),
                 entries_.end());
}

size_t DamiaoSendQueue::countFor(int slot) const {
  return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(),
                                           [slot](const Entry& e) { return e.slot == slot; }));
}

bool DamiaoSendQueue::hasWaiting() const {
  return std::any_of(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.in_flight; });
}

void DamiaoSendQueue::removeWaiting(int slot, Kind kind) {
  entries_.erase(
      std::remove_if(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return !e.in_flight && sameKey(e, slot, kind); }),
      entries_.end());
}

bool DamiaoSendQueue::replacedByWaiting(const Entry& entry) const {
  return keyed(entry.kind) && std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
           return !e.in_flight && sameKey(e, entry.slot, entry.kind);
         });
}
