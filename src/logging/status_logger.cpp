/*
 * Keeps one shared record of the robot's status level, code and message, and prints coloured
 * status lines to stdout. Each writer formats its printf-style text first, changes the record and
 * the error latches under status_mutex_, and then prints outside the lock. recordLocked decides
 * whether a new record replaces the old one. latchText, releaseError and recoverText set or clear
 * ErrorCause bits together with the record, and the arrival time kept per latch lets a recover
 * clear only causes that came before it.
 */
#include "status_logger.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <vector>

#include "arrival_clock.h"
#include "log_colors.h"

namespace {

std::string formatText(const char* fmt, va_list args) {
  va_list measure;
  // vsnprintf consumes a va_list, so the length is measured on a copy and args stays usable for
  // the real write.
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, fmt, measure);
  va_end(measure);
  // A negative (encoding error) or zero length yields an empty string, which printRecord then
  // skips.
  if (length <= 0) return std::string();
  std::vector<char> buffer(static_cast<size_t>(length) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), fmt, args);
  return std::string(buffer.data());  // up to the first NUL
}

std::string localTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  // localtime_r fills the caller's struct, so threads printing at once do not share the C
  // library's static one.
  localtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

const std::string& levelColour(int level) {
  static const std::string kNone;
  switch (level) {
    case RobotStatus::INFO:
      return BOLD_GREEN;
    case RobotStatus::WARN:
      return BOLD_YELLOW;
    case RobotStatus::ERROR:
      return PLAIN_RED;
    case RobotStatus::FATAL:
      return BOLD_RED;
    default:
      return kNone;
  }
}

}  // namespace

StatusLogger* StatusLogger::instance() {
  static StatusLogger* const recorder = new StatusLogger();
  return recorder;
}

void StatusLogger::log(int level, int code, const char* file, int line, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string text = formatText(fmt, args);
  va_end(args);
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    recordLocked(level, code, text, false);
  }
  printRecord(level, file, line, text);
}

void StatusLogger::latchError(ErrorCause cause, int code, const char* file, int line,
                              const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string text = formatText(fmt, args);
  va_end(args);
  latchText(cause, arrivalClockNowNs(), code, file, line, text);
}

void StatusLogger::latchErrorArrivedAt(ErrorCause cause, std::int64_t arrival_ns, int code,
                                       const char* file, int line, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string text = formatText(fmt, args);
  va_end(args);
  latchText(cause, arrival_ns, code, file, line, text);
}

std::size_t StatusLogger::latchIndex(ErrorCause cause) {
  // The bit's position is the index: kFailure (1u << 2) maps to 2. cause must be a single set bit,
  // as each ErrorCause is.
  return static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(cause)));
}

void StatusLogger::latchText(ErrorCause cause, std::int64_t arrival_ns, int code,
                             const char* file, int line, const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    // E.g. a latch set at 100 ns and hit again at 90 ns keeps 100; hit at 120 ns, it moves to 120.
    std::int64_t& arrived = latch_arrival_ns_[latchIndex(cause)];
    // fetch_or returns the bits from before, which tells a new latch apart from one already set.
    const unsigned before = error_latches_.fetch_or(static_cast<unsigned>(cause));
    // Latched already: it holds until a recover later than its latest cause.
    if ((before & static_cast<unsigned>(cause)) == 0 || arrival_ns > arrived) arrived = arrival_ns;
    // Recorded under the same lock as the bit, so no other writer's record lands between the two.
    recordLocked(RobotStatus::ERROR, code, text, false);
  }
  printRecord(RobotStatus::ERROR, file, line, text);
}

void StatusLogger::extendLatch(ErrorCause cause, std::int64_t arrival_ns) {
  std::lock_guard<std::mutex> lock(status_mutex_);
  // Only a set latch is extended; an unset one gets its time when latchText sets it.
  if ((error_latches_.load() & static_cast<unsigned>(cause)) == 0) return;
  std::int64_t& arrived = latch_arrival_ns_[latchIndex(cause)];
  if (arrival_ns > arrived) arrived = arrival_ns;
}

unsigned StatusLogger::latchesArrivedBefore(unsigned causes, std::int64_t arrival_ns) const {
  unsigned before = 0;
  const unsigned latched = error_latches_.load() & causes;
  for (std::size_t i = 0; i < latch_arrival_ns_.size(); ++i) {
    const unsigned bit = 1u << i;
    // Strictly before: a latch whose cause arrived at the same nanosecond as the recover stays
    // set.
    if ((latched & bit) != 0 && latch_arrival_ns_[i] < arrival_ns) before |= bit;
  }
  return before;
}

void StatusLogger::logRefusal(int code, const char* file, int line, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string text = formatText(fmt, args);
  va_end(args);
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    if (status_level_.load() >= RobotStatus::ERROR) {
      recordLocked(RobotStatus::ERROR, code, text, false);
    }
  }
  printRecord(RobotStatus::ERROR, file, line, text);
}

bool StatusLogger::releaseError(ErrorCause cause, int level, int code, const char* file, int line,
                                const char* fmt, ...) {
  bool recorded = false;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    // fetch_and returns the bits before clearing; masking out cause leaves what other causes still
    // hold. E.g. latches 0b0101, releasing kFailure (0b0100) leaves 0b0001, so nothing is
    // recorded.
    if ((error_latches_.fetch_and(~static_cast<unsigned>(cause)) &
         ~static_cast<unsigned>(cause)) == 0) {
      va_list args;
      va_start(args, fmt);
      text = formatText(fmt, args);
      va_end(args);
      recordLocked(level, code, text, true);
      recorded = true;
    }
  }
  if (recorded) printRecord(level, file, line, text);
  // Read after the lock is released, so another thread's record may already have moved it.
  return status_level_.load() < RobotStatus::ERROR;
}

bool StatusLogger::recoverFrom(unsigned causes, int level, int code, const char* file, int line,
                               const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string text = formatText(fmt, args);
  va_end(args);
  // The largest arrival time makes every set latch count as arrived before this recover.
  return recoverText(causes, std::numeric_limits<std::int64_t>::max(), level, code, file, line,
                     text);
}

bool StatusLogger::recoverArrivedAt(unsigned causes, std::int64_t arrival_ns, int level,
                                    int code, const char* file, int line, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string text = formatText(fmt, args);
  va_end(args);
  return recoverText(causes, arrival_ns, level, code, file, line, text);
}

bool StatusLogger::recoverText(unsigned causes, std::int64_t arrival_ns, int level, int code,
                               const char* file, int line, const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    if (status_level_.load() == RobotStatus::FATAL) return false;
    // Only latches of causes that arrived before the recover are its to clear.
    if (error_latches_.load() != latchesArrivedBefore(causes, arrival_ns)) return false;
    // Equality means every set latch is one of causes; e.g. latches kFailure|kOutage with causes
    // kFailure alone fail here and change nothing.
    error_latches_.store(0);
    recordLocked(level, code, text, true);
  }
  printRecord(level, file, line, text);
  return status_level_.load() < RobotStatus::ERROR;
}

void StatusLogger::recordLocked(int level, int code, const std::string& text,
                                bool force_fall_back) {
  const int current = status_level_.load();
  // fall_back lets a lower level replace the record, when forced or while recover_flag_ is raised;
  // a FATAL record never falls back.
  const bool fall_back = current != RobotStatus::FATAL && (force_fall_back || recover_flag_.load());
  // Otherwise only an equal or higher level replaces: WARN over INFO does, INFO over WARN does
  // not.
  if (level < current && !fall_back) return;
  // A latched cause holds ERROR: a lower record may not take it back.
  if (level < RobotStatus::ERROR && error_latches_.load() != 0 && current >= RobotStatus::ERROR) {
    return;
  }
  status_level_.store(level);
  status_code_ = code;
  status_message_ = text;
}

void StatusLogger::printRecord(int level, const char* file, int line, const std::string& text) {
  // print_level_ starts at 5, above FATAL, so no record prints until it is lowered.
  if (level < RobotStatus::DEBUG || level > RobotStatus::FATAL) return;
  if (print_level_.load() > level || text.empty()) return;
  std::string out;
  if (level == RobotStatus::DEBUG) {
    out = localTimeNow() + "; " + text;
  } else if (level == RobotStatus::INFO) {
    out = BOLD_GREEN + localTimeNow() + "; " + text + COLOR_RESET;
  } else {
    // WARN and above also show the call site, coloured by levelColour.
    out = levelColour(level) + localTimeNow() + "; " + file + ":" + std::to_string(line) + " " +
          text + COLOR_RESET;
  }
  out += "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

void StatusLogger::print(const char* fmt, ...) {
  // Unlike printRecord, print still prints with print_level_ at its initial 5; only 0 or below
  // silences it.
  if (print_level_.load() <= 0) return;
  va_list args;
  va_start(args, fmt);
  const std::string text = formatText(fmt, args);
  va_end(args);
  const std::string out = BOLD_GREEN + localTimeNow() + "; " + text + COLOR_RESET + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

int StatusLogger::statusCode() {
  // status_code_ and status_message_ are plain members, read only under the lock their writers
  // hold.
  std::lock_guard<std::mutex> lock(status_mutex_);
  return status_code_;
}

std::string StatusLogger::statusMessage() {
  std::lock_guard<std::mutex> lock(status_mutex_);
  return status_message_;
}
