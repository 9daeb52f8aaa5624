#include "ros2_transport/topic_reader.hpp"

#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>

#include <stdexcept>
#include <thread>

#include "dds_qos.hpp"
#include "guid_conversion.hpp"
#include "reader_listener.hpp"
#include "ros2_transport/malformed_message.hpp"
#include "ros2_transport/participant.hpp"
#include "serialized_topic_type.hpp"

namespace ros2_transport {

namespace fdds = eprosima::fastdds::dds;

TopicReader::TopicReader(std::shared_ptr<Participant> participant, const std::string& dds_topic,
                         std::shared_ptr<const MessageCodec> codec, const TopicQos& qos,
                         std::function<void()> on_data)
    : participant_(std::move(participant)),
      topic_name_(dds_topic),
      codec_(std::move(codec)),
      listener_(std::make_unique<ReaderListener>(std::move(on_data))) {
  fdds::Topic* topic = participant_->acquire_topic(topic_name_, *codec_);
  fdds::Subscriber* subscriber = participant_->dds_subscriber();
  reader_ = subscriber->create_datareader(
      topic, make_reader_qos(subscriber->get_default_datareader_qos(), qos), listener_.get(),
      fdds::StatusMask::data_available());
  if (reader_ == nullptr) {
    participant_->release_topic(topic_name_);
    throw std::runtime_error("could not create a reader on '" + topic_name_ + "'");
  }
}

TopicReader::~TopicReader() {
  // The reader goes before the listener it calls.
  reader_->set_listener(nullptr);
  participant_->dds_subscriber()->delete_datareader(reader_);
  participant_->release_topic(topic_name_);
}

TakeResult TopicReader::take(void* message, SampleMeta* meta, std::string* error) {
  SerializedSample sample;
  fdds::SampleInfo info;
  while (reader_->take_next_sample(&sample, &info) == ReturnCode_t::RETCODE_OK) {
    if (!info.valid_data) {
      continue;  // lifecycle notifications carry no message
    }
    if (meta != nullptr) {
      meta->identity = to_identity(info.sample_identity);
      meta->related = to_identity(info.related_sample_identity);
      meta->source_timestamp_ns = info.source_timestamp.to_ns();
    }
    try {
      codec_->decode(sample.bytes.data(), sample.bytes.size(), message);
      return TakeResult::Taken;
    } catch (const MalformedMessage& e) {
      if (error != nullptr) {
        *error = e.what();
      }
      return TakeResult::Malformed;
    }
  }
  return TakeResult::NoData;
}

bool TopicReader::has_data() const { return reader_->get_unread_count() > 0; }

Guid TopicReader::guid() const { return to_guid(reader_->guid()); }

int TopicReader::matched_writers() const {
  fdds::SubscriptionMatchedStatus status;
  reader_->get_subscription_matched_status(status);
  return status.current_count;
}

bool TopicReader::wait_for_writers(int count, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (matched_writers() < count) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace ros2_transport
