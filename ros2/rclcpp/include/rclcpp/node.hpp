/*
 * Declares the node through which user code creates endpoints. Each create_* call builds the
 * endpoint around the node's shared NodeCore. Every create_* call except create_publisher then
 * registers the endpoint with the core as an executable under a callback group, so an executor
 * holding the node can find and run it. The node itself keeps only the core and its clock; the
 * name, namespace, logger and default group are all read from the core.
 */
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "rclcpp/callback_group.hpp"
#include "rclcpp/client.hpp"
#include "rclcpp/clock.hpp"
#include "rclcpp/detail/node_core.hpp"
#include "rclcpp/logger.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/node_options.hpp"
#include "rclcpp/publisher.hpp"
#include "rclcpp/publisher_options.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/service.hpp"
#include "rclcpp/subscription.hpp"
#include "rclcpp/time.hpp"
#include "rclcpp/timer.hpp"

namespace rclcpp {

// A ROS 2 node: a named, namespaced owner of publishers, subscriptions and timers. Usable as a
// base class and through std::make_shared. Throws InvalidNodeNameError/InvalidNamespaceError
// for bad names and RCLError when its context is not initialised.
class Node : public std::enable_shared_from_this<Node> {
 public:
  RCLCPP_SMART_PTR_DEFINITIONS(Node)

  explicit Node(const std::string& node_name, const NodeOptions& options = NodeOptions());
  Node(const std::string& node_name, const std::string& namespace_,
       const NodeOptions& options = NodeOptions());
  virtual ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  const char* get_name() const { return core_->name().c_str(); }
  const char* get_namespace() const { return core_->node_namespace().c_str(); }
  std::string get_fully_qualified_name() const { return core_->fully_qualified_name(); }
  Logger get_logger() const { return core_->logger(); }
  Clock::SharedPtr get_clock() { return clock_; }
  Clock::ConstSharedPtr get_clock() const { return clock_; }
  // Reads the node's clock, so the result follows whatever time source that clock uses.
  Time now() const { return clock_->now(); }

  CallbackGroup::SharedPtr create_callback_group(CallbackGroupType group_type,
                                                 bool automatically_add_to_executor_with_node = true);
  CallbackGroup::SharedPtr get_default_callback_group() const { return core_->default_callback_group(); }

  template <typename MessageT, typename AllocatorT = std::allocator<void>,
            typename PublisherT = Publisher<MessageT, AllocatorT>>
  std::shared_ptr<PublisherT> create_publisher(
      const std::string& topic_name, const QoS& qos,
      const PublisherOptionsWithAllocator<AllocatorT>& options = PublisherOptionsWithAllocator<AllocatorT>()) {
    (void)options;
    // The publisher receives the core, not the Node. It is not registered with the core because
    // publishing happens on the caller's thread.
    return std::make_shared<PublisherT>(core_, topic_name, qos);
  }

  template <typename MessageT, typename CallbackT, typename AllocatorT = std::allocator<void>,
            typename SubscriptionT = Subscription<MessageT, AllocatorT>>
  std::shared_ptr<SubscriptionT> create_subscription(
      const std::string& topic_name, const QoS& qos, CallbackT&& callback,
      const SubscriptionOptionsWithAllocator<AllocatorT>& options =
          SubscriptionOptionsWithAllocator<AllocatorT>()) {
    // The user's callable is wrapped in AnySubscriptionCallback first, so Subscription stores one
    // type whatever form of callback was given.
    auto subscription = std::make_shared<SubscriptionT>(
        core_, topic_name, qos,
        detail::AnySubscriptionCallback<MessageT>(std::forward<CallbackT>(callback)));
    // Registration is what lets an executor see the subscription; an empty options.callback_group
    // means the node's default group.
    core_->add_executable(subscription, options.callback_group);
    return subscription;
  }

  template <typename DurationRepT, typename DurationT, typename CallbackT>
  typename WallTimer<CallbackT>::SharedPtr create_wall_timer(
      std::chrono::duration<DurationRepT, DurationT> period, CallbackT callback,
      CallbackGroup::SharedPtr group = nullptr) {
    // detail::timer_period converts any duration unit, e.g. 500ms or 0.5s, to the timer's period;
    // the timer also gets the node's context.
    auto timer = std::make_shared<WallTimer<CallbackT>>(detail::timer_period(period),
                                                         std::move(callback), core_->context());
    // The group, null by default, is handed to the core as a subscription's is.
    core_->add_executable(timer, std::move(group));
    return timer;
  }

  template <typename ServiceT, typename CallbackT>
  typename Service<ServiceT>::SharedPtr create_service(
      const std::string& service_name, CallbackT&& callback,
      const rmw_qos_profile_t& qos_profile = rmw_qos_profile_services_default,
      CallbackGroup::SharedPtr group = nullptr) {
    // The callback must take (request, response) or (header, request, response); Service's
    // constructor rejects any other shape at compile time.
    auto service = std::make_shared<Service<ServiceT>>(core_, service_name,
                                                       std::forward<CallbackT>(callback), qos_profile);
    core_->add_executable(service, std::move(group));
    return service;
  }

  template <typename ServiceT>
  typename Client<ServiceT>::SharedPtr create_client(
      const std::string& service_name,
      const rmw_qos_profile_t& qos_profile = rmw_qos_profile_services_default,
      CallbackGroup::SharedPtr group = nullptr) {
    // Like a service, the client is registered with the core under the given group, so an executor
    // holding the node runs its work.
    auto client = std::make_shared<Client<ServiceT>>(core_, service_name, qos_profile);
    core_->add_executable(client, std::move(group));
    return client;
  }

  // For executors and for the services/actions layer.
  const std::shared_ptr<detail::NodeCore>& get_node_core() const { return core_; }

 private:
  // Handed to every endpoint at creation, and PublisherBase keeps its own copy, so the core can
  // outlive the Node object while endpoints hold it.
  std::shared_ptr<detail::NodeCore> core_;
  // Returned by get_clock and read by now().
  Clock::SharedPtr clock_;
};

}  // namespace rclcpp
