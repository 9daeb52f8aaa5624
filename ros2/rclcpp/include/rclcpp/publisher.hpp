/*
 * Typed publisher: the message type selects the introspection type support handed to
 * PublisherBase, and both publish overloads pass the message's address to the type-erased writer
 * path.
 */
#pragma once

#include <rosidl_typesupport_introspection_cpp/message_type_support_decl.hpp>

#include <memory>

#include "rclcpp/macros.hpp"
#include "rclcpp/publisher_base.hpp"

namespace rclcpp {

template <typename MessageT, typename AllocatorT = std::allocator<void>>
class Publisher : public PublisherBase {
 public:
  RCLCPP_SMART_PTR_DEFINITIONS(Publisher<MessageT, AllocatorT>)

  Publisher(std::shared_ptr<detail::NodeCore> node, const std::string& topic_name, const QoS& qos)
      : PublisherBase(std::move(node), topic_name,
                      rosidl_typesupport_introspection_cpp::get_message_type_support_handle<MessageT>(),
                      qos) {}

  void publish(const MessageT& message) { publish_type_erased(&message); }
  // The message is published from the pointer and then freed when the argument goes out of scope
  // at the end of the call.
  void publish(std::unique_ptr<MessageT> message) { publish_type_erased(message.get()); }
};

}  // namespace rclcpp
