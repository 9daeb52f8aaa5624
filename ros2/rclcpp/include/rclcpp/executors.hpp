/*
 * Free functions that spin a single node on a temporary SingleThreadedExecutor, for programs that
 * need no executor of their own.
 */
#pragma once

#include <chrono>

#include "rclcpp/executor.hpp"
#include "rclcpp/executors/multi_threaded_executor.hpp"
#include "rclcpp/executors/single_threaded_executor.hpp"
#include "rclcpp/node.hpp"

namespace rclcpp {

// Spins a node on a single-threaded executor until shutdown.
void spin(Node::SharedPtr node);
void spin_some(Node::SharedPtr node);

template <typename FutureT, typename TimeRepT = int64_t, typename TimeT = std::milli>
FutureReturnCode spin_until_future_complete(
    Node::SharedPtr node, const FutureT& future,
    std::chrono::duration<TimeRepT, TimeT> timeout = std::chrono::duration<TimeRepT, TimeT>(-1)) {
  executors::SingleThreadedExecutor executor;
  // Throws std::runtime_error when the node already belongs to an executor, so a node held
  // elsewhere cannot be used here.
  executor.add_node(node);
  FutureReturnCode result = executor.spin_until_future_complete(future, timeout);
  // Removing the node before the local executor is destroyed lets it be added to another executor
  // afterwards.
  executor.remove_node(node);
  return result;
}

}  // namespace rclcpp
