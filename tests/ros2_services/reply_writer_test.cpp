// The transport's side of service replies: what a service remembers of its clients, and the
// replies it still holds when it goes.
#include <gtest/gtest.h>

#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/subscriber/qos/SubscriberQos.hpp>

#include <quillrun_protocol/srv/one_objective_joint.hpp>
#include <ros2_transport/domain_settings.hpp>
#include <ros2_transport/message_codec.hpp>
#include <ros2_transport/participant.hpp>
#include <ros2_transport/reply_writer.hpp>
#include <ros2_transport/topic_reader.hpp>
#include <rosidl_typesupport_introspection_cpp/message_type_support_decl.hpp>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>

#include "held_replies.hpp"
#include "ros2_test_env.hpp"

namespace {

using namespace std::chrono_literals;
using ros2_transport::Guid;
using ros2_transport::HeldReplies;
using Response = quillrun_protocol::srv::OneObjectiveJoint::Response;

// GUIDs as the middleware makes them: entity kind 0x03 for a writer without key, 0x04 for a
// reader without key.
Guid endpoint(uint32_t number, uint8_t kind) {
  Guid guid{};
  guid[0] = 0x01;
  for (int i = 0; i < 4; ++i) guid[8 + i] = static_cast<uint8_t>(number >> (8 * i));
  guid[15] = kind;
  return guid;
}
Guid client(uint32_t number) { return endpoint(number, 0x03); }
Guid reader(uint32_t number) { return endpoint(number, 0x04); }

// A busy server takes the requests of clients that have left long ago, after many more have
// come and gone: none of them is remembered as there for good. Those that are there, and one
// whose request was taken before its match was reported, stay known.
TEST(HeldRepliesTest, WhatIsKeptIsBoundedByTheClientsThatAreThere) {
  constexpr uint32_t kDepartures = 5000;
  HeldReplies replies;
  replies.client_matched(client(1));
  replies.note_request(client(1), reader(1));
  replies.note_request(client(2), reader(2));  // taken before its match is reported
  replies.client_matched(client(2));
  for (uint32_t n = 100; n < 100 + kDepartures; ++n) {
    replies.client_matched(client(n));
    replies.client_left(client(n));
  }
  for (uint32_t n = 100; n < 100 + kDepartures; ++n) {
    replies.note_request(client(n), reader(n));  // their requests, taken only now
  }
  EXPECT_LE(replies.clients_known(), 2 + HeldReplies::kUnconfirmedKept);
  EXPECT_EQ(replies.client_of(reader(1)), client(1));
  EXPECT_EQ(replies.client_of(reader(2)), client(2));
  EXPECT_FALSE(replies.client_of(reader(100)).has_value());
  // Gone means forgotten, whatever happened before.
  replies.client_left(client(1));
  replies.client_left(client(2));
  EXPECT_FALSE(replies.client_of(reader(1)).has_value());
  EXPECT_FALSE(replies.client_of(reader(2)).has_value());
  EXPECT_LE(replies.clients_known(), HeldReplies::kUnconfirmedKept);
}

// Moves a participant's readers into a DDS partition of their own and back: a reader that
// exists but matches the writer only when the test lets it.
void set_partition(ros2_transport::Participant& participant, const char* name) {
  eprosima::fastdds::dds::SubscriberQos qos = participant.dds_subscriber()->get_qos();
  qos.partition().clear();
  if (name != nullptr) qos.partition().push_back(name);
  ASSERT_EQ(participant.dds_subscriber()->set_qos(qos), ReturnCode_t::RETCODE_OK);
}

// A reply sent just before the service goes, held because the client's reply reader has not
// matched yet, reaches that reader when it matches while the writer goes: the destruction waits
// for it, a bounded time, instead of dropping it.
TEST(ReplyWriterTest, AReplyHeldWhenTheServiceGoesReachesItsReader) {
  const auto settings = ros2_transport::DomainSettings::from_environment();
  auto codec = std::make_shared<ros2_transport::MessageCodec>(
      rosidl_typesupport_introspection_cpp::get_message_type_support_handle<Response>());
  auto server = ros2_transport::Participant::create(settings);
  auto client_side = ros2_transport::Participant::create(settings);
  set_partition(*client_side, "not_yet");
  ros2_transport::TopicReader reply_reader(client_side, "rr/leavingReply", codec, ros2_transport::TopicQos(),
                                           nullptr);
  std::atomic<int> dropped{0};
  auto replies = std::make_unique<ros2_transport::ReplyWriter>(
      server, "rr/leavingReply", codec, ros2_transport::TopicQos(),
      [&](const ros2_transport::SampleIdentity&, ros2_transport::ReplyWriter::Drop) { ++dropped; });
  ros2_transport::SampleIdentity related{reply_reader.guid(), 7};
  replies->request_taken(client(1), related.writer);
  Response response;
  response.result = 42;
  ASSERT_EQ(replies->write(&response, related), ros2_transport::ReplyWriter::Sent::Held);

  std::promise<void> going;
  std::thread matcher([&] {
    going.get_future().wait();
    set_partition(*client_side, nullptr);
  });
  going.set_value();
  replies.reset();
  matcher.join();
  Response got;
  ros2_transport::SampleMeta meta;
  bool taken = false;
  EXPECT_TRUE(ros2_test::wait_until([&] {
    while (!taken && reply_reader.take(&got, &meta, nullptr) == ros2_transport::TakeResult::Taken) {
      taken = meta.related == related;
    }
    return taken;
  }));
  EXPECT_EQ(got.result, 42);
  EXPECT_EQ(dropped.load(), 0);
}

}  // namespace
