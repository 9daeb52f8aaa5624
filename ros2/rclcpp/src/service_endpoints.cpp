/*
 * Builds the server side (ServiceEndpoint) and the client side (ClientEndpoint) of a service from
 * one request topic and one reply topic per resolved name. The client writes each request naming
 * its reply reader's GUID as the related writer. The server takes the request, copies that GUID
 * and the sequence into the request header, and tags the response with them. The client keeps only
 * replies tagged with one of its own GUIDs. Both sides register their reader and writer with the
 * node on construction and withdraw them on destruction.
 */
#include "rclcpp/detail/service_endpoints.hpp"

#include <ros2_transport/reply_writer.hpp>
#include <ros2_transport/topic_reader.hpp>
#include <ros2_transport/topic_writer.hpp>

#include <algorithm>
#include <cstring>

#include "codec_cache.hpp"
#include "qos_conversion.hpp"
#include "rclcpp/detail/node_core.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/logging.hpp"

namespace rclcpp {
namespace detail {

namespace {

using ros2_transport::Guid;
using ros2_transport::ReplyWriter;

// The reason rclcpp's warning gives for a reply that will not reach its client.
constexpr const char* kClientWillNotReceive = "client will not receive response";

ros2_transport::TopicQos service_topic_qos(const rmw_qos_profile_t& profile) {
  // The QoS is rebuilt from the raw profile so that its history and depth pass through the usual
  // conversion.
  return to_topic_qos(QoS(QoSInitialization(profile.history, profile.depth), profile));
}

// Requests and replies are kept until taken, as ROS 2's Fast DDS middleware queues them
// without bound: a burst beyond the depth is not lost. History does not affect matching.
ros2_transport::TopicQos service_reader_qos(const rmw_qos_profile_t& profile) {
  auto qos = service_topic_qos(profile);
  qos.history = ros2_transport::History::KeepAll;
  return qos;
}

bool is_zero(const Guid& guid) {
  return std::all_of(guid.begin(), guid.end(), [](uint8_t byte) { return byte == 0; });
}

Guid guid_of(const rmw_request_id_t& header) {
  Guid guid;
  std::memcpy(guid.data(), header.writer_guid, guid.size());
  return guid;
}

}  // namespace

ServiceEndpoint::ServiceEndpoint(std::shared_ptr<NodeCore> node, const std::string& service_name,
                                 const rosidl_message_type_support_t* request_type,
                                 const rosidl_message_type_support_t* response_type,
                                 const rmw_qos_profile_t& qos, AfterShutdown after_shutdown)
    : node_(std::move(node)),
      name_(node_->resolve_topic_name(service_name, true)),
      after_shutdown_(after_shutdown) {
  auto participant = node_->context()->participant();
  auto signal = node_->context()->work_signal();
  const auto topic_qos = service_topic_qos(qos);
  // Replies given up later are reported from the writer's threads, with rclcpp's warning.
  auto on_dropped = [logger = node_->logger().get_child("rclcpp"), name = name_](
                        const ros2_transport::SampleIdentity&, ReplyWriter::Drop why) {
    // Refused drops are reported as a publish failure, and every other drop reason is reported as
    // a timeout.
    if (why == ReplyWriter::Drop::Refused) {
      RCLCPP_WARN(logger, "failed to send response to %s: cannot publish data", name.c_str());
    } else {
      RCLCPP_WARN(logger, "failed to send response to %s (timeout): %s", name.c_str(), kClientWillNotReceive);
    }
  };
  reply_writer_ = std::make_unique<ReplyWriter>(participant, "rr" + name_ + "Reply",
                                                codec_for(response_type), topic_qos, std::move(on_dropped));
  ReplyWriter* replies = reply_writer_.get();
  // The match callback forwards each client GUID that appears or leaves to the reply writer,
  // through a raw pointer to it.
  request_reader_ = std::make_unique<ros2_transport::TopicReader>(
      participant, "rq" + name_ + "Request", codec_for(request_type), service_reader_qos(qos),
      wake_on_arrival(signal), [replies](const Guid& client, bool matched) {
        matched ? replies->client_matched(client) : replies->client_left(client);
      });
  node_->announce_reader(request_reader_->guid());
  node_->announce_writer(reply_writer_->guid());
}

ServiceEndpoint::~ServiceEndpoint() {
  node_->withdraw_reader(request_reader_->guid());
  node_->withdraw_writer(reply_writer_->guid());
  // The reader is reset in the body, while reply_writer_ is still alive, because its match
  // callback holds a raw pointer to that writer.
  request_reader_.reset();
}

bool ServiceEndpoint::has_request() const { return request_reader_->has_data(); }

bool ServiceEndpoint::take_request(void* request, rmw_request_id_t& header,
                                   int64_t* reception_ns) {
  ros2_transport::SampleMeta meta;
  std::string error;
  switch (request_reader_->take(request, &meta, &error)) {
    case ros2_transport::TakeResult::Taken: {
      // Replies go to the GUID the client named (its reply reader), else to the request writer.
      const Guid& reply_to = is_zero(meta.related.writer) ? meta.identity.writer : meta.related.writer;
      std::memcpy(header.writer_guid, reply_to.data(), reply_to.size());
      header.sequence_number = meta.identity.sequence;
      // The reply writer learns the request's sender and reply target before the caller sees the
      // request.
      reply_writer_->request_taken(meta.identity.writer, reply_to);
      if (reception_ns != nullptr) *reception_ns = meta.reception_ns;
      return true;
    }
    // A malformed request is logged and reported the same as having no request.
    case ros2_transport::TakeResult::Malformed:
      RCLCPP_WARN(node_->logger(), "dropped a malformed request on service '%s': %s",
                  name_.c_str(), error.c_str());
      return false;
    default:
      return false;
  }
}

void ServiceEndpoint::send_response(const rmw_request_id_t& header, const void* response) {
  // Under AfterShutdown::Refuse, a response that comes after the context became invalid is dropped
  // without error; otherwise it is still sent.
  if (after_shutdown_ == AfterShutdown::Refuse && !node_->context()->is_valid()) {
    return;
  }
  ros2_transport::SampleIdentity related;
  // The GUID and sequence that take_request stored in the header become the related identity the
  // client matches on.
  related.writer = guid_of(header);
  related.sequence = header.sequence_number;
  switch (reply_writer_->write(response, related)) {
    case ReplyWriter::Sent::Refused:
      // A refused write throws, while a departed client only gets a warning worded like the one
      // from the later drop callback.
      throw exceptions::RCLError("failed to send response: cannot publish data");
    case ReplyWriter::Sent::ClientGone:
      RCLCPP_WARN(node_->logger().get_child("rclcpp"), "failed to send response to %s (timeout): %s",
                  name_.c_str(), kClientWillNotReceive);
      return;
    default:
      return;
  }
}

ClientEndpoint::ClientEndpoint(std::shared_ptr<NodeCore> node, const std::string& service_name,
                               const rosidl_message_type_support_t* request_type,
                               const rosidl_message_type_support_t* response_type,
                               const rmw_qos_profile_t& qos)
    : node_(std::move(node)), name_(node_->resolve_topic_name(service_name, true)) {
  auto participant = node_->context()->participant();
  auto signal = node_->context()->work_signal();
  const auto topic_qos = service_topic_qos(qos);
  reply_reader_ = std::make_unique<ros2_transport::TopicReader>(
      participant, "rr" + name_ + "Reply", codec_for(response_type), service_reader_qos(qos),
      wake_on_arrival(signal));
  request_writer_ = std::make_unique<ros2_transport::TopicWriter>(
      participant, "rq" + name_ + "Request", codec_for(request_type), topic_qos);
  node_->announce_reader(reply_reader_->guid());
  node_->announce_writer(request_writer_->guid());
}

ClientEndpoint::~ClientEndpoint() {
  node_->withdraw_reader(reply_reader_->guid());
  node_->withdraw_writer(request_writer_->guid());
}

bool ClientEndpoint::service_is_ready() const {
  // Ready only when both directions are matched: the request writer has a reader and the reply
  // reader has a writer.
  return request_writer_->matched_readers() > 0 && reply_reader_->matched_writers() > 0;
}

int64_t ClientEndpoint::send_request(const void* request) {
  if (!node_->context()->is_valid()) {
    // -1 means nothing was sent, both after shutdown and when the write is refused; otherwise the
    // written sequence number is returned.
    return -1;
  }
  ros2_transport::SampleIdentity related;
  // Names this client's reply reader as the reply target, which the server then copies into its
  // response header.
  related.writer = reply_reader_->guid();
  ros2_transport::SampleIdentity written;
  if (!request_writer_->write(request, related, &written)) {
    return -1;
  }
  return written.sequence;
}

bool ClientEndpoint::has_reply() const { return reply_reader_->has_data(); }

ClientEndpoint::Reply ClientEndpoint::take_reply(void* response, int64_t& sequence) {
  ros2_transport::SampleMeta meta;
  std::string error;
  switch (reply_reader_->take(response, &meta, &error)) {
    case ros2_transport::TakeResult::Taken: {
      const Guid& to = meta.related.writer;
      // Replies meant for another client on the same reply topic are taken and discarded as
      // NotForUs. The request writer's GUID is also accepted because the server falls back to it
      // when a request names no target.
      if (to != reply_reader_->guid() && to != request_writer_->guid()) {
        return Reply::NotForUs;
      }
      sequence = meta.related.sequence;
      return Reply::Taken;
    }
    case ros2_transport::TakeResult::Malformed:
      RCLCPP_WARN(node_->logger(), "dropped a malformed reply on service '%s': %s", name_.c_str(),
                  error.c_str());
      // A malformed reply is logged and reported the same as a reply meant for another client.
      return Reply::NotForUs;
    default:
      return Reply::None;
  }
}

}  // namespace detail
}  // namespace rclcpp
