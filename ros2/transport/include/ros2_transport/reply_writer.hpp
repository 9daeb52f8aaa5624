#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ros2_transport/message_codec.hpp"
#include "ros2_transport/sample_identity.hpp"
#include "ros2_transport/topic_qos.hpp"

namespace ros2_transport {

class HeldReplies;
class Participant;
class TopicWriter;

// The writer of a service's replies. A reply to a reader that is matched is written at once. A
// reply whose reader is not matched yet (a client announces its reply reader about when it
// sends its first request) is held and written by a thread of its own when that reader
// matches; it is dropped when the client's request writer leaves, or after kHoldTime. Nothing
// here waits for the network: a caller never blocks on a match. Only destruction waits, a
// bounded time: held replies go out or time out, and what was written gets kHoldTime to be
// acknowledged, so that the last replies of a process that stops reach their clients.
class ReplyWriter {
 public:
  static constexpr std::chrono::milliseconds kHoldTime{1000};

  enum class Sent { Written, Held, Refused, ClientGone };
  enum class Drop { ClientGone, TimedOut, Refused };
  // A reply given up after write() returned. Runs on the holding thread or a middleware thread,
  // never under this writer's lock; it must only log or hand work over.
  using OnDropped = std::function<void(const SampleIdentity& related, Drop why)>;

  ReplyWriter(std::shared_ptr<Participant> participant, const std::string& dds_topic,
              std::shared_ptr<const MessageCodec> codec, const TopicQos& qos, OnDropped on_dropped);
  ~ReplyWriter();
  ReplyWriter(const ReplyWriter&) = delete;
  ReplyWriter& operator=(const ReplyWriter&) = delete;

  // What the service's request reader learns: a request from `client` (its request writer)
  // names `reply_to` (its reply reader, or the writer itself) for the reply; a client's request
  // writer matched or left.
  void request_taken(const Guid& client, const Guid& reply_to);
  void client_matched(const Guid& client);
  void client_left(const Guid& client);

  // Sends the reply `related` addresses (reader GUID, request sequence number). Held: it goes
  // out when its reader matches. ClientGone: the client that named the reader has left.
  Sent write(const void* reply, const SampleIdentity& related);

  Guid guid() const;
  int matched_readers() const;

 private:
  bool writes_now(const Guid& reader) const;
  Sent hold(const void* reply, const SampleIdentity& related);
  void reader_matched(const Guid& reader);
  void wake_keeper();
  void keep();

  OnDropped on_dropped_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool wake_wanted_ = false;
  bool stopping_ = false;
  std::unique_ptr<HeldReplies> held_;
  std::thread keeper_;
  std::unique_ptr<TopicWriter> writer_;  // last: its listener calls into the members above
};

}  // namespace ros2_transport
