/*
 * Tracks, under a mutex, which reader GUIDs a writer is matched with, from the middleware's
 * publication-matched reports, and calls the owner back for each reader added.
 */
#include "matched_readers.hpp"

#include <fastdds/rtps/common/InstanceHandle.h>

#include "guid_conversion.hpp"

namespace ros2_transport {

void MatchedReaders::on_publication_matched(
    eprosima::fastdds::dds::DataWriter*, const eprosima::fastdds::dds::PublicationMatchedStatus& status) {
  const Guid reader = to_guid(eprosima::fastrtps::rtps::iHandle2GUID(status.last_subscription_handle));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (status.current_count_change > 0) {
      readers_.insert(reader);
    } else if (status.current_count_change < 0) {
      readers_.erase(reader);
      return;
    } else {
      return;
    }
  }
  // Called after the lock is released, so the callback may call contains without deadlocking on
  // the non-recursive mutex.
  if (on_matched_) {
    on_matched_(reader);
  }
}

bool MatchedReaders::contains(const Guid& reader) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return readers_.count(reader) > 0;
}

}  // namespace ros2_transport
