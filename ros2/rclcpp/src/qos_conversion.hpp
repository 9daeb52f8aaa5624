/*
 * Maps an rclcpp QoS profile onto the transport's topic QoS one policy at a time, and is used by
 * the publisher and service endpoint code.
 */
#pragma once

#include <ros2_transport/topic_qos.hpp>

#include "rclcpp/qos.hpp"

namespace rclcpp {
namespace detail {

// System-default policies stay unset, so the middleware's default for the entity applies.
inline ros2_transport::TopicQos to_topic_qos(const QoS& qos) {
  using namespace ros2_transport;
  const rmw_qos_profile_t& profile = qos.get_rmw_qos_profile();
  TopicQos out;
  // Any history value not listed, including keep-last, becomes KeepLast; in the same way,
  // reliability falls back to Reliable and durability to Volatile.
  switch (profile.history) {
    case RMW_QOS_POLICY_HISTORY_KEEP_ALL: out.history = History::KeepAll; break;
    case RMW_QOS_POLICY_HISTORY_SYSTEM_DEFAULT: out.history = History::SystemDefault; break;
    default: out.history = History::KeepLast; break;
  }
  // Depth is copied as it is, even under KeepAll, and cast to 32 bits.
  out.depth = static_cast<uint32_t>(profile.depth);
  switch (profile.reliability) {
    case RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT: out.reliability = Reliability::BestEffort; break;
    case RMW_QOS_POLICY_RELIABILITY_SYSTEM_DEFAULT: out.reliability = Reliability::SystemDefault; break;
    default: out.reliability = Reliability::Reliable; break;
  }
  switch (profile.durability) {
    case RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL: out.durability = Durability::TransientLocal; break;
    case RMW_QOS_POLICY_DURABILITY_SYSTEM_DEFAULT: out.durability = Durability::SystemDefault; break;
    default: out.durability = Durability::Volatile; break;
  }
  return out;
}

}  // namespace detail
}  // namespace rclcpp
