#pragma once

#include <fastdds/dds/publisher/DataWriterListener.hpp>

#include <functional>
#include <mutex>
#include <set>

#include "ros2_transport/sample_identity.hpp"

namespace ros2_transport {

// The readers a writer is matched with, by GUID, as the middleware reports them. A reply is
// written only once the client's reply reader is among them: a reply written before the reader
// is discovered is never delivered to it.
class MatchedReaders : public eprosima::fastdds::dds::DataWriterListener {
 public:
  // Runs on the middleware's discovery thread after a reader has been added; it must only hand
  // work over.
  using OnMatched = std::function<void(const Guid& reader)>;

  explicit MatchedReaders(OnMatched on_matched = nullptr) : on_matched_(std::move(on_matched)) {}

  void on_publication_matched(eprosima::fastdds::dds::DataWriter* writer,
                              const eprosima::fastdds::dds::PublicationMatchedStatus& status) override;

  bool contains(const Guid& reader) const;

 private:
  const OnMatched on_matched_;
  mutable std::mutex mutex_;
  std::set<Guid> readers_;
};

}  // namespace ros2_transport
