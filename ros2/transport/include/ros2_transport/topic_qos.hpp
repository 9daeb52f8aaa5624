#pragma once

#include <cstdint>

namespace ros2_transport {

// SystemDefault leaves the middleware's own default for the entity, as ROS 2 does for its
// system-default policies: Fast DDS readers are best effort and volatile, writers reliable and
// transient local, both keep last 1.
enum class Reliability { Reliable, BestEffort, SystemDefault };
enum class Durability { Volatile, TransientLocal, SystemDefault };
enum class History { KeepLast, KeepAll, SystemDefault };

// The subset of DDS QoS that ROS 2 profiles set. Defaults are those of a ROS 2 topic.
struct TopicQos {
  History history = History::KeepLast;
  uint32_t depth = 10;  // 0: the middleware's default depth
  Reliability reliability = Reliability::Reliable;
  Durability durability = Durability::Volatile;
};

}  // namespace ros2_transport
