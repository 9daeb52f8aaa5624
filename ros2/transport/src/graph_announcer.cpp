/*
 * Tracks this participant's nodes with their reader and writer GUIDs, and publishes the full set
 * as a ParticipantEntitiesInfo on ros_discovery_info. Each public method takes the mutex, edits
 * nodes_, and calls publish_locked only when something changed, so adding a duplicate or removing
 * an unknown entry sends nothing; add_node always publishes. The topic is transient-local with
 * depth 1, so a participant that joins late receives only the latest snapshot. The constructor
 * publishes once while there are no nodes.
 */
#include "ros2_transport/graph_announcer.hpp"

#include <rmw_dds_common/msg/participant_entities_info.hpp>
#include <rosidl_typesupport_introspection_cpp/message_type_support_decl.hpp>

#include <algorithm>

#include "ros2_transport/participant.hpp"
#include "ros2_transport/topic_writer.hpp"

namespace ros2_transport {

namespace {

using rmw_dds_common::msg::Gid;
using rmw_dds_common::msg::ParticipantEntitiesInfo;

// The GUID bytes fill the front of the Gid's array, and the rest stays zero.
Gid to_gid(const Guid& guid) {
  Gid gid;
  gid.data.fill(0);
  std::copy(guid.begin(), guid.end(), gid.data.begin());
  return gid;
}

std::shared_ptr<const MessageCodec> entities_info_codec() {
  return std::make_shared<MessageCodec>(
      rosidl_typesupport_introspection_cpp::get_message_type_support_handle<ParticipantEntitiesInfo>());
}

// Only depth and durability are set; reliability and history keep their TopicQos defaults.
TopicQos discovery_qos() {
  TopicQos qos;
  qos.depth = 1;
  qos.durability = Durability::TransientLocal;
  return qos;
}

}  // namespace

GraphAnnouncer::GraphAnnouncer(std::shared_ptr<Participant> participant)
    : participant_guid_(participant->guid()),
      writer_(std::make_unique<TopicWriter>(participant, "ros_discovery_info", entities_info_codec(),
                                            discovery_qos())) {
  std::lock_guard<std::mutex> lock(mutex_);
  publish_locked();
}

GraphAnnouncer::~GraphAnnouncer() = default;

uint64_t GraphAnnouncer::add_node(const std::string& node_namespace, const std::string& node_name) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Each call takes a fresh id from next_node_, so a removed node's id is not handed out again.
  uint64_t id = next_node_++;
  nodes_[id] = NodeEntry{node_namespace, node_name, {}, {}};
  publish_locked();
  return id;
}

void GraphAnnouncer::remove_node(uint64_t node) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (nodes_.erase(node) > 0) {
    publish_locked();
  }
}

void GraphAnnouncer::add_reader(uint64_t node, const Guid& reader) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = nodes_.find(node);
  // A reader for an unknown node is ignored, and the set's insert result suppresses a republish
  // for a duplicate.
  if (it != nodes_.end() && it->second.readers.insert(reader).second) {
    publish_locked();
  }
}

void GraphAnnouncer::remove_reader(uint64_t node, const Guid& reader) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = nodes_.find(node);
  if (it != nodes_.end() && it->second.readers.erase(reader) > 0) {
    publish_locked();
  }
}

void GraphAnnouncer::add_writer(uint64_t node, const Guid& writer) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = nodes_.find(node);
  if (it != nodes_.end() && it->second.writers.insert(writer).second) {
    publish_locked();
  }
}

void GraphAnnouncer::remove_writer(uint64_t node, const Guid& writer) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = nodes_.find(node);
  if (it != nodes_.end() && it->second.writers.erase(writer) > 0) {
    publish_locked();
  }
}

// The message is rebuilt from scratch each time, so it always carries the whole current state. The
// caller holds the mutex, so snapshots go out in the order the changes were made.
void GraphAnnouncer::publish_locked() {
  ParticipantEntitiesInfo info;
  info.gid = to_gid(participant_guid_);
  for (const auto& [id, node] : nodes_) {
    rmw_dds_common::msg::NodeEntitiesInfo entry;
    entry.node_namespace = node.node_namespace;
    entry.node_name = node.node_name;
    for (const Guid& reader : node.readers) {
      entry.reader_gid_seq.push_back(to_gid(reader));
    }
    for (const Guid& writer : node.writers) {
      entry.writer_gid_seq.push_back(to_gid(writer));
    }
    info.node_entities_info_seq.push_back(std::move(entry));
  }
  writer_->write(&info);
}

}  // namespace ros2_transport
