#pragma once

#include <atomic>
#include <mutex>
#include <string>

// Severity levels of the robot status.
namespace RobotStatus {
enum Level : int { DEBUG = 0, INFO = 1, WARN = 2, ERROR = 3, FATAL = 4 };
}

// Causes that hold the status at ERROR, each until its own event clears it: a successful recover
// (stop request, failure), the emergency stop's release and then a recover, the motors answering
// again (outage). One bit each.
enum class ErrorCause : unsigned {
  kStopRequest = 1u << 0,
  kEmergencyStop = 1u << 1,
  kFailure = 1u << 2,
  kOutage = 1u << 3,
};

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

  // Sets the cause's latch and records the message at ERROR, in one step.
  void latchError(ErrorCause cause, int code, const char* file, int line, const char* fmt, ...)
      __attribute__((format(printf, 6, 7)));
  // Clears the cause's latch. When no latch is left, the message is recorded at level and the
  // status falls back to it (a FATAL status stays); otherwise nothing is recorded. True when the
  // status is below ERROR afterwards.
  bool releaseError(ErrorCause cause, int level, int code, const char* file, int line,
                    const char* fmt, ...) __attribute__((format(printf, 7, 8)));
  // A recover: clears the latches of causes only if that leaves none set and the status is not
  // FATAL, and then records the message at level so the status falls back. True when it did;
  // otherwise nothing changes.
  bool recoverFrom(unsigned causes, int level, int code, const char* file, int line,
                   const char* fmt, ...) __attribute__((format(printf, 7, 8)));
  bool isErrorLatched(ErrorCause cause) const {
    return (error_latches_.load() & static_cast<unsigned>(cause)) != 0;
  }
  unsigned errorLatches() const { return error_latches_.load(); }

  // Read and written by several threads without status_mutex_.
  std::atomic<int> status_level_{RobotStatus::DEBUG};
  std::atomic<int> print_level_{5};
  std::atomic<bool> recover_flag_{false};

  int statusCode();
  std::string statusMessage();

 private:
  StatusLogger() = default;

  // Replaces the record by the usual rule, except that nothing lowers the status below ERROR
  // while a latch is set (status_mutex_ held). force_fall_back: replace as a raised recover flag
  // would.
  void recordLocked(int level, int code, const std::string& text, bool force_fall_back);
  void printRecord(int level, const char* file, int line, const std::string& text);

  int status_code_ = 0;
  std::mutex status_mutex_;
  std::string status_message_;
  // ErrorCause bits; written under status_mutex_ together with the record.
  std::atomic<unsigned> error_latches_{0};
};

#define ROBOTSTATUS() (StatusLogger::instance()->status_level_.load())
