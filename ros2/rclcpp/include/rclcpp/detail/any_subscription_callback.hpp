#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "rclcpp/message_info.hpp"

namespace rclcpp {
namespace detail {

// Turns any of the callback forms rclcpp accepts (const T&, shared_ptr<const T>,
// shared_ptr<T>, unique_ptr<T>, std::bind of a member function with one of these, and the
// first two followed by const MessageInfo&) into one call taking the freshly taken message and
// what the middleware told about it.
template <typename MessageT>
class AnySubscriptionCallback {
 public:
  template <typename CallbackT>
  explicit AnySubscriptionCallback(CallbackT&& callback)
      : dispatch_(wrap(std::forward<CallbackT>(callback))) {}

  void operator()(std::shared_ptr<MessageT> message, const MessageInfo& info) const {
    dispatch_(std::move(message), info);
  }

 private:
  using Dispatch = std::function<void(std::shared_ptr<MessageT>, const MessageInfo&)>;

  template <typename CallbackT>
  static Dispatch wrap(CallbackT&& callback) {
    using Fn = std::decay_t<CallbackT>;
    Fn fn(std::forward<CallbackT>(callback));
    if constexpr (std::is_invocable_v<Fn&, const MessageT&, const MessageInfo&>) {
      return [fn](std::shared_ptr<MessageT> message, const MessageInfo& info) mutable {
        fn(*message, info);
      };
    } else if constexpr (std::is_invocable_v<Fn&, std::shared_ptr<const MessageT>,
                                             const MessageInfo&>) {
      return [fn](std::shared_ptr<MessageT> message, const MessageInfo& info) mutable {
        fn(std::shared_ptr<const MessageT>(std::move(message)), info);
      };
    } else if constexpr (std::is_invocable_v<Fn&, const MessageT&>) {
      return [fn](std::shared_ptr<MessageT> message, const MessageInfo&) mutable { fn(*message); };
    } else if constexpr (std::is_invocable_v<Fn&, std::shared_ptr<const MessageT>>) {
      return [fn](std::shared_ptr<MessageT> message, const MessageInfo&) mutable {
        fn(std::shared_ptr<const MessageT>(std::move(message)));
      };
    } else if constexpr (std::is_invocable_v<Fn&, std::shared_ptr<MessageT>>) {
      return [fn](std::shared_ptr<MessageT> message, const MessageInfo&) mutable {
        fn(std::move(message));
      };
    } else if constexpr (std::is_invocable_v<Fn&, std::unique_ptr<MessageT>>) {
      return [fn](std::shared_ptr<MessageT> message, const MessageInfo&) mutable {
        fn(std::make_unique<MessageT>(std::move(*message)));
      };
    } else {
      static_assert(std::is_invocable_v<Fn&, const MessageT&>,
                    "subscription callback must take the message by const reference, shared_ptr "
                    "or unique_ptr");
      return {};
    }
  }

  Dispatch dispatch_;
};

}  // namespace detail
}  // namespace rclcpp
