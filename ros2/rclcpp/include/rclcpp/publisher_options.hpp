#pragma once

#include <memory>

#include "rclcpp/callback_group.hpp"

namespace rclcpp {

template <typename Allocator = std::allocator<void>>
struct PublisherOptionsWithAllocator {
  CallbackGroup::SharedPtr callback_group;
};
using PublisherOptions = PublisherOptionsWithAllocator<>;

template <typename Allocator = std::allocator<void>>
struct SubscriptionOptionsWithAllocator {
  // The group whose rule the callback runs under; the node's default group when empty.
  CallbackGroup::SharedPtr callback_group;
};
using SubscriptionOptions = SubscriptionOptionsWithAllocator<>;

}  // namespace rclcpp
