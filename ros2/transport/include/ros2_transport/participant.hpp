#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "ros2_transport/domain_settings.hpp"
#include "ros2_transport/sample_identity.hpp"

namespace eprosima::fastdds::dds {
class DomainParticipant;
class DomainParticipantFactory;
class Publisher;
class Subscriber;
class Topic;
}  // namespace eprosima::fastdds::dds

namespace ros2_transport {

class MessageCodec;

// One DDS participant configured as ROS 2 Humble's default middleware configures it (one per
// context). Owns the Fast DDS publisher and subscriber that all writers and readers use and
// shares DDS topics between them. Writers and readers keep it alive.
class Participant {
 public:
  static std::shared_ptr<Participant> create(const DomainSettings& settings);
  ~Participant();
  Participant(const Participant&) = delete;
  Participant& operator=(const Participant&) = delete;

  const DomainSettings& settings() const { return settings_; }
  Guid guid() const;

  // For TopicWriter / TopicReader: a DDS topic per name, registered with the codec's type.
  eprosima::fastdds::dds::Topic* acquire_topic(const std::string& name, const MessageCodec& codec);
  void release_topic(const std::string& name);
  eprosima::fastdds::dds::Publisher* dds_publisher() const { return publisher_; }
  eprosima::fastdds::dds::Subscriber* dds_subscriber() const { return subscriber_; }

 private:
  explicit Participant(const DomainSettings& settings);

  struct TopicEntry {
    eprosima::fastdds::dds::Topic* topic = nullptr;
    int users = 0;
  };

  DomainSettings settings_;
  // Held so the middleware's factory outlives this participant even when the participant is
  // released among the statics at exit, after the factory's own static would have gone.
  std::shared_ptr<eprosima::fastdds::dds::DomainParticipantFactory> factory_;
  eprosima::fastdds::dds::DomainParticipant* participant_ = nullptr;
  eprosima::fastdds::dds::Publisher* publisher_ = nullptr;
  eprosima::fastdds::dds::Subscriber* subscriber_ = nullptr;
  std::mutex topics_mutex_;
  std::map<std::string, TopicEntry> topics_;
  std::set<std::string> registered_types_;
};

}  // namespace ros2_transport
