/*
 * Stores arrival stamps and returns each one once, with every access under one mutex so the
 * listener can record while another thread takes.
 */
#include "arrival_stamps.hpp"

#include <algorithm>

namespace ros2_transport {

void ArrivalStamps::record(const SampleIdentity& sample, int64_t steady_ns) {
  std::lock_guard<std::mutex> lock(mutex_);
  stamps_.push_back(Stamp{sample, steady_ns});
}

bool ArrivalStamps::take(const SampleIdentity& sample, int64_t& steady_ns) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The search runs from the front, so if one sample was recorded twice, the older stamp is
  // returned first.
  auto found = std::find_if(stamps_.begin(), stamps_.end(),
                            [&sample](const Stamp& stamp) { return stamp.sample == sample; });
  if (found == stamps_.end()) {
    return false;
  }
  steady_ns = found->steady_ns;
  stamps_.erase(found);
  return true;
}

}  // namespace ros2_transport
