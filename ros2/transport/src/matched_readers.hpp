#pragma once

#include <fastdds/dds/publisher/DataWriterListener.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "ros2_transport/sample_identity.hpp"

namespace ros2_transport {

// The readers a writer is matched with, by GUID, as the middleware reports them. A service
// writes a reply only once the client's reply reader is among them: a reply written before the
// reader is discovered is never delivered to it.
class MatchedReaders : public eprosima::fastdds::dds::DataWriterListener {
 public:
  void on_publication_matched(eprosima::fastdds::dds::DataWriter* writer,
                              const eprosima::fastdds::dds::PublicationMatchedStatus& status) override;

  // True once `reader` is matched; false when it is not within `timeout`.
  bool wait_for(const Guid& reader, std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<Guid> readers_;
};

}  // namespace ros2_transport
