#pragma once

#include <memory>
#include <system_error>
#include <thread>
#include <vector>

// Lets go of every owner at the same time, each in a thread of its own, and returns once all
// have let go. A device whose close waits (a bus sending what is queued to a stalled adapter,
// within its own bound) waits beside the others, so closing them all takes as long as the
// slowest close instead of the sum. An object still shared elsewhere only loses this owner.
inline void releaseTogether(std::vector<std::shared_ptr<void>> owners) {
  std::vector<std::thread> closers;
  closers.reserve(owners.size());
  for (auto& owner : owners) {
    if (!owner) continue;
    try {
      closers.emplace_back([last = std::move(owner)]() mutable { last.reset(); });
    } catch (const std::system_error&) {
      owner.reset();  // no thread to spare: this one closes here (the lambda may have taken it)
    }
  }
  for (auto& closer : closers) closer.join();
}
