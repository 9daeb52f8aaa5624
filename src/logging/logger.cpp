/*
 * Builds the process-wide spdlog logger from environment variables and writes counted, prefixed
 * lines through it. The sinks come from SPDLOG_STDOUT and SPDLOG_SYSTEMD, and the level comes from
 * SPDLOG_LEVEL. Any unset or unrecognised value prints a notice straight to stdout, because the
 * logger does not exist yet at that point. write then steps a shared counter and hands the text to
 * spdlog.
 */
#include "logger.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/systemd_sink.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void notice(const char* text) {
  // Flushed at once so the notice is not held in the stdio buffer.
  std::fputs(text, stdout);
  std::fflush(stdout);
}

// Returns the level for SPDLOG_LEVEL, printing the notice the value calls for.
int levelFromEnvironment() {
  const char* value = std::getenv("SPDLOG_LEVEL");
  if (value == nullptr) {
    notice("environment variable SPDLOG_LEVEL is not set, and set default level\n");
    return 2;
  }
  // Indexes follow spdlog's level numbering, so "warning" maps to 3; any other spelling, "warn"
  // included, falls back to 2 (info).
  static const char* const kNames[] = {"trace", "debug", "info", "warning", "error", "critical"};
  for (int i = 0; i < 6; ++i) {
    if (std::strcmp(value, kNames[i]) == 0) return i;
  }
  notice("environment variable SPDLOG_LEVEL is invalid, and set default level\n");
  return 2;
}

}  // namespace

Logger& Logger::instance(const std::string& name) {
  // A function-local static, built on the first call with that call's name; names passed later are
  // ignored.
  static Logger logger(name);
  return logger;
}

Logger::Logger(const std::string& name) {
  try {
    std::vector<spdlog::sink_ptr> sinks;
    const char* to_stdout = std::getenv("SPDLOG_STDOUT");
    if (to_stdout == nullptr) {
      notice("environment variable SPDLOG_STDOUT is not set, and set true\n");
      sinks.push_back(std::make_shared<spdlog::sinks::stdout_color_sink_mt>());
    } else if (std::strcmp(to_stdout, "true") == 0) {
      sinks.push_back(std::make_shared<spdlog::sinks::stdout_color_sink_mt>());
    } else if (std::strcmp(to_stdout, "false") != 0) {
      notice("environment variable SPDLOG_STDOUT is invalid, and set true\n");
      sinks.push_back(std::make_shared<spdlog::sinks::stdout_color_sink_mt>());
    }

    const char* to_journal = std::getenv("SPDLOG_SYSTEMD");
    if (to_journal == nullptr) {
      notice("environment variable SPDLOG_SYSTEMD is not set, and set false\n");
    } else if (std::strcmp(to_journal, "true") == 0) {
      sinks.push_back(std::make_shared<spdlog::sinks::systemd_sink_mt>());
    } else if (std::strcmp(to_journal, "false") != 0) {
      notice("environment variable SPDLOG_SYSTEMD is invalid, and set false\n");
    }

    spd_logger_ = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
    log_level_ = levelFromEnvironment();
    spd_logger_->set_level(static_cast<spdlog::level::level_enum>(log_level_));
    spd_logger_->set_pattern("%v");
  } catch (const std::exception&) {
    // A logging set-up failure must not stop the controller; messages are then dropped.
  }
}

Logger::~Logger() = default;

void Logger::write(int level, const char* file, int line, const char* func,
                   const std::string& text) {
  static const char* const kPrefixes[] = {"{0:3d} [INFO] ", "{0:3d} [WARN] ", "{0:3d} [ERROR] "};
  // A message below the level takes the current count for its prefix without stepping it.
  std::uint8_t count = msg_count_.load(std::memory_order_relaxed);
  if (log_level_ <= level) {
    count = static_cast<std::uint8_t>(msg_count_.fetch_add(1, std::memory_order_relaxed) + 1);
  }
  // Only levels 2 to 4 have a prefix in kPrefixes; other levels are dropped, and so is everything
  // when set-up failed.
  if (!spd_logger_ || level < 2 || level > 4) return;
  // count % 128 keeps the prefix within three digits; e.g. count 130 prints "  2 [INFO] ".
  const std::string prefix = fmt::format(fmt::runtime(kPrefixes[level - 2]), count % 128);
  spd_logger_->log(spdlog::source_loc{file, line, func},
                   static_cast<spdlog::level::level_enum>(level), "{}", prefix + text);
}
