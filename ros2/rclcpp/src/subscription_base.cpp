/*
 * Wraps a transport topic reader for one subscription. Construction resolves the topic name,
 * builds the reader with a codec and QoS derived from the type support and QoS, and announces the
 * reader to the node; the destructor withdraws it. Executors poll is_ready and then call
 * take_type_erased, which also copies the sample's timestamps into the message info.
 */
#include "rclcpp/subscription_base.hpp"

#include <ros2_transport/topic_reader.hpp>

#include "codec_cache.hpp"
#include "qos_conversion.hpp"
#include "rclcpp/detail/node_core.hpp"
#include "rclcpp/logging.hpp"

namespace rclcpp {

SubscriptionBase::SubscriptionBase(std::shared_ptr<detail::NodeCore> node,
                                   const std::string& topic_name,
                                   const rosidl_message_type_support_t* type_support,
                                   const QoS& qos)
    : node_(std::move(node)),
      topic_name_(node_->resolve_topic_name(topic_name)),
      type_support_(type_support),
      qos_(qos) {
  // Each arriving sample notifies the context's work signal, so an executor waiting on it wakes to
  // take the message.
  auto signal = node_->context()->work_signal();
  // The transport topic is the resolved name prefixed with "rt".
  reader_ = std::make_unique<ros2_transport::TopicReader>(
      node_->context()->participant(), "rt" + topic_name_, detail::codec_for(type_support),
      detail::to_topic_qos(qos), detail::wake_on_arrival(signal));
  node_->announce_reader(reader_->guid());
}

SubscriptionBase::~SubscriptionBase() { node_->withdraw_reader(reader_->guid()); }

size_t SubscriptionBase::get_publisher_count() const {
  return static_cast<size_t>(reader_->matched_writers());
}

bool SubscriptionBase::is_ready() { return reader_->has_data(); }

bool SubscriptionBase::take_type_erased(void* message, MessageInfo* info) {
  std::string error;
  ros2_transport::SampleMeta meta;
  switch (reader_->take(message, &meta, &error)) {
    case ros2_transport::TakeResult::Taken:
      // info may be null when the caller does not want the timestamps.
      if (info != nullptr) {
        info->get_rmw_message_info().source_timestamp = meta.source_timestamp_ns;
        info->get_rmw_message_info().received_timestamp = meta.reception_ns;
      }
      return true;
    // A malformed sample is logged and reported as not taken; every other non-Taken result returns
    // false without a log.
    case ros2_transport::TakeResult::Malformed:
      RCLCPP_WARN(node_->logger(), "dropped a malformed message on '%s': %s", topic_name_.c_str(),
                  error.c_str());
      return false;
    default:
      return false;
  }
}

}  // namespace rclcpp
