#pragma once

#include "rcl/allocator.h"

namespace rclcpp {

// Options of rclcpp::init. The allocator is accepted for compatibility; messages use std::allocator.
class InitOptions {
 public:
  bool shutdown_on_signal = true;

  explicit InitOptions(rcl_allocator_t allocator = rcl_get_default_allocator()) : allocator_(allocator) {}

  bool auto_initialize_logging() const { return true; }
  InitOptions& auto_initialize_logging(bool) { return *this; }
  const rcl_allocator_t& get_allocator() const { return allocator_; }

 private:
  rcl_allocator_t allocator_;
};

enum class SignalHandlerOptions { All, SigInt, SigTerm, None };

}  // namespace rclcpp
