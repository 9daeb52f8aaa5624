#include "ros2_transport/topic_writer.hpp"

#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/rtps/common/WriteParams.h>

#include <stdexcept>
#include <thread>

#include "dds_qos.hpp"
#include "guid_conversion.hpp"
#include "matched_readers.hpp"
#include "ros2_transport/participant.hpp"
#include "serialized_topic_type.hpp"

namespace ros2_transport {

namespace fdds = eprosima::fastdds::dds;

namespace {

// The encode buffer of the publishing thread: its capacity stays, so publishing allocates
// nothing once the largest message has been sent. Fast DDS copies it into its payload before
// write returns, and nothing that write calls publishes on the same thread.
// A write can still come after the thread's buffer is gone (a node kept in a static announces
// its removal at exit, after the main thread's thread-locals): it then gets a buffer of its own.
thread_local bool thread_buffer_gone = false;  // trivially destructible: readable to the end

struct ThreadEncodeBuffer {
  SerializedSample sample;
  ~ThreadEncodeBuffer() { thread_buffer_gone = true; }
};

template <class Use>
bool with_encode_buffer(Use&& use) {
  if (thread_buffer_gone) {
    SerializedSample own;
    return use(own);
  }
  thread_local ThreadEncodeBuffer buffer;
  return use(buffer.sample);
}

}  // namespace

TopicWriter::TopicWriter(std::shared_ptr<Participant> participant, const std::string& dds_topic,
                         std::shared_ptr<const MessageCodec> codec, const TopicQos& qos,
                         OnReaderMatched on_reader_matched)
    : participant_(std::move(participant)),
      topic_name_(dds_topic),
      codec_(std::move(codec)),
      matched_(std::make_unique<MatchedReaders>(std::move(on_reader_matched))) {
  fdds::Topic* topic = participant_->acquire_topic(topic_name_, *codec_);
  fdds::Publisher* publisher = participant_->dds_publisher();
  writer_ = publisher->create_datawriter(
      topic, make_writer_qos(publisher->get_default_datawriter_qos(), qos), matched_.get(),
      fdds::StatusMask::publication_matched());
  if (writer_ == nullptr) {
    participant_->release_topic(topic_name_);
    throw std::runtime_error("could not create a writer on '" + topic_name_ + "'");
  }
}

TopicWriter::~TopicWriter() {
  // The writer goes before the listener it calls.
  writer_->set_listener(nullptr);
  participant_->dds_publisher()->delete_datawriter(writer_);
  participant_->release_topic(topic_name_);
}

bool TopicWriter::write(const void* message) {
  return with_encode_buffer([&](SerializedSample& sample) {
    encode(message, sample.bytes);
    return writer_->write(&sample);
  });
}

void TopicWriter::encode(const void* message, std::vector<uint8_t>& bytes) {
  size_t hint = encode_start_size();
  codec_->encode(message, bytes, hint);
  while (bytes.size() > hint && !encode_size_hint_.compare_exchange_weak(hint, bytes.size())) {
  }
}

bool TopicWriter::write_payload(const std::vector<uint8_t>& payload) {
  return with_encode_buffer([&](SerializedSample& sample) {
    sample.bytes = payload;
    return writer_->write(&sample);
  });
}

bool TopicWriter::write_payload(const std::vector<uint8_t>& payload, const SampleIdentity& related) {
  return with_encode_buffer([&](SerializedSample& sample) {
    sample.bytes = payload;
    eprosima::fastrtps::rtps::WriteParams params;
    params.related_sample_identity(to_dds_identity(related));
    return writer_->write(&sample, params);
  });
}

bool TopicWriter::write(const void* message, const SampleIdentity& related,
                        SampleIdentity* written) {
  return with_encode_buffer([&](SerializedSample& sample) {
    encode(message, sample.bytes);
    eprosima::fastrtps::rtps::WriteParams params;
    params.related_sample_identity(to_dds_identity(related));
    if (!writer_->write(&sample, params)) {
      return false;
    }
    if (written != nullptr) {
      *written = to_identity(params.sample_identity());
    }
    return true;
  });
}

Guid TopicWriter::guid() const { return to_guid(writer_->guid()); }

int TopicWriter::matched_readers() const {
  fdds::PublicationMatchedStatus status;
  writer_->get_publication_matched_status(status);
  return status.current_count;
}

bool TopicWriter::wait_for_readers(int count, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (matched_readers() < count) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool TopicWriter::wait_for_acknowledgments(std::chrono::milliseconds timeout) const {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
  const eprosima::fastrtps::Duration_t max_wait(static_cast<int32_t>(ns / 1000000000),
                                                static_cast<uint32_t>(ns % 1000000000));
  return writer_->wait_for_acknowledgments(max_wait) == ReturnCode_t::RETCODE_OK;
}

bool TopicWriter::is_matched_with(const Guid& reader) const { return matched_->contains(reader); }

}  // namespace ros2_transport
