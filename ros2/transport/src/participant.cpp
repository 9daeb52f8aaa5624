/*
 * Creates one Fast DDS participant set up as ROS 2 expects, together with a publisher and a
 * subscriber, and shares its topics by name among readers and writers with a use count. The
 * participant QoS loads the middleware's profile files, names the node "/", puts the enclave in
 * USER_DATA and, when asked, limits traffic to loopback UDP and shared memory. Creating a topic
 * registers its type once per type name and refuses a second type for a topic name already in use.
 * Releasing a topic deletes it when its last user goes.
 */
#include "ros2_transport/participant.hpp"

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/domain/qos/DomainParticipantQos.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastdds/rtps/transport/shared_mem/SharedMemTransportDescriptor.h>

#include <stdexcept>

#include "guid_conversion.hpp"
#include "ros2_transport/message_codec.hpp"
#include "serialized_topic_type.hpp"

namespace ros2_transport {

namespace fdds = eprosima::fastdds::dds;

namespace {

// ROS 2 tools read the security enclave of a participant from its USER_DATA.
const char kEnclaveUserData[] = "enclave=/;";

void restrict_to_loopback(fdds::DomainParticipantQos& qos) {
  qos.transport().use_builtin_transports = false;
  auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
  udp->interfaceWhiteList.emplace_back("127.0.0.1");
  qos.transport().user_transports.push_back(udp);
  qos.transport().user_transports.push_back(
      std::make_shared<eprosima::fastdds::rtps::SharedMemTransportDescriptor>());
}

fdds::DomainParticipantQos ros_participant_qos(const DomainSettings& settings) {
  auto* factory = fdds::DomainParticipantFactory::get_instance();
  // Honours FASTRTPS_DEFAULT_PROFILES_FILE and the other files Fast DDS looks for by itself.
  factory->load_profiles();
  fdds::DomainParticipantQos qos = factory->get_default_participant_qos();
  qos.name("/");
  // sizeof counts the terminating NUL, so the USER_DATA bytes end with a zero byte.
  std::vector<eprosima::fastrtps::rtps::octet> user_data(
      kEnclaveUserData, kEnclaveUserData + sizeof(kEnclaveUserData));
  qos.user_data().data_vec(user_data);
  if (settings.localhost_only) {
    restrict_to_loopback(qos);
  }
  return qos;
}

}  // namespace

std::shared_ptr<Participant> Participant::create(const DomainSettings& settings) {
  return std::shared_ptr<Participant>(new Participant(settings));
}

Participant::Participant(const DomainSettings& settings)
    : settings_(settings), factory_(fdds::DomainParticipantFactory::get_shared_instance()) {
  auto* factory = factory_.get();
  participant_ = factory->create_participant(settings.domain_id, ros_participant_qos(settings));
  if (participant_ == nullptr) {
    throw std::runtime_error("could not create the DDS participant for domain " +
                             std::to_string(settings.domain_id));
  }
  publisher_ = participant_->create_publisher(participant_->get_default_publisher_qos());
  subscriber_ = participant_->create_subscriber(participant_->get_default_subscriber_qos());
  // The participant is torn down here because a destructor does not run for a constructor that
  // throws.
  if (publisher_ == nullptr || subscriber_ == nullptr) {
    participant_->delete_contained_entities();
    factory->delete_participant(participant_);
    throw std::runtime_error("could not create the DDS publisher and subscriber");
  }
}

Participant::~Participant() {
  participant_->delete_contained_entities();
  factory_->delete_participant(participant_);
}

Guid Participant::guid() const { return to_guid(participant_->guid()); }

fdds::Topic* Participant::acquire_topic(const std::string& name, const MessageCodec& codec) {
  std::lock_guard<std::mutex> lock(topics_mutex_);
  auto found = topics_.find(name);
  if (found != topics_.end()) {
    // A second user of a topic name must bring the same DDS type name, such as
    // "std_msgs::msg::dds_::String_"; when the names agree, only the use count rises.
    if (found->second.topic->get_type_name() != codec.dds_type_name()) {
      throw std::invalid_argument("topic '" + name + "' already has type " +
                                  found->second.topic->get_type_name());
    }
    ++found->second.users;
    return found->second.topic;
  }
  const std::string& type_name = codec.dds_type_name();
  // Types are registered once per name and are never unregistered, even after their topics are
  // deleted.
  if (registered_types_.count(type_name) == 0) {
    fdds::TypeSupport type(new SerializedTopicType(type_name));
    if (type.register_type(participant_) != ReturnCode_t::RETCODE_OK) {
      throw std::runtime_error("could not register type " + type_name);
    }
    registered_types_.insert(type_name);
  }
  fdds::Topic* topic = participant_->create_topic(name, type_name, participant_->get_default_topic_qos());
  if (topic == nullptr) {
    throw std::runtime_error("could not create topic '" + name + "'");
  }
  topics_[name] = TopicEntry{topic, 1};
  return topic;
}

void Participant::release_topic(const std::string& name) {
  std::lock_guard<std::mutex> lock(topics_mutex_);
  auto found = topics_.find(name);
  // An unknown name is ignored; otherwise the count drops, and the topic is deleted only when it
  // reaches zero, so two acquires need two releases.
  if (found == topics_.end() || --found->second.users > 0) {
    return;
  }
  participant_->delete_topic(found->second.topic);
  topics_.erase(found);
}

}  // namespace ros2_transport
