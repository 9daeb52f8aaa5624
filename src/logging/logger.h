#pragma once

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "log_colors.h"

namespace spdlog {
class logger;
}

// The process-wide message log: one spdlog logger configured once from SPDLOG_STDOUT,
// SPDLOG_SYSTEMD and SPDLOG_LEVEL. Reached through the LOG_* macros.
class Logger {
 public:
  static Logger& instance(const std::string& name);

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;
  ~Logger();

  // Steps the message counter (when the level passes), prefixes "NNN [LEVEL] " and hands the
  // line to spdlog with the call site. level uses spdlog's numbering: 2 info, 3 warn, 4 error.
  void write(int level, const char* file, int line, const char* func, const std::string& text);

  int logLevel() const { return log_level_; }
  std::shared_ptr<spdlog::logger> spdLogger() const { return spd_logger_; }

 private:
  explicit Logger(const std::string& name);

  std::shared_ptr<spdlog::logger> spd_logger_;
  std::atomic<std::uint8_t> msg_count_{0};  // stepped by every thread that logs
  int log_level_ = 2;
};

#define ARM_LOG_AT_(level, ...)                                               \
  Logger::instance("spdlog").write((level), __FILE__, __LINE__, __FUNCTION__, \
                                   fmt::format(__VA_ARGS__))
#define LOG_INFO(...) ARM_LOG_AT_(2, __VA_ARGS__)
#define LOG_WARN(...) ARM_LOG_AT_(3, __VA_ARGS__)
#define LOG_ERROR(...) ARM_LOG_AT_(4, __VA_ARGS__)
