/*
 * Prints log records to stderr, or to stdout when RCUTILS_LOGGING_USE_STDOUT is 1, using the
 * RCUTILS_CONSOLE_OUTPUT_FORMAT template or a default one. A logger's level is looked up by exact
 * name in a process-wide map, falling back to a shared default threshold, and each record is
 * written whole under the same mutex that guards the map. Colour codes wrap the line when the
 * stream is a terminal or RCUTILS_COLORIZED_OUTPUT forces them.
 */
#include "rclcpp/logging.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace rclcpp {

namespace {

struct LoggingState {
  std::mutex mutex;
  std::map<std::string, Logger::Level> levels;
  // Atomic, so the default threshold can be read and set without the map mutex; it starts at Info.
  std::atomic<int> default_level{static_cast<int>(Logger::Level::Info)};
};

LoggingState& state() {
  static LoggingState logging;
  return logging;
}

const char* severity_name(Logger::Level level) {
  switch (level) {
    case Logger::Level::Debug: return "DEBUG";
    case Logger::Level::Info: return "INFO";
    case Logger::Level::Warn: return "WARN";
    case Logger::Level::Error: return "ERROR";
    case Logger::Level::Fatal: return "FATAL";
    // Unset and any value outside the named levels print as UNSET.
    default: return "UNSET";
  }
}

const char* severity_colour(Logger::Level level) {
  switch (level) {
    case Logger::Level::Debug: return "\033[32m";
    case Logger::Level::Warn: return "\033[33m";
    case Logger::Level::Error:
    case Logger::Level::Fatal: return "\033[31m";
    // Info has no colour code, so its lines stay plain.
    default: return "";
  }
}

FILE* output_stream() {
  // Read on every record, so a change to the variable applies from the next one.
  const char* use_stdout = std::getenv("RCUTILS_LOGGING_USE_STDOUT");
  return use_stdout != nullptr && std::string(use_stdout) == "1" ? stdout : stderr;
}

bool colourise(FILE* stream) {
  const char* setting = std::getenv("RCUTILS_COLORIZED_OUTPUT");
  if (setting != nullptr && std::string(setting) == "1") {
    return true;
  }
  if (setting != nullptr && std::string(setting) == "0") {
    return false;
  }
  // When the variable is unset or has any other value, colour follows whether the stream is a
  // terminal.
  return ::isatty(::fileno(stream)) != 0;
}

std::string format_time(int64_t nanoseconds, bool as_nanoseconds) {
  char text[48];
  if (as_nanoseconds) {
    std::snprintf(text, sizeof(text), "%" PRId64, nanoseconds);
  } else {
    // Seconds are zero-padded to ten digits and nanoseconds to nine: 1500000000 ns prints as
    // 0000000001.500000000.
    std::snprintf(text, sizeof(text), "%010" PRId64 ".%09" PRId64, nanoseconds / 1000000000,
                  nanoseconds % 1000000000);
  }
  return text;
}

struct LogRecord {
  const Logger& logger;
  Logger::Level level;
  const char* file;
  int line;
  const char* function;
  // Holds references, so a record must not outlive the logger and message it was built from.
  const std::string& message;
  int64_t time_ns;
};

std::string substitute(const std::string& key, const LogRecord& record) {
  if (key == "severity") return severity_name(record.level);
  if (key == "name") return record.logger.get_name();
  if (key == "message") return record.message;
  if (key == "time") return format_time(record.time_ns, false);
  if (key == "time_as_nanoseconds") return format_time(record.time_ns, true);
  if (key == "function_name") return record.function;
  if (key == "file_name") return record.file;
  if (key == "line_number") return std::to_string(record.line);
  // An unknown key is written back as it came, braces included.
  return "{" + key + "}";
}

// Expands "{severity}", "{name}" and the other rcutils tokens of the output format.
std::string render(const std::string& format, const LogRecord& record) {
  std::string out;
  for (size_t i = 0; i < format.size(); ++i) {
    // A '{' with no later '}' is copied as is; braces do not nest, so in "{a{b}" the key is "a{b".
    size_t close = format[i] == '{' ? format.find('}', i) : std::string::npos;
    if (close == std::string::npos) {
      out += format[i];
      continue;
    }
    out += substitute(format.substr(i + 1, close - i - 1), record);
    i = close;
  }
  return out;
}

std::string output_format() {
  const char* custom = std::getenv("RCUTILS_CONSOLE_OUTPUT_FORMAT");
  // An empty value counts as unset.
  if (custom != nullptr && *custom != '\0') {
    return custom;
  }
  return "[{severity}] [{time}] [{name}]: {message}";
}

}  // namespace

Logger get_logger(const std::string& name) { return Logger(name); }

Logger Logger::get_child(const std::string& suffix) const {
  return Logger(*name_ + "." + suffix);
}

void Logger::set_level(Level level) {
  std::lock_guard<std::mutex> lock(state().mutex);
  // Stored under the full dotted name; loggers made by get_child have their own entries and do not
  // inherit this level.
  state().levels[*name_] = level;
}

namespace detail {

void set_default_log_level(Logger::Level level) {
  state().default_level.store(static_cast<int>(level));
}

bool logging_enabled_for(const Logger& logger, Logger::Level level) {
  int threshold = state().default_level.load();
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    auto found = state().levels.find(logger.get_name());
    // An Unset entry falls back to the default threshold, so set_level(Unset) undoes an earlier
    // level.
    if (found != state().levels.end() && found->second != Logger::Level::Unset) {
      threshold = static_cast<int>(found->second);
    }
  }
  // A record passes when its level's numeric value is at least the threshold's.
  return static_cast<int>(level) >= threshold;
}

void log_text(const Logger& logger, Logger::Level level, const char* file, int line,
              const char* function, const std::string& text) {
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const LogRecord record{logger, level, file, line, function, text, now};
  FILE* stream = output_stream();
  // Formatting and colouring happen before the lock; only the write and flush are serialised, so
  // lines from different threads never interleave.
  std::string line_text = render(output_format(), record);
  if (colourise(stream) && *severity_colour(level) != '\0') {
    line_text = severity_colour(level) + line_text + "\033[0m";
  }
  line_text += '\n';
  std::lock_guard<std::mutex> lock(state().mutex);
  std::fwrite(line_text.data(), 1, line_text.size(), stream);
  std::fflush(stream);
}

void log_format(const Logger& logger, Logger::Level level, const char* file, int line,
                const char* function, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // The sizing call reads a copy, because a va_list cannot be reused after vsnprintf has read it;
  // it returns the length without the terminator.
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A formatting error (negative length) or an empty result logs an empty message.
  std::vector<char> text(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
  if (length > 0) {
    std::vsnprintf(text.data(), text.size(), format, args);
  }
  va_end(args);
  log_text(logger, level, file, line, function, std::string(text.data()));
}

}  // namespace detail
}  // namespace rclcpp
