#include "ros2_transport/reply_writer.hpp"

#include <vector>

#include "held_replies.hpp"
#include "ros2_transport/topic_writer.hpp"

namespace ros2_transport {

namespace {

// RTPS entity kinds of readers have this bit set, those of writers do not: a client names its
// reply reader; a client that names nothing is answered through its request writer's GUID.
bool is_reader(const Guid& guid) { return (guid[15] & 0x04) != 0; }

void report(const ReplyWriter::OnDropped& on_dropped, const std::vector<HeldReply>& replies,
            ReplyWriter::Drop why) {
  if (!on_dropped) {
    return;
  }
  for (const auto& reply : replies) {
    on_dropped(reply.related, why);
  }
}

}  // namespace

ReplyWriter::ReplyWriter(std::shared_ptr<Participant> participant, const std::string& dds_topic,
                         std::shared_ptr<const MessageCodec> codec, const TopicQos& qos,
                         OnDropped on_dropped)
    : on_dropped_(std::move(on_dropped)),
      held_(std::make_unique<HeldReplies>()),
      writer_(std::make_unique<TopicWriter>(std::move(participant), dds_topic, std::move(codec), qos,
                                            [this](const Guid& reader) { reader_matched(reader); })) {}

// A reply sent just before the service goes (a process that stops answers the calls under
// way) still reaches its client: held replies get their time, and what was written gets
// kHoldTime to be acknowledged before the writer is deleted.
ReplyWriter::~ReplyWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (keeper_.joinable()) {
    keeper_.join();
  }
  writer_->wait_for_acknowledgments(kHoldTime);
  writer_.reset();
}

void ReplyWriter::request_taken(const Guid& client, const Guid& reply_to) {
  if (!is_reader(reply_to)) {
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  held_->note_request(client, reply_to);
}

void ReplyWriter::client_matched(const Guid& client) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_->client_matched(client);
}

void ReplyWriter::client_left(const Guid& client) {
  std::vector<HeldReply> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped = held_->client_left(client);
  }
  report(on_dropped_, dropped, Drop::ClientGone);
}

ReplyWriter::Sent ReplyWriter::write(const void* reply, const SampleIdentity& related) {
  if (!is_reader(related.writer) || writes_now(related.writer)) {
    return writer_->write(reply, related, nullptr) ? Sent::Written : Sent::Refused;
  }
  return hold(reply, related);
}

// A matched reader gets the reply at once, unless earlier replies to it are still held: those
// go first, through the keeper.
bool ReplyWriter::writes_now(const Guid& reader) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writer_->is_matched_with(reader) && !held_->holds_for(reader);
}

ReplyWriter::Sent ReplyWriter::hold(const void* reply, const SampleIdentity& related) {
  HeldReply held;
  held.related = related;
  writer_->encode(reply, held.payload);
  std::vector<HeldReply> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto client = held_->client_of(related.writer);
    if (!client) {
      return Sent::ClientGone;
    }
    held.client = *client;
    held.expires = HeldReplies::Clock::now() + kHoldTime;
    dropped = held_->hold(std::move(held));
    if (!keeper_.joinable()) {
      keeper_ = std::thread([this] { keep(); });
    }
    wake_wanted_ = true;
  }
  wake_.notify_one();
  report(on_dropped_, dropped, Drop::TimedOut);
  return Sent::Held;
}

// On the middleware's discovery thread: only hands over to the keeper.
void ReplyWriter::reader_matched(const Guid& reader) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!held_->holds_for(reader)) {
      return;
    }
    wake_wanted_ = true;
  }
  wake_.notify_one();
}

// The keeper: writes held replies whose readers have matched and drops those whose time is up.
// The reader set is looked at again on every round, so a match reported while a reply was being
// held is not missed. Once the writer is stopping it ends when nothing is held any more.
void ReplyWriter::keep() {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto done = [this] { return stopping_ && held_->empty(); };
  while (!done()) {
    auto ready = held_->take_matched([this](const Guid& reader) { return writer_->is_matched_with(reader); });
    auto expired = held_->take_expired(HeldReplies::Clock::now());
    if (ready.empty() && expired.empty()) {
      wake_wanted_ = false;
      const auto woken = [&] { return wake_wanted_ || done(); };
      if (const auto next = held_->next_expiry()) {
        wake_.wait_until(lock, *next, woken);
      } else {
        wake_.wait(lock, woken);
      }
      continue;
    }
    lock.unlock();
    std::vector<HeldReply> refused;
    for (auto& reply : ready) {
      if (!writer_->write_payload(reply.payload, reply.related)) {
        refused.push_back(std::move(reply));
      }
    }
    report(on_dropped_, refused, Drop::Refused);
    report(on_dropped_, expired, Drop::TimedOut);
    lock.lock();
  }
}

Guid ReplyWriter::guid() const { return writer_->guid(); }

int ReplyWriter::matched_readers() const { return writer_->matched_readers(); }

}  // namespace ros2_transport
