#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace rclcpp {
namespace detail {

// Turns any of the callback forms rclcpp accepts (const T&, shared_ptr<const T>,
// shared_ptr<T>, unique_ptr<T>, std::bind of a member function with one of these) into one
// call taking the freshly taken message.
template <typename MessageT>
class AnySubscriptionCallback {
 public:
  template <typename CallbackT>
  explicit AnySubscriptionCallback(CallbackT&& callback)
      : dispatch_(wrap(std::forward<CallbackT>(callback))) {}

  void operator()(std::shared_ptr<MessageT> message) const { dispatch_(std::move(message)); }

 private:
  using Dispatch = std::function<void(std::shared_ptr<MessageT>)>;

  template <typename CallbackT>
  static Dispatch wrap(CallbackT&& callback) {
    using Fn = std::decay_t<CallbackT>;
    Fn fn(std::forward<CallbackT>(callback));
    if constexpr (std::is_invocable_v<Fn&, const MessageT&>) {
      return [fn](std::shared_ptr<MessageT> message) mutable { fn(*message); };
    } else if constexpr (std::is_invocable_v<Fn&, std::shared_ptr<const MessageT>>) {
      return [fn](std::shared_ptr<MessageT> message) mutable {
        fn(std::shared_ptr<const MessageT>(std::move(message)));
      };
    } else if constexpr (std::is_invocable_v<Fn&, std::shared_ptr<MessageT>>) {
      return [fn](std::shared_ptr<MessageT> message) mutable { fn(std::move(message)); };
    } else if constexpr (std::is_invocable_v<Fn&, std::unique_ptr<MessageT>>) {
      return [fn](std::shared_ptr<MessageT> message) mutable {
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
