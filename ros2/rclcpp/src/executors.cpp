/*
 * Spins one node on a temporary single-threaded executor, added before and removed after the spin
 * so the node can join another executor afterwards.
 */
#include "rclcpp/executors.hpp"

namespace rclcpp {

void spin(Node::SharedPtr node) {
  executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  executor.spin();
  executor.remove_node(node);
}

void spin_some(Node::SharedPtr node) {
  executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  executor.spin_some();
  executor.remove_node(node);
}

}  // namespace rclcpp
