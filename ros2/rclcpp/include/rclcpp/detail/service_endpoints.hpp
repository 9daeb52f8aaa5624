#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "rmw/types.h"

struct rosidl_message_type_support_t;
namespace ros2_transport {
class ReplyWriter;
class TopicReader;
class TopicWriter;
}  // namespace ros2_transport

namespace rclcpp {
namespace detail {

class NodeCore;

// The server side of one service on the wire: a reader on "rq" + name + "Request" and a writer
// on "rr" + name + "Reply", the one pair ROS 2 tools look for. Services and action servers use
// it; it only moves type-erased messages.
class ServiceEndpoint {
 public:
  // A service answers after its context has been shut down, as rcl_send_response does; an
  // action server's services do not, as rcl_action refuses once the context is shut down.
  enum class AfterShutdown { Answer, Refuse };

  ServiceEndpoint(std::shared_ptr<NodeCore> node, const std::string& service_name,
                  const rosidl_message_type_support_t* request_type,
                  const rosidl_message_type_support_t* response_type,
                  const rmw_qos_profile_t& qos, AfterShutdown after_shutdown = AfterShutdown::Answer);
  ~ServiceEndpoint();
  ServiceEndpoint(const ServiceEndpoint&) = delete;
  ServiceEndpoint& operator=(const ServiceEndpoint&) = delete;

  // The resolved service name.
  const std::string& name() const { return name_; }
  bool has_request() const;
  // Takes the oldest request into `request` (a fresh message); false when there was none or it
  // was malformed (then it is dropped with a warning). `reception_ns`, when given, receives when
  // the middleware received it (see rclcpp/reception_time.hpp).
  bool take_request(void* request, rmw_request_id_t& header, int64_t* reception_ns = nullptr);
  // Sends the reply addressed by `header` without waiting: a reply to a reply reader that is not
  // matched yet goes out when it matches, or is dropped with a warning when the client leaves or
  // about a second passes. After the context is shut down only an endpoint made to answer
  // then sends. Throws exceptions::RCLError when the middleware refuses the reply, as rclcpp
  // does.
  void send_response(const rmw_request_id_t& header, const void* response);

 private:
  std::shared_ptr<NodeCore> node_;
  std::string name_;
  AfterShutdown after_shutdown_;
  // The writer goes last: the request reader tells it of clients matching and leaving.
  std::unique_ptr<ros2_transport::ReplyWriter> reply_writer_;
  std::unique_ptr<ros2_transport::TopicReader> request_reader_;
};

// The client side: a writer on the request topic and a reader on the reply topic. Every client
// of a service reads every reply; it keeps only those addressed to it.
class ClientEndpoint {
 public:
  ClientEndpoint(std::shared_ptr<NodeCore> node, const std::string& service_name,
                 const rosidl_message_type_support_t* request_type,
                 const rosidl_message_type_support_t* response_type,
                 const rmw_qos_profile_t& qos);
  ~ClientEndpoint();
  ClientEndpoint(const ClientEndpoint&) = delete;
  ClientEndpoint& operator=(const ClientEndpoint&) = delete;

  const std::string& name() const { return name_; }
  // A server's request reader and reply writer are both matched.
  bool service_is_ready() const;
  // Sends a request; its sequence number, or -1 when the middleware refused it.
  int64_t send_request(const void* request);
  bool has_reply() const;

  enum class Reply { Taken, NotForUs, None };
  // Takes the oldest reply into `response` (a fresh message). NotForUs: a reply to another
  // client (or a malformed one) was dropped; call again with a fresh message.
  Reply take_reply(void* response, int64_t& sequence);

 private:
  std::shared_ptr<NodeCore> node_;
  std::string name_;
  std::unique_ptr<ros2_transport::TopicWriter> request_writer_;
  std::unique_ptr<ros2_transport::TopicReader> reply_reader_;
};

}  // namespace detail
}  // namespace rclcpp
