#pragma once

#include <cstdint>

namespace ros2_transport {

enum class Reliability { Reliable, BestEffort };
enum class Durability { Volatile, TransientLocal };
enum class History { KeepLast, KeepAll };

// The subset of DDS QoS that ROS 2 profiles set. Defaults are those of a ROS 2 topic.
struct TopicQos {
  History history = History::KeepLast;
  uint32_t depth = 10;
  Reliability reliability = Reliability::Reliable;
  Durability durability = Durability::Volatile;
};

}  // namespace ros2_transport
