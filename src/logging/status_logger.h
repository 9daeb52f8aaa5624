#pragma once

#include <atomic>
#include <mutex>
#include <string>

// Severity levels of the robot status.
namespace RobotStatus {
enum Level : int { DEBUG = 0, INFO = 1, WARN = 2, ERROR = 3, FATAL = 4 };
}

// Process-wide record of the robot's condition: keeps the most severe (level, code, text) and
// prints status lines in colour once the print threshold allows it. Never destroyed.
class StatusLogger {
 public:
  static StatusLogger* instance();

  StatusLogger(const StatusLogger&) = delete;
  StatusLogger& operator=(const StatusLogger&) = delete;

  void log(int level, int code, const char* file, int line, const char* fmt, ...)
      __attribute__((format(printf, 6, 7)));
  void print(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

  // Read and written by several threads without status_mutex_.
  std::atomic<int> status_level_{RobotStatus::DEBUG};
  std::atomic<int> print_level_{5};
  std::atomic<bool> recover_flag_{false};

  int statusCode();
  std::string statusMessage();

 private:
  StatusLogger() = default;

  int status_code_ = 0;
  std::mutex status_mutex_;
  std::string status_message_;
};

#define ROBOTSTATUS() (StatusLogger::instance()->status_level_.load())
