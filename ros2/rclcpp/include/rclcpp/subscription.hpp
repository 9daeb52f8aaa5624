/*
 * Typed subscription run by an executor: each execute call takes at most one sample into a message
 * from its pool. Only when a sample was taken does it call the user callback with the message and
 * its MessageInfo.
 */
#pragma once

#include <rosidl_typesupport_introspection_cpp/message_type_support_decl.hpp>

#include <memory>

#include "rclcpp/detail/any_subscription_callback.hpp"
#include "rclcpp/detail/message_pool.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/subscription_base.hpp"

namespace rclcpp {

template <typename MessageT, typename AllocatorT = std::allocator<void>>
class Subscription : public SubscriptionBase {
 public:
  RCLCPP_SMART_PTR_DEFINITIONS(Subscription<MessageT, AllocatorT>)

  Subscription(std::shared_ptr<detail::NodeCore> node, const std::string& topic_name,
               const QoS& qos, detail::AnySubscriptionCallback<MessageT> callback)
      : SubscriptionBase(std::move(node), topic_name,
                         rosidl_typesupport_introspection_cpp::get_message_type_support_handle<MessageT>(),
                         qos),
        callback_(std::move(callback)) {}

  void execute() override {
    // A message comes from the pool on each call, because the callback receives the shared_ptr and
    // may keep it after this call.
    std::shared_ptr<MessageT> message = pool_->acquire();
    MessageInfo info;
    // If no sample is taken, execute returns without calling the callback.
    if (take_type_erased(message.get(), &info)) {
      callback_(std::move(message), info);
    }
  }

 private:
  detail::AnySubscriptionCallback<MessageT> callback_;
  std::shared_ptr<detail::MessagePool<MessageT>> pool_ = std::make_shared<detail::MessagePool<MessageT>>();
};

}  // namespace rclcpp
