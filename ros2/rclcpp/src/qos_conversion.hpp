#pragma once

#include <ros2_transport/topic_qos.hpp>

#include "rclcpp/qos.hpp"

namespace rclcpp {
namespace detail {

// System defaults become what Fast DDS would pick for a ROS 2 node: reliable, volatile, depth 1.
inline ros2_transport::TopicQos to_topic_qos(const QoS& qos) {
  const rmw_qos_profile_t& profile = qos.get_rmw_qos_profile();
  ros2_transport::TopicQos out;
  out.history = profile.history == RMW_QOS_POLICY_HISTORY_KEEP_ALL ? ros2_transport::History::KeepAll
                                                                   : ros2_transport::History::KeepLast;
  out.depth = profile.depth > 0 ? static_cast<uint32_t>(profile.depth) : 1;
  out.reliability = profile.reliability == RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT
                        ? ros2_transport::Reliability::BestEffort
                        : ros2_transport::Reliability::Reliable;
  out.durability = profile.durability == RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL
                       ? ros2_transport::Durability::TransientLocal
                       : ros2_transport::Durability::Volatile;
  return out;
}

}  // namespace detail
}  // namespace rclcpp
