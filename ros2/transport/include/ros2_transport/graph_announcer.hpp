#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "ros2_transport/sample_identity.hpp"

namespace ros2_transport {

class Participant;
class TopicWriter;

// Publishes the participant's nodes with their readers and writers on "ros_discovery_info"
// (transient local, depth 1), which is how ROS 2 tools learn node names.
class GraphAnnouncer {
 public:
  explicit GraphAnnouncer(std::shared_ptr<Participant> participant);
  ~GraphAnnouncer();

  uint64_t add_node(const std::string& node_namespace, const std::string& node_name);
  void remove_node(uint64_t node);
  void add_reader(uint64_t node, const Guid& reader);
  void remove_reader(uint64_t node, const Guid& reader);
  void add_writer(uint64_t node, const Guid& writer);
  void remove_writer(uint64_t node, const Guid& writer);

 private:
  struct NodeEntry {
    std::string node_namespace;
    std::string node_name;
    std::set<Guid> readers;
    std::set<Guid> writers;
  };

  void publish_locked();

  Guid participant_guid_;
  std::unique_ptr<TopicWriter> writer_;
  std::mutex mutex_;
  uint64_t next_node_ = 1;
  std::map<uint64_t, NodeEntry> nodes_;
};

}  // namespace ros2_transport
