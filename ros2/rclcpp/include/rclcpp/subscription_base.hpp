#pragma once

#include <memory>
#include <string>

#include "rclcpp/executable.hpp"
#include "rclcpp/message_info.hpp"
#include "rclcpp/qos.hpp"

struct rosidl_message_type_support_t;
namespace ros2_transport {
class TopicReader;
}

namespace rclcpp {
namespace detail {
class NodeCore;
}

// The type-independent part of a subscription: the DDS reader on "rt" + the resolved topic
// name. Arrivals only wake the executors; the sample is taken when the callback is due.
class SubscriptionBase : public Executable {
 public:
  SubscriptionBase(std::shared_ptr<detail::NodeCore> node, const std::string& topic_name,
                   const rosidl_message_type_support_t* type_support, const QoS& qos);
  ~SubscriptionBase() override;
  SubscriptionBase(const SubscriptionBase&) = delete;
  SubscriptionBase& operator=(const SubscriptionBase&) = delete;

  const char* get_topic_name() const { return topic_name_.c_str(); }
  QoS get_actual_qos() const { return qos_; }
  const rosidl_message_type_support_t& get_message_type_support_handle() const {
    return *type_support_;
  }
  size_t get_publisher_count() const;
  bool is_ready() override;

 protected:
  // Takes the oldest sample into `message` (and what the middleware told about it into `info`,
  // when given); false when there was none or it was malformed (then it is dropped with a
  // warning).
  bool take_type_erased(void* message, MessageInfo* info = nullptr);

 private:
  std::shared_ptr<detail::NodeCore> node_;
  std::string topic_name_;
  const rosidl_message_type_support_t* type_support_;
  QoS qos_;
  std::unique_ptr<ros2_transport::TopicReader> reader_;
};

}  // namespace rclcpp
