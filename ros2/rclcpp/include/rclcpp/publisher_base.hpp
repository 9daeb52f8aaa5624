#pragma once

#include <memory>
#include <string>

#include "rclcpp/qos.hpp"

struct rosidl_message_type_support_t;
namespace ros2_transport {
class TopicWriter;
}

namespace rclcpp {
namespace detail {
class NodeCore;
}

// The type-independent part of a publisher: the DDS writer on "rt" + the resolved topic name.
class PublisherBase {
 public:
  PublisherBase(std::shared_ptr<detail::NodeCore> node, const std::string& topic_name,
                const rosidl_message_type_support_t* type_support, const QoS& qos);
  virtual ~PublisherBase();
  PublisherBase(const PublisherBase&) = delete;
  PublisherBase& operator=(const PublisherBase&) = delete;

  const char* get_topic_name() const { return topic_name_.c_str(); }
  size_t get_subscription_count() const;

 protected:
  // Thread-safe; after shutdown of the node's context a silent no-op. Throws
  // exceptions::RCLError when the middleware refuses the sample.
  void publish_type_erased(const void* message);

 private:
  std::shared_ptr<detail::NodeCore> node_;
  std::string topic_name_;
  std::unique_ptr<ros2_transport::TopicWriter> writer_;
};

}  // namespace rclcpp
