/*
 * Defines the executor's settings (its context, the global default unless set) and
 * spin_until_future_complete's results.
 */
#pragma once

#include "rclcpp/context.hpp"

namespace rclcpp {

struct ExecutorOptions {
  ExecutorOptions() : context(contexts::get_global_default_context()) {}
  Context::SharedPtr context;
};

enum class FutureReturnCode { SUCCESS, INTERRUPTED, TIMEOUT };

}  // namespace rclcpp
