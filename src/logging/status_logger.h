#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>

// Severity levels of the robot status.
namespace RobotStatus {
enum Level : int { DEBUG = 0, INFO = 1, WARN = 2, ERROR = 3, FATAL = 4 };
}

// Causes that hold the status at ERROR, each until its own event clears it: a successful recover
// (stop request, failure), the emergency stop's release and then a recover, the motors answering
// again (outage). One bit each. Each latch keeps when its cause arrived (arrival_clock.h), so
// that a recover clears only what arrived before it did.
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

  // Sets the cause's latch and records the message at ERROR, in one step. The cause arrives now.
  void latchError(ErrorCause cause, int code, const char* file, int line, const char* fmt, ...)
      __attribute__((format(printf, 6, 7)));
  // The same for a cause that arrived at arrival_ns (a request's reception time), which its
  // handler may run well after.
  void latchErrorArrivedAt(ErrorCause cause, std::int64_t arrival_ns, int code, const char* file,
                           int line, const char* fmt, ...) __attribute__((format(printf, 7, 8)));
  // A set latch's cause lasted until arrival_ns (an emergency stop until its release): only a
  // recover that arrived later clears it.
  void extendLatch(ErrorCause cause, std::int64_t arrival_ns);
  // Clears the cause's latch. When no latch is left, the message is recorded at level and the
  // status falls back to it (a FATAL status stays); otherwise nothing is recorded. True when the
  // status is below ERROR afterwards.
  bool releaseError(ErrorCause cause, int level, int code, const char* file, int line,
                    const char* fmt, ...) __attribute__((format(printf, 7, 8)));
  // A recover: clears the latches of causes only if that leaves none set and the status is not
  // FATAL, and then records the message at level so the status falls back. True when it did;
  // otherwise nothing changes. Clears every latch of causes, whenever it arrived.
  bool recoverFrom(unsigned causes, int level, int code, const char* file, int line,
                   const char* fmt, ...) __attribute__((format(printf, 7, 8)));
  // A recover that arrived at arrival_ns: as recoverFrom, but a latch of causes whose cause
  // arrived at or after the recover is left set (and so the recover changes nothing). A stop the
  // recover never saw coming is never erased by it.
  bool recoverArrivedAt(unsigned causes, std::int64_t arrival_ns, int level, int code,
                        const char* file, int line, const char* fmt, ...)
      __attribute__((format(printf, 8, 9)));
  // A refusal made because the status was ERROR or worse: recorded at ERROR only while it still
  // is, so that a status that fell since the refusal looked (a cause cleared meanwhile) stays
  // fallen instead of being raised with no cause behind it. Printed either way.
  void logRefusal(int code, const char* file, int line, const char* fmt, ...)
      __attribute__((format(printf, 5, 6)));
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
  void latchText(ErrorCause cause, std::int64_t arrival_ns, int code, const char* file, int line,
                 const std::string& text);
  bool recoverText(unsigned causes, std::int64_t arrival_ns, int level, int code,
                   const char* file, int line, const std::string& text);
  // Latches of causes whose cause arrived before arrival_ns (status_mutex_ held).
  unsigned latchesArrivedBefore(unsigned causes, std::int64_t arrival_ns) const;
  static std::size_t latchIndex(ErrorCause cause);

  int status_code_ = 0;
  std::mutex status_mutex_;
  std::string status_message_;
  // ErrorCause bits; written under status_mutex_ together with the record.
  std::atomic<unsigned> error_latches_{0};
  // When each latch's cause arrived (the latest, for a cause that came again while latched);
  // under status_mutex_. Indexed by the cause's bit.
  std::array<std::int64_t, 4> latch_arrival_ns_{};
};

#define ROBOTSTATUS() (StatusLogger::instance()->status_level_.load())
