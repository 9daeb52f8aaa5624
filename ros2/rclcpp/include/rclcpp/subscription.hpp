#pragma once

#include <rosidl_typesupport_introspection_cpp/message_type_support_decl.hpp>

#include <atomic>
#include <memory>

#include "rclcpp/detail/any_subscription_callback.hpp"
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
    std::shared_ptr<MessageT> message = std::atomic_exchange(&spare_, std::shared_ptr<MessageT>());
    if (!message) {
      message = std::make_shared<MessageT>();
    }
    if (take_type_erased(message.get())) {
      callback_(message);
    }
    // Nobody kept it: the next sample is decoded into it, and its sequences keep their memory.
    if (message.use_count() == 1) {
      std::atomic_store(&spare_, std::move(message));
    }
  }

 private:
  detail::AnySubscriptionCallback<MessageT> callback_;
  // Read and written with the atomic shared_ptr functions: a reentrant group runs execute()
  // on several threads at once.
  std::shared_ptr<MessageT> spare_;
};

}  // namespace rclcpp
