#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "ros2_transport/message_codec.hpp"
#include "ros2_transport/sample_identity.hpp"
#include "ros2_transport/topic_qos.hpp"

namespace eprosima::fastdds::dds {
class DataReader;
struct SubscriptionMatchedStatus;
}

namespace ros2_transport {

class ArrivalStamps;
class Participant;
class ReaderListener;
class SampleQueue;

enum class TakeResult { Taken, NoData, Malformed };

// A DDS reader of one message type on one DDS topic; `on_data` is only a wake-up. A keep-last
// reader moves each sample out of the DDS history as it arrives, on the middleware's thread
// (keeping at most `depth`, the oldest dropped), so the thread that takes it never waits for
// the middleware's reader lock; a keep-all reader leaves them in the DDS history until taken.
// Either way a sample's reception time is when the listener was told of it (steady clock).
class TopicReader {
 public:
  // Run on middleware threads and must only hand work over.
  using OnData = std::function<void()>;
  // A writer matched (true) or left (false).
  using OnWriterMatch = std::function<void(const Guid& writer, bool matched)>;

  TopicReader(std::shared_ptr<Participant> participant, const std::string& dds_topic,
              std::shared_ptr<const MessageCodec> codec, const TopicQos& qos, OnData on_data,
              OnWriterMatch on_writer_match = nullptr);
  ~TopicReader();
  TopicReader(const TopicReader&) = delete;
  TopicReader& operator=(const TopicReader&) = delete;

  // Takes the oldest sample and decodes it into `message` (a constructed message, possibly one reused).
  // Malformed: the sample was taken and dropped; `error` says why.
  TakeResult take(void* message, SampleMeta* meta, std::string* error);
  bool has_data() const;

  Guid guid() const;
  const std::string& topic_name() const { return topic_name_; }
  int matched_writers() const;
  bool wait_for_writers(int count, std::chrono::milliseconds timeout) const;

 private:
  void on_data_available(eprosima::fastdds::dds::DataReader* reader);
  void on_subscription_matched(const eprosima::fastdds::dds::SubscriptionMatchedStatus& status);
  void move_samples_to_queue(eprosima::fastdds::dds::DataReader* reader);
  void stamp_new_samples(eprosima::fastdds::dds::DataReader* reader);
  TakeResult take_from_queue(void* message, SampleMeta* meta, std::string* error);
  TakeResult take_from_reader(void* message, SampleMeta* meta, std::string* error);
  TakeResult decode(const uint8_t* data, size_t size, void* message, std::string* error) const;

  std::shared_ptr<Participant> participant_;
  std::string topic_name_;
  std::shared_ptr<const MessageCodec> codec_;
  OnData on_data_;
  OnWriterMatch on_writer_match_;
  std::unique_ptr<SampleQueue> queue_;        // keep-last readers only
  std::unique_ptr<ArrivalStamps> arrivals_;  // keep-all readers only
  std::unique_ptr<ReaderListener> listener_;
  eprosima::fastdds::dds::DataReader* reader_ = nullptr;
};

}  // namespace ros2_transport
