#include "ros2_transport/topic_reader.hpp"

#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/rtps/common/InstanceHandle.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include <fastdds/dds/core/LoanableSequence.hpp>

#include "arrival_stamps.hpp"
#include "dds_qos.hpp"
#include "guid_conversion.hpp"
#include "reader_listener.hpp"
#include "ros2_transport/malformed_message.hpp"
#include "ros2_transport/participant.hpp"
#include "sample_queue.hpp"
#include "serialized_topic_type.hpp"

namespace ros2_transport {

namespace fdds = eprosima::fastdds::dds;

namespace {

int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Takes the oldest sample that carries a message, skipping lifecycle notifications; false when
// none is left.
bool take_next_message(fdds::DataReader& reader, SerializedSample& sample, SampleMeta& meta) {
  fdds::SampleInfo info;
  while (reader.take_next_sample(&sample, &info) == ReturnCode_t::RETCODE_OK) {
    if (info.valid_data) {
      meta.identity = to_identity(info.sample_identity);
      meta.related = to_identity(info.related_sample_identity);
      meta.source_timestamp_ns = info.source_timestamp.to_ns();
      return true;
    }
  }
  return false;
}

// Takes the oldest sample that carries a message, read or not (a keep-all reader's listener has
// read them all to stamp them); false when none is left.
bool take_oldest_message(fdds::DataReader& reader, SerializedSample& sample, SampleMeta& meta) {
  for (;;) {
    fdds::LoanableSequence<SerializedSample> loaned;
    fdds::SampleInfoSeq infos;
    if (reader.take(loaned, infos, 1, fdds::ANY_SAMPLE_STATE, fdds::ANY_VIEW_STATE,
                    fdds::ANY_INSTANCE_STATE) != ReturnCode_t::RETCODE_OK) {
      return false;
    }
    const bool none = infos.length() == 0;
    const bool valid = !none && infos[0].valid_data;
    if (valid) {
      sample.bytes = loaned[0].bytes;
      meta.identity = to_identity(infos[0].sample_identity);
      meta.related = to_identity(infos[0].related_sample_identity);
      meta.source_timestamp_ns = infos[0].source_timestamp.to_ns();
    }
    reader.return_loan(loaned, infos);
    if (valid || none) {
      return valid;
    }
  }
}

}  // namespace

TopicReader::TopicReader(std::shared_ptr<Participant> participant, const std::string& dds_topic,
                         std::shared_ptr<const MessageCodec> codec, const TopicQos& qos,
                         OnData on_data, OnWriterMatch on_writer_match)
    : participant_(std::move(participant)),
      topic_name_(dds_topic),
      codec_(std::move(codec)),
      on_data_(std::move(on_data)),
      on_writer_match_(std::move(on_writer_match)),
      listener_(std::make_unique<ReaderListener>(
          [this](fdds::DataReader* reader) { on_data_available(reader); },
          [this](const fdds::SubscriptionMatchedStatus& status) { on_subscription_matched(status); })) {
  fdds::Subscriber* subscriber = participant_->dds_subscriber();
  const fdds::DataReaderQos reader_qos = make_reader_qos(subscriber->get_default_datareader_qos(), qos);
  // Decided on the history the reader gets, which a system-default policy leaves to the middleware.
  if (reader_qos.history().kind == fdds::KEEP_LAST_HISTORY_QOS) {
    queue_ = std::make_unique<SampleQueue>(static_cast<size_t>(reader_qos.history().depth));
  } else {
    arrivals_ = std::make_unique<ArrivalStamps>();
  }
  fdds::Topic* topic = participant_->acquire_topic(topic_name_, *codec_);
  fdds::StatusMask mask = fdds::StatusMask::data_available();
  if (on_writer_match_) {
    mask << fdds::StatusMask::subscription_matched();
  }
  reader_ = subscriber->create_datareader(topic, reader_qos, listener_.get(), mask);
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

void TopicReader::on_data_available(fdds::DataReader* reader) {
  if (queue_) {
    move_samples_to_queue(reader);
  } else {
    stamp_new_samples(reader);
  }
  if (on_data_) {
    on_data_();
  }
}

void TopicReader::on_subscription_matched(const fdds::SubscriptionMatchedStatus& status) {
  if (!on_writer_match_ || status.current_count_change == 0) {
    return;
  }
  const Guid writer = to_guid(eprosima::fastrtps::rtps::iHandle2GUID(status.last_publication_handle));
  on_writer_match_(writer, status.current_count_change > 0);
}

// Runs in the listener, with the DDS reader's lock held by the middleware: the queue's lock is
// only ever taken inside it, never around a call into the reader.
void TopicReader::move_samples_to_queue(fdds::DataReader* reader) {
  for (;;) {
    SerializedSample sample = queue_->spare();
    SampleMeta meta;
    if (!take_next_message(*reader, sample, meta)) {
      queue_->recycle(std::move(sample));
      return;
    }
    meta.reception_ns = steady_now_ns();  // handed over now
    queue_->push(std::move(sample), meta);
  }
}

// Samples stay in a keep-all reader's history until taken: each is stamped now, when it is
// handed over, so that a late take does not move its arrival (the middleware's own stamp is on
// the system clock, which may be stepped meanwhile). Reading marks them read; takes take any.
void TopicReader::stamp_new_samples(fdds::DataReader* reader) {
  const int64_t now = steady_now_ns();
  for (;;) {
    fdds::LoanableSequence<SerializedSample> loaned;
    fdds::SampleInfoSeq infos;
    if (reader->read(loaned, infos, fdds::LENGTH_UNLIMITED, fdds::NOT_READ_SAMPLE_STATE,
                     fdds::ANY_VIEW_STATE, fdds::ANY_INSTANCE_STATE) != ReturnCode_t::RETCODE_OK) {
      return;
    }
    const bool none = infos.length() == 0;
    for (fdds::LoanableCollection::size_type i = 0; i < infos.length(); ++i) {
      if (infos[i].valid_data) {
        arrivals_->record(to_identity(infos[i].sample_identity), now);
      }
    }
    reader->return_loan(loaned, infos);
    if (none) {
      return;
    }
  }
}

TakeResult TopicReader::take(void* message, SampleMeta* meta, std::string* error) {
  return queue_ ? take_from_queue(message, meta, error) : take_from_reader(message, meta, error);
}

TakeResult TopicReader::take_from_queue(void* message, SampleMeta* meta, std::string* error) {
  SampleQueue::Entry entry;
  if (!queue_->pop(entry)) {
    return TakeResult::NoData;
  }
  if (meta != nullptr) {
    *meta = entry.meta;
  }
  const TakeResult result = decode(entry.sample.bytes.data(), entry.sample.bytes.size(), message, error);
  queue_->recycle(std::move(entry.sample));
  return result;
}

TakeResult TopicReader::take_from_reader(void* message, SampleMeta* meta, std::string* error) {
  SerializedSample sample;
  SampleMeta taken;
  if (!take_oldest_message(*reader_, sample, taken)) {
    return TakeResult::NoData;
  }
  if (!arrivals_->take(taken.identity, taken.reception_ns)) {
    taken.reception_ns = steady_now_ns();  // taken before its listener ran: it arrived just now
  }
  if (meta != nullptr) {
    *meta = taken;
  }
  return decode(sample.bytes.data(), sample.bytes.size(), message, error);
}

TakeResult TopicReader::decode(const uint8_t* data, size_t size, void* message,
                               std::string* error) const {
  try {
    codec_->decode(data, size, message);
    return TakeResult::Taken;
  } catch (const MalformedMessage& e) {
    if (error != nullptr) {
      *error = e.what();
    }
    return TakeResult::Malformed;
  }
}

bool TopicReader::has_data() const {
  if (queue_) {
    return !queue_->empty();
  }
  fdds::SampleInfo info;
  return reader_->get_first_untaken_info(&info) == ReturnCode_t::RETCODE_OK;
}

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
