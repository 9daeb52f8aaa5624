/*
 * Logging macros in the style of ROS 2: each macro checks the logger's threshold first and only
 * then builds text, either printf-style through log_format or by streaming into a
 * std::stringstream whose string goes to log_text. Because the arguments appear only inside that
 * check, they are not evaluated when the level is off. The logger expression is evaluated once in
 * either case.
 */
#pragma once

#include <sstream>
#include <string>

#include "rclcpp/logger.hpp"

namespace rclcpp {
namespace detail {

// True when a message at this level passes the logger's threshold; the macros call it before
// building any text.
bool logging_enabled_for(const Logger& logger, Logger::Level level);
// Sets the threshold of loggers without their own (--log-level of the ROS arguments).
void set_default_log_level(Logger::Level level);

// Writes one line "[LEVEL] [sec.nanosec] [name]: text" (or the format in
// RCUTILS_CONSOLE_OUTPUT_FORMAT) to stderr, or stdout when RCUTILS_LOGGING_USE_STDOUT=1.
void log_text(const Logger& logger, Logger::Level level, const char* file, int line,
              const char* function, const std::string& text);

// The format attribute has the compiler check the variadic arguments against the format string:
// parameter 6 is the format, and the variadic arguments start at 7.
__attribute__((format(printf, 6, 7))) void log_format(const Logger& logger, Logger::Level level,
                                                       const char* file, int line,
                                                       const char* function, const char* format,
                                                       ...);

}  // namespace detail
}  // namespace rclcpp

// Binding the logger to a reference evaluates the expression once, although it is used twice;
// do/while(0) makes the macro one statement, so it still works under an unbraced if followed by
// else.
#define RCLCPP_LOG_AT_(level, logger, ...)                                              \
  do {                                                                                  \
    const ::rclcpp::Logger& rclcpp_logger_ = (logger);                                  \
    if (::rclcpp::detail::logging_enabled_for(rclcpp_logger_, level)) {                 \
      ::rclcpp::detail::log_format(rclcpp_logger_, level, __FILE__, __LINE__, __func__, \
                                   __VA_ARGS__);                                        \
    }                                                                                   \
  } while (0)

// stream_arg is pasted after <<, so a chain such as "x=" << x works; the stream is only built when
// the level is enabled.
#define RCLCPP_LOG_STREAM_AT_(level, logger, stream_arg)                              \
  do {                                                                                \
    const ::rclcpp::Logger& rclcpp_logger_ = (logger);                                \
    if (::rclcpp::detail::logging_enabled_for(rclcpp_logger_, level)) {               \
      std::stringstream rclcpp_stream_;                                               \
      rclcpp_stream_ << stream_arg;                                                   \
      ::rclcpp::detail::log_text(rclcpp_logger_, level, __FILE__, __LINE__, __func__, \
                                 rclcpp_stream_.str());                               \
    }                                                                                 \
  } while (0)

// Printf-style forms, e.g. RCLCPP_INFO(node->get_logger(), "got %d", n).
#define RCLCPP_DEBUG(logger, ...) RCLCPP_LOG_AT_(::rclcpp::Logger::Level::Debug, logger, __VA_ARGS__)
#define RCLCPP_INFO(logger, ...) RCLCPP_LOG_AT_(::rclcpp::Logger::Level::Info, logger, __VA_ARGS__)
#define RCLCPP_WARN(logger, ...) RCLCPP_LOG_AT_(::rclcpp::Logger::Level::Warn, logger, __VA_ARGS__)
#define RCLCPP_ERROR(logger, ...) RCLCPP_LOG_AT_(::rclcpp::Logger::Level::Error, logger, __VA_ARGS__)
#define RCLCPP_FATAL(logger, ...) RCLCPP_LOG_AT_(::rclcpp::Logger::Level::Fatal, logger, __VA_ARGS__)

// Stream forms take one chain of << operands, e.g. RCLCPP_WARN_STREAM(logger, "late by " << ms <<
// " ms").
#define RCLCPP_DEBUG_STREAM(logger, s) RCLCPP_LOG_STREAM_AT_(::rclcpp::Logger::Level::Debug, logger, s)
#define RCLCPP_INFO_STREAM(logger, s) RCLCPP_LOG_STREAM_AT_(::rclcpp::Logger::Level::Info, logger, s)
#define RCLCPP_WARN_STREAM(logger, s) RCLCPP_LOG_STREAM_AT_(::rclcpp::Logger::Level::Warn, logger, s)
#define RCLCPP_ERROR_STREAM(logger, s) RCLCPP_LOG_STREAM_AT_(::rclcpp::Logger::Level::Error, logger, s)
#define RCLCPP_FATAL_STREAM(logger, s) RCLCPP_LOG_STREAM_AT_(::rclcpp::Logger::Level::Fatal, logger, s)
