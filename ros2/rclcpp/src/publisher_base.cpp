#include "rclcpp/publisher_base.hpp"

#include <ros2_transport/topic_writer.hpp>

#include "codec_cache.hpp"
#include "qos_conversion.hpp"
#include "rclcpp/detail/node_core.hpp"
#include "rclcpp/exceptions.hpp"

namespace rclcpp {

PublisherBase::PublisherBase(std::shared_ptr<detail::NodeCore> node, const std::string& topic_name,
                             const rosidl_message_type_support_t* type_support, const QoS& qos)
    : node_(std::move(node)), topic_name_(node_->resolve_topic_name(topic_name)) {
  writer_ = std::make_unique<ros2_transport::TopicWriter>(
      node_->context()->participant(), "rt" + topic_name_, detail::codec_for(type_support),
      detail::to_topic_qos(qos));
  node_->announce_writer(writer_->guid());
}

PublisherBase::~PublisherBase() { node_->withdraw_writer(writer_->guid()); }

size_t PublisherBase::get_subscription_count() const {
  return static_cast<size_t>(writer_->matched_readers());
}

void PublisherBase::publish_type_erased(const void* message) {
  if (!node_->context()->is_valid()) {
    return;
  }
  if (!writer_->write(message)) {
    // As rclcpp does when the middleware refuses a sample (a reliable keep-all writer whose
    // reader does not take in time): the caller decides, nothing is dropped silently.
    throw exceptions::RCLError("failed to publish message on '" + topic_name_ +
                               "': the middleware refused the sample");
  }
}

}  // namespace rclcpp
