// A client process for the reply-race test, speaking the service wire protocol itself: its
// request writer is matched with the server first, then each request comes from a fresh reply
// reader created just before it, so the server learns of that reader about when the request
// arrives. Exits 0 when every request was answered, 1 at the first that was not.
#include <quillrun_protocol/srv/one_objective_joint.hpp>
#include <ros2_transport/domain_settings.hpp>
#include <ros2_transport/message_codec.hpp>
#include <ros2_transport/participant.hpp>
#include <ros2_transport/topic_reader.hpp>
#include <ros2_transport/topic_writer.hpp>
#include <rosidl_typesupport_introspection_cpp/message_type_support_decl.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ros2_test_env.hpp"

namespace {

using namespace std::chrono_literals;
using quillrun_protocol::srv::OneObjectiveJoint;

template <typename MessageT>
std::shared_ptr<const ros2_transport::MessageCodec> codec() {
  return std::make_shared<ros2_transport::MessageCodec>(
      rosidl_typesupport_introspection_cpp::get_message_type_support_handle<MessageT>());
}

// True when the reply to `request` arrives on `reader` in time: the server names the reader the
// request named and the request's sequence number.
bool answered(ros2_transport::TopicReader& reader, const ros2_transport::SampleIdentity& request) {
  const ros2_transport::SampleIdentity expected{reader.guid(), request.sequence};
  bool found = false;
  ros2_test::wait_until([&] {
    OneObjectiveJoint::Response response;
    ros2_transport::SampleMeta meta;
    while (reader.take(&response, &meta, nullptr) == ros2_transport::TakeResult::Taken) {
      found = found || meta.related == expected;
    }
    return found;
  }, 3s);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 100;
  auto participant =
      ros2_transport::Participant::create(ros2_transport::DomainSettings::from_environment());
  const ros2_transport::TopicQos qos;  // reliable, volatile, keep last 10: the services profile
  ros2_transport::TopicWriter requests(participant, "rq/reply_raceRequest",
                                       codec<OneObjectiveJoint::Request>(), qos);
  if (!requests.wait_for_readers(1, 20s)) {
    std::fprintf(stderr, "no server\n");
    return 2;
  }
  for (int round = 0; round < rounds; ++round) {
    ros2_transport::TopicReader reader(participant, "rr/reply_raceReply",
                                       codec<OneObjectiveJoint::Response>(), qos, nullptr);
    OneObjectiveJoint::Request request;
    request.data = {static_cast<double>(round)};
    ros2_transport::SampleIdentity related;
    related.writer = reader.guid();
    ros2_transport::SampleIdentity written;
    if (!requests.write(&request, related, &written) || !answered(reader, written)) {
      std::printf("request %d of %d was not answered\n", round + 1, rounds);
      return 1;
    }
  }
  return 0;
}
