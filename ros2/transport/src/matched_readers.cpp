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
    } else {
      return;
    }
  }
  changed_.notify_all();
}

bool MatchedReaders::wait_for(const Guid& reader, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return readers_.count(reader) > 0; });
}

}  // namespace ros2_transport
