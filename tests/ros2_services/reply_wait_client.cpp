// A client process for the reply-wait tests, speaking the service wire protocol itself.
//   ghost <service> <count>: after one request that names no reader, sends <count> requests,
//     then one more per SIGUSR1, each naming a reply reader that never appears; its request
//     writer stays until SIGTERM.
//   vanish <service>: sends one request from a real reply reader, then waits for SIGTERM and
//     leaves cleanly, its endpoints withdrawn, without waiting for the reply.
// Exits 0 after SIGTERM, 2 when no server appeared.
#include <quillrun_protocol/srv/one_objective_joint.hpp>
#include <ros2_transport/domain_settings.hpp>
#include <ros2_transport/message_codec.hpp>
#include <ros2_transport/participant.hpp>
#include <ros2_transport/topic_reader.hpp>
#include <ros2_transport/topic_writer.hpp>
#include <rosidl_typesupport_introspection_cpp/message_type_support_decl.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using quillrun_protocol::srv::OneObjectiveJoint;

volatile std::sig_atomic_t stop_requested = 0;
volatile std::sig_atomic_t more_requested = 0;

template <typename MessageT>
std::shared_ptr<const ros2_transport::MessageCodec> codec() {
  return std::make_shared<ros2_transport::MessageCodec>(
      rosidl_typesupport_introspection_cpp::get_message_type_support_handle<MessageT>());
}

bool send(ros2_transport::TopicWriter& requests, const ros2_transport::Guid& reply_to) {
  OneObjectiveJoint::Request request;
  request.data = {1.0};
  ros2_transport::SampleIdentity related;
  related.writer = reply_to;
  return requests.write(&request, related, nullptr);
}

// Keeps every request until the server has it: one written before the server's reader has
// matched this writer is repaired from the history, and a burst must not push any out.
ros2_transport::TopicQos request_qos() {
  ros2_transport::TopicQos qos;
  qos.history = ros2_transport::History::KeepAll;
  return qos;
}

// A GUID of this participant with a reader's entity kind that no reader has.
ros2_transport::Guid ghost_reader(const ros2_transport::Guid& own, uint8_t number) {
  ros2_transport::Guid ghost = own;
  ghost[12] = 0x7f;
  ghost[13] = 0x00;
  ghost[14] = number;
  ghost[15] = 0x04;
  return ghost;
}

void wait_for_stop() {
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!stop_requested && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
}

int run_ghost(const std::shared_ptr<ros2_transport::Participant>& participant, const std::string& service,
              int count) {
  ros2_transport::TopicWriter requests(participant, "rq/" + service + "Request",
                                       codec<OneObjectiveJoint::Request>(), request_qos());
  if (!requests.wait_for_readers(1, 20s)) return 2;
  // A first request answered through this writer's own GUID, held by no one: once the server
  // has it, both sides are matched and the requests that follow arrive together.
  if (!send(requests, requests.guid()) || !requests.wait_for_acknowledgments(20s)) return 2;
  uint8_t sent = 0;
  for (; sent < count; ++sent) send(requests, ghost_reader(requests.guid(), sent));
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!stop_requested && std::chrono::steady_clock::now() < deadline) {
    if (more_requested > 0) {
      --more_requested;
      send(requests, ghost_reader(requests.guid(), sent++));
    }
    std::this_thread::sleep_for(2ms);
  }
  return 0;
}

int run_vanish(const std::shared_ptr<ros2_transport::Participant>& participant, const std::string& service) {
  ros2_transport::TopicReader replies(participant, "rr/" + service + "Reply",
                                      codec<OneObjectiveJoint::Response>(), ros2_transport::TopicQos(), nullptr);
  ros2_transport::TopicWriter requests(participant, "rq/" + service + "Request",
                                       codec<OneObjectiveJoint::Request>(), request_qos());
  if (!requests.wait_for_readers(1, 20s) || !replies.wait_for_writers(1, 20s)) return 2;
  send(requests, replies.guid());
  wait_for_stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGTERM, [](int) { stop_requested = 1; });
  std::signal(SIGUSR1, [](int) { more_requested = more_requested + 1; });
  if (argc < 3) return 1;
  const std::string mode = argv[1];
  auto participant =
      ros2_transport::Participant::create(ros2_transport::DomainSettings::from_environment());
  if (mode == "ghost") return run_ghost(participant, argv[2], argc > 3 ? std::atoi(argv[3]) : 0);
  if (mode == "vanish") return run_vanish(participant, argv[2]);
  return 1;
}
