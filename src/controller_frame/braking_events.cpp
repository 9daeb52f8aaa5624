/*
 * Collects braking events in push order and hands them out sorted by arrival_ns; push returns the
 * running count, which takeAll records in taken_.
 */
#include "braking_events.h"

#include <algorithm>

BrakingEventList::BrakingEventList() { pending_.reserve(kReserved); }

std::uint64_t BrakingEventList::push(BrakingEvent::Kind kind, std::int64_t arrival_ns) {
  BrakingEvent event;
  event.kind = kind;
  event.arrival_ns = arrival_ns;
  pending_.push_back(event);
  return ++pushed_;
}

void BrakingEventList::takeAll(std::vector<BrakingEvent>& out) {
  out.clear();
  out.swap(pending_);
  // The swapped-in buffer keeps its capacity; insertion sort allocates nothing.
  for (std::size_t i = 1; i < out.size(); ++i) {
    // Only a strictly earlier event is swapped forward, so equal arrival times keep their push
    // order.
    for (std::size_t j = i; j > 0 && out[j].arrival_ns < out[j - 1].arrival_ns; --j) {
      std::swap(out[j], out[j - 1]);
    }
  }
  taken_ = pushed_;
}
