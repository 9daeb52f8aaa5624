#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ros2_transport/message_codec.hpp"
#include "ros2_transport/sample_identity.hpp"
#include "ros2_transport/topic_qos.hpp"

namespace eprosima::fastdds::dds {
class DataWriter;
}

namespace ros2_transport {

class MatchedReaders;
class Participant;

// A DDS writer of one message type on one DDS topic. write() is thread-safe.
class TopicWriter {
 public:
  // Runs on the middleware's discovery thread once a reader has matched; it must only hand
  // work over.
  using OnReaderMatched = std::function<void(const Guid& reader)>;

  TopicWriter(std::shared_ptr<Participant> participant, const std::string& dds_topic,
              std::shared_ptr<const MessageCodec> codec, const TopicQos& qos,
              OnReaderMatched on_reader_matched = nullptr);
  ~TopicWriter();
  TopicWriter(const TopicWriter&) = delete;
  TopicWriter& operator=(const TopicWriter&) = delete;

  // Encodes and sends one message; false when the middleware refused it.
  bool write(const void* message);
  // Sends with a related sample identity (a service reply names the request it answers, a
  // request names the reader that expects the reply); `written` receives the new sample's id.
  bool write(const void* message, const SampleIdentity& related, SampleIdentity* written);
  // Sends bytes as they are (encapsulation header included), for tools and tests that speak
  // CDR themselves.
  bool write_payload(const std::vector<uint8_t>& payload);
  // Sends bytes made by encode() with a related sample identity.
  bool write_payload(const std::vector<uint8_t>& payload, const SampleIdentity& related);
  // Encodes a message as write() sends it (encapsulation header included).
  void encode(const void* message, std::vector<uint8_t>& bytes);

  Guid guid() const;
  const std::string& topic_name() const { return topic_name_; }
  // Readers currently matched; tests and tools wait for it instead of sleeping.
  int matched_readers() const;
  bool wait_for_readers(int count, std::chrono::milliseconds timeout) const;
  // True once every matched reader has acknowledged every sample written so far.
  bool wait_for_acknowledgments(std::chrono::milliseconds timeout) const;
  // The reader with this GUID is matched with this writer now.
  bool is_matched_with(const Guid& reader) const;
  // Bytes the next encode zero-fills before it writes: the largest message this writer has
  // encoded so far, so one large message on another topic costs this one nothing.
  size_t encode_start_size() const { return encode_size_hint_.load(std::memory_order_relaxed); }

 private:
  std::shared_ptr<Participant> participant_;
  std::string topic_name_;
  std::shared_ptr<const MessageCodec> codec_;
  std::unique_ptr<MatchedReaders> matched_;
  eprosima::fastdds::dds::DataWriter* writer_ = nullptr;
  std::atomic<size_t> encode_size_hint_{CdrEncoder::kDefaultStartSize};
};

}  // namespace ros2_transport
