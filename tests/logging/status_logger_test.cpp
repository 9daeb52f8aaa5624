/*
 * Tests for the recorder singleton. They check what log and print write to stdout: colour,
 * timestamp and file:line for each level. They check which status, code and text record survives a
 * sequence of calls, and how latched error causes hold the status until their own release or
 * recover event. Every case runs its body through inFreshRecorder in a child process, so the
 * singleton starts from its defaults each time. The child's stdout is compared byte for byte after
 * maskTimes replaces the timestamps. Three parameter tables cover line formats, record-replacement
 * rules and latch rules.
 */
#include "status_logger.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <thread>

#include "child_process.h"
#include "log_colors.h"

namespace {

// Every printed line carries the local time; tests replace it by <T> after checking its shape.
std::string maskTimes(const std::string& text) {
  // Matches only the YYYY-MM-DD HH:MM:SS shape. A line whose time is missing or shaped differently
  // keeps its raw text, so an expected "<T>" makes the comparison fail.
  static const std::regex kTime(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
  return std::regex_replace(text, kTime, "<T>");
}

// Writes the status (read through ROBOTSTATUS()), the code and the text as one bracket with no
// trailing newline. Expected strings therefore append the bracket directly after any preceding log
// output.
void printStatus() {
  StatusLogger* recorder = StatusLogger::instance();
  std::printf("[status=%d code=%d text=%s]", ROBOTSTATUS(), recorder->statusCode(),
              recorder->statusMessage().c_str());
}

// The recorder is a never-destroyed singleton: each case runs in a fresh child process.
ChildResult inFreshRecorder(const std::function<void(StatusLogger*)>& body) {
  // The body is captured by reference and runs only inside the child. Whatever the child writes to
  // stdout comes back in the result's out field, which the tests compare.
  return runInChild({}, [&body] { body(StatusLogger::instance()); });
}

// Defaults: print threshold 5, recover flag off, and an empty record (status 0, code 0, no text).
TEST(StatusLoggerTest, StartsAtDebugWithThresholdFive) {
  const ChildResult child = inFreshRecorder([](StatusLogger* recorder) {
    std::printf("print=%d recover=%d ", recorder->print_level_.load(),
                recorder->recover_flag_.load() ? 1 : 0);
    printStatus();
  });
  EXPECT_EQ(child.out, "print=5 recover=0 [status=0 code=0 text=]");
}

// At the default threshold of 5, the FATAL log below prints nothing but still sets the record,
// while print still writes.
TEST(StatusLoggerTest, BeforeThresholdIsLoweredLogRecordsSilentlyButPrintPrints) {
  const ChildResult child = inFreshRecorder([](StatusLogger* recorder) {
    // Status 4 and code 2 are recorded. The text keeps its trailing "\n", which shows up inside
    // the bracket.
    recorder->log(RobotStatus::FATAL, 2, "robot.cpp", 12, "load yaml file failed\n");
    // Print always emits the bold-green INFO shape. It adds the reset and a newline even after a
    // text that already ends in "\n".
    recorder->print("recover cmd success!\n");
    printStatus();
  });
  EXPECT_EQ(maskTimes(child.out), BOLD_GREEN + "<T>; recover cmd success!\n" + COLOR_RESET +
                                      "\n[status=4 code=2 text=load yaml file failed\n]");
}

// One level and the exact stdout its log line must produce.
struct LineCase {
  int level;
  std::string expected;
};

// Keeps test names readable in ctest.
void PrintTo(const LineCase& c, std::ostream* os) { *os << "level " << c.level; }

class StatusLineTest : public testing::TestWithParam<LineCase> {};

// Exact bytes of one line per level, threshold 0 so that every level prints.
TEST_P(StatusLineTest, PrintsExactColouredLine) {
  const LineCase& c = GetParam();
  const ChildResult child = inFreshRecorder([&c](StatusLogger* recorder) {
    // Threshold 0 lets every level from DEBUG to FATAL print. Levels 5 and -1 still print nothing,
    // so printing also needs a level inside that range.
    recorder->print_level_ = 0;
    // The %lf conversions print six decimals, which yields kText exactly.
    recorder->log(c.level, 14, "src/controller_frame/interpolator.cpp", 321,
                  "%d axis pos:%lf,goal:%lf\n", 2, 0.5, 1.0);
  });
  EXPECT_EQ(maskTimes(child.out), c.expected);
}

// Every printed line gets a newline appended after the colour reset, even when the text already
// ends with one.
const std::string kText = "2 axis pos:0.500000,goal:1.000000\n";
// This file:line prefix appears only from WARN upward. DEBUG has no colour codes at all, and INFO
// is green without a location.
const std::string kWhere = "src/controller_frame/interpolator.cpp:321 ";

INSTANTIATE_TEST_SUITE_P(
    Levels, StatusLineTest,
    testing::Values(
        LineCase{RobotStatus::DEBUG, "<T>; " + kText + "\n"},
        LineCase{RobotStatus::INFO, BOLD_GREEN + "<T>; " + kText + COLOR_RESET + "\n"},
        LineCase{RobotStatus::WARN, BOLD_YELLOW + "<T>; " + kWhere + kText + COLOR_RESET + "\n"},
        LineCase{RobotStatus::ERROR, PLAIN_RED + "<T>; " + kWhere + kText + COLOR_RESET + "\n"},
        LineCase{RobotStatus::FATAL, BOLD_RED + "<T>; " + kWhere + kText + COLOR_RESET + "\n"},
        LineCase{5, ""}, LineCase{-1, ""}));

// Threshold 0 makes print silent but lets DEBUG through. The DEBUG text "debug line" has no
// newline of its own and gains one.
TEST(StatusLoggerTest, ThresholdZeroPrintsDebugButSilencesPrint) {
  const ChildResult child = inFreshRecorder([](StatusLogger* recorder) {
    recorder->print_level_ = 0;
    recorder->print("silenced\n");
    recorder->log(RobotStatus::DEBUG, 0, "f.cpp", 1, "debug line");
  });
  EXPECT_EQ(maskTimes(child.out), "<T>; debug line\n");
}

// A log prints when its level is at or above the threshold: DEBUG (0) is hidden at 1, INFO (1) is
// shown.
TEST(StatusLoggerTest, ThresholdOneHidesDebugOnly) {
  const ChildResult child = inFreshRecorder([](StatusLogger* recorder) {
    recorder->print_level_ = 1;
    recorder->log(RobotStatus::DEBUG, 0, "f.cpp", 1, "hidden");
    recorder->log(RobotStatus::INFO, 0, "f.cpp", 1, "Recover robot status to INFO.");
  });
  EXPECT_EQ(maskTimes(child.out),
            BOLD_GREEN + "<T>; Recover robot status to INFO." + COLOR_RESET + "\n");
}

// Both lines print, but the WARN (2) after the ERROR (3) does not replace the record, so code 1
// and the first text remain.
TEST(StatusLoggerTest, LowerLevelIsPrintedButDoesNotReplaceStatus) {
  const ChildResult child = inFreshRecorder([](StatusLogger* recorder) {
    recorder->print_level_ = 1;
    recorder->log(RobotStatus::ERROR, 1, "a.cpp", 5, "waiting recover to recover cmd come true!");
    recorder->log(RobotStatus::WARN, 8, "b.cpp", 6, "set home failed!\n");
    printStatus();
  });
  EXPECT_EQ(maskTimes(child.out),
            PLAIN_RED + "<T>; a.cpp:5 waiting recover to recover cmd come true!" + COLOR_RESET +
                "\n" + BOLD_YELLOW + "<T>; b.cpp:6 set home failed!\n" + COLOR_RESET + "\n" +
                "[status=3 code=1 text=waiting recover to recover cmd come true!]");
}

// Messages are logged in order, each with its index as the code. The recover flag applies only to
// the last message.
struct RecordCase {
  const char* name;
  bool recover;
  std::vector<std::pair<int, const char*>> messages;  // level, text; code = index
  std::string expected;
};

// Keeps test names readable in ctest.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class StatusRecordTest : public testing::TestWithParam<RecordCase> {};

TEST_P(StatusRecordTest, KeepsTheRightRecord) {
  const RecordCase& c = GetParam();
  const ChildResult child = inFreshRecorder([&c](StatusLogger* recorder) {
    for (size_t i = 0; i < c.messages.size(); ++i) {
      // Setting the flag just before the final log keeps the earlier messages under the ordinary
      // rules.
      if (i + 1 == c.messages.size()) recorder->recover_flag_ = c.recover;
      // Passing the text through "%s" keeps it from being read as a format string.
      recorder->log(c.messages[i].first, static_cast<int>(i), "f.cpp", 1, "%s",
                    c.messages[i].second);
    }
    printStatus();
  });
  EXPECT_EQ(child.out, c.expected);
}

// The default threshold of 5 keeps these cases silent, so each expected output is just the
// bracket. Same or higher levels replace the record and lower ones are kept out. With the recover
// flag, a lower level replaces an ERROR (ERROR "one" then INFO "two" gives status 1, code 1,
// "two") but not a FATAL. Empty text is recorded, and level 7 is stored as status 7.
INSTANTIATE_TEST_SUITE_P(
    Rules, StatusRecordTest,
    testing::Values(RecordCase{"same_level_replaces",
                               false,
                               {{RobotStatus::WARN, "one"}, {RobotStatus::WARN, "two"}},
                               "[status=2 code=1 text=two]"},
                    RecordCase{"higher_level_replaces",
                               false,
                               {{RobotStatus::WARN, "one"}, {RobotStatus::FATAL, "two"}},
                               "[status=4 code=1 text=two]"},
                    RecordCase{"lower_level_kept_out",
                               false,
                               {{RobotStatus::ERROR, "one"}, {RobotStatus::INFO, "two"}},
                               "[status=3 code=0 text=one]"},
                    RecordCase{"recover_lowers_error",
                               true,
                               {{RobotStatus::ERROR, "one"}, {RobotStatus::INFO, "two"}},
                               "[status=1 code=1 text=two]"},
                    RecordCase{"recover_keeps_fatal",
                               true,
                               {{RobotStatus::FATAL, "one"}, {RobotStatus::INFO, "two"}},
                               "[status=4 code=0 text=one]"},
                    RecordCase{"fatal_replaces_fatal",
                               false,
                               {{RobotStatus::FATAL, "one"}, {RobotStatus::FATAL, "two"}},
                               "[status=4 code=1 text=two]"},
                    RecordCase{"empty_text_recorded",
                               false,
                               {{RobotStatus::INFO, "one"}, {RobotStatus::WARN, ""}},
                               "[status=2 code=1 text=]"},
                    RecordCase{"empty_text_recovers_error_to_warn",
                               true,
                               {{RobotStatus::ERROR, "one"}, {RobotStatus::WARN, ""}},
                               "[status=2 code=1 text=]"},
                    RecordCase{"level_out_of_range_recorded",
                               false,
                               {{RobotStatus::ERROR, "one"}, {7, "two"}},
                               "[status=7 code=1 text=two]"}),
    [](const testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

// steps returns the outcome of its last release or recover call. The expected string is that
// outcome as 0 or 1, then the bracket, then the latch bits.
struct LatchCase {
  const char* name;
  std::function<bool(StatusLogger*)> steps;  // result of the last release or recover
  std::string expected;                      // result, record and latch bits
};

void PrintTo(const LatchCase& c, std::ostream* os) { *os << c.name; }

class ErrorLatchTest : public testing::TestWithParam<LatchCase> {};

TEST_P(ErrorLatchTest, HoldsErrorUntilItsOwnEvent) {
  const LatchCase& c = GetParam();
  const ChildResult child = inFreshRecorder([&c](StatusLogger* recorder) {
    // The steps run before anything is printed, so the digit, the record and the latch bits all
    // reflect the final state.
    std::printf("%d", c.steps(recorder) ? 1 : 0);
    printStatus();
    // errorLatches returns a bit set of the causes still latched. A single stop request shows as
    // 1.
    std::printf("latches=%u", recorder->errorLatches());
  });
  EXPECT_EQ(child.out, c.expected);
}

// Converting the causes to unsigned lets them be OR-ed into the mask that recoverFrom and
// recoverArrivedAt take.
constexpr unsigned kStop = static_cast<unsigned>(ErrorCause::kStopRequest);
constexpr unsigned kFailure = static_cast<unsigned>(ErrorCause::kFailure);

INSTANTIATE_TEST_SUITE_P(
    Rules, ErrorLatchTest,
    testing::Values(
        LatchCase{"recover_flag_does_not_lower_a_latched_error",
                  [](StatusLogger* r) {
                    // Latching raises the status to ERROR (3), with this call's code and text.
                    r->latchError(ErrorCause::kStopRequest, 1, "f.cpp", 1, "stop");
                    r->recover_flag_ = true;
                    // Even with the recover flag set, an INFO log cannot lower a status held by a
                    // latch.
                    r->log(RobotStatus::INFO, 0, "f.cpp", 1, "info");
                    return false;
                  },
                  "0[status=3 code=1 text=stop]latches=1"},
        LatchCase{"outage_recovery_leaves_a_stop_latched",
                  [](StatusLogger* r) {
                    // The stop latched after the outage replaces the record at the same level, so
                    // the record ends up showing "stop".
                    r->latchError(ErrorCause::kOutage, 12, "f.cpp", 1, "outage");
                    r->latchError(ErrorCause::kStopRequest, 1, "f.cpp", 1, "stop");
                    // Releasing the outage returns false and leaves the status alone, because the
                    // stop is still latched.
                    return r->releaseError(ErrorCause::kOutage, RobotStatus::INFO, 0, "f.cpp", 1,
                                           "back");
                  },
                  "0[status=3 code=1 text=stop]latches=1"},
        LatchCase{"last_latch_released_lowers",
                  [](StatusLogger* r) {
                    r->latchError(ErrorCause::kOutage, 12, "f.cpp", 1, "outage");
                    // With no latch left, the release lowers the record to its own INFO entry
                    // (code 0, "back") and returns true.
                    return r->releaseError(ErrorCause::kOutage, RobotStatus::INFO, 0, "f.cpp", 1,
                                           "back");
                  },
                  "1[status=1 code=0 text=back]latches=0"},
        LatchCase{"recover_during_an_outage_changes_nothing",
                  [](StatusLogger* r) {
                    r->latchError(ErrorCause::kStopRequest, 1, "f.cpp", 1, "stop");
                    r->latchError(ErrorCause::kOutage, 12, "f.cpp", 1, "outage");
                    // The outage is not in the mask, so nothing is cleared. Latches stay at 9: the
                    // stop's bit (1) plus the outage's bit.
                    return r->recoverFrom(kStop | kFailure, RobotStatus::INFO, 0, "f.cpp", 1, "rec");
                  },
                  "0[status=3 code=12 text=outage]latches=9"},
        LatchCase{"recover_clears_what_it_owns",
                  [](StatusLogger* r) {
                    r->latchError(ErrorCause::kStopRequest, 1, "f.cpp", 1, "stop");
                    r->latchError(ErrorCause::kFailure, 14, "f.cpp", 1, "failed");
                    // Every latched cause is in the mask, so both clear and the recover's INFO
                    // entry becomes the record.
                    return r->recoverFrom(kStop | kFailure, RobotStatus::INFO, 0, "f.cpp", 1, "rec");
                  },
                  "1[status=1 code=0 text=rec]latches=0"},
        LatchCase{"refusal_after_the_status_fell_does_not_raise_it",
                  [](StatusLogger* r) {
                    r->latchError(ErrorCause::kOutage, 12, "f.cpp", 1, "outage");
                    const bool fell = r->releaseError(ErrorCause::kOutage, RobotStatus::INFO, 0,
                                                      "f.cpp", 1, "back");
                    // After the status has fallen, a refusal logged with code 1 does not raise it
                    // back.
                    r->logRefusal(1, "f.cpp", 1, "refused");
                    return fell;
                  },
                  "1[status=1 code=0 text=back]latches=0"},
        LatchCase{"recover_keeps_fatal_and_its_latches",
                  [](StatusLogger* r) {
                    r->latchError(ErrorCause::kStopRequest, 1, "f.cpp", 1, "stop");
                    r->log(RobotStatus::FATAL, 2, "f.cpp", 1, "fatal");
                    // A FATAL record is kept, and the stop latch behind it is not cleared either.
                    return r->recoverFrom(kStop, RobotStatus::INFO, 0, "f.cpp", 1, "rec");
                  },
                  "0[status=4 code=2 text=fatal]latches=1"},
        // Judged by arrival: a recover clears only the causes that arrived before it did.
        LatchCase{"recover_keeps_a_stop_that_arrived_after_it",
                  [](StatusLogger* r) {
                    // The stop arrived at 200, later than the recover at 100, so the recover fails
                    // and the latch stays.
                    r->latchErrorArrivedAt(ErrorCause::kStopRequest, 200, 1, "f.cpp", 1, "stop");
                    return r->recoverArrivedAt(kStop | kFailure, 100, RobotStatus::INFO, 0,
                                               "f.cpp", 1, "rec");
                  },
                  "0[status=3 code=1 text=stop]latches=1"},
        LatchCase{"recover_clears_a_stop_that_arrived_before_it",
                  [](StatusLogger* r) {
                    // Here the stop arrived at 100, before the recover at 200, so the recover
                    // clears it.
                    r->latchErrorArrivedAt(ErrorCause::kStopRequest, 100, 1, "f.cpp", 1, "stop");
                    return r->recoverArrivedAt(kStop | kFailure, 200, RobotStatus::INFO, 0,
                                               "f.cpp", 1, "rec");
                  },
                  "1[status=1 code=0 text=rec]latches=0"},
        LatchCase{"a_stop_again_after_the_recover_keeps_the_latch",
                  [](StatusLogger* r) {
                    r->latchErrorArrivedAt(ErrorCause::kStopRequest, 100, 1, "f.cpp", 1, "stop");
                    r->latchErrorArrivedAt(ErrorCause::kStopRequest, 300, 1, "f.cpp", 1, "again");
                    // The latch keeps the latest arrival (300). A later call with an earlier time
                    // (50) does not move it back, yet its text "late" still becomes the record.
                    r->latchErrorArrivedAt(ErrorCause::kStopRequest, 50, 1, "f.cpp", 1, "late");
                    return r->recoverArrivedAt(kStop, 200, RobotStatus::INFO, 0, "f.cpp", 1,
                                               "rec");
                  },
                  "0[status=3 code=1 text=late]latches=1"},
        LatchCase{"emergency_stop_released_after_the_recover_stays",
                  [](StatusLogger* r) {
                    const unsigned estop = static_cast<unsigned>(ErrorCause::kEmergencyStop);
                    r->latchErrorArrivedAt(ErrorCause::kEmergencyStop, 100, 1, "f.cpp", 1, "e");
                    // Extending the emergency-stop latch to 300 places it after the recover at
                    // 200, so the recover leaves it latched.
                    r->extendLatch(ErrorCause::kEmergencyStop, 300);
                    return r->recoverArrivedAt(estop, 200, RobotStatus::INFO, 0, "f.cpp", 1,
                                               "rec");
                  },
                  "0[status=3 code=1 text=e]latches=2"}),
    [](const testing::TestParamInfo<LatchCase>& info) { return info.param.name; });

// A log with empty text prints nothing even at threshold 0, although the record still takes that
// empty text.
TEST(StatusLoggerTest, EmptyTextIsNotPrinted) {
  const ChildResult child = inFreshRecorder([](StatusLogger* recorder) {
    recorder->print_level_ = 0;
    recorder->log(RobotStatus::WARN, 0, "f.cpp", 1, "%s", "");
  });
  EXPECT_EQ(child.out, "");
}

TEST(StatusLoggerTest, MotorInitTextKeepsItsSuffixAndStopsAtNul) {
  const ChildResult child = inFreshRecorder([](StatusLogger* recorder) {
    // FATAL replacing FATAL keeps code 3 and takes the new text. The trailing "\n" stays in the
    // text.
    recorder->log(RobotStatus::FATAL, 3, "f.cpp", 1, "The %dst axis motor init error!\n", 2);
    printStatus();
    // The formatted '\0' ends the recorded text, so only "ab" is kept.
    recorder->log(RobotStatus::FATAL, 3, "f.cpp", 1, "ab%ccd", '\0');
    printStatus();
  });
  EXPECT_EQ(child.out,
            "[status=4 code=3 text=The 2st axis motor init error!\n][status=4 code=3 text=ab]");
}

// Unlike log, print writes a full line for an empty text.
TEST(StatusLoggerTest, PrintWritesEmptyText) {
  const ChildResult child =
      inFreshRecorder([](StatusLogger* recorder) { recorder->print("%s", ""); });
  EXPECT_EQ(maskTimes(child.out), BOLD_GREEN + "<T>; " + COLOR_RESET + "\n");
}

// Concurrent loggers: the record ends at the highest level and is one whole (code, text) pair.
TEST(StatusLoggerTest, ConcurrentLogsKeepAConsistentRecord) {
  // Four threads each log 200 times, with levels (i + t) % 4 running from 0 to 3, so ERROR (3) is
  // the highest. Every record is code level*10+t with text naming the same level and thread.
  // Nothing prints, because the threshold stays at 5.
  const ChildResult child = inFreshRecorder([](StatusLogger* recorder) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([recorder, t] {
        for (int i = 0; i < 200; ++i) {
          const int level = (i + t) % 4;
          recorder->log(level, level * 10 + t, "f.cpp", 1, "level%d thread%d", level, t);
          (void)ROBOTSTATUS();
        }
      });
    }
    for (auto& thread : threads) thread.join();
    printStatus();
  });
  const std::regex pattern(R"(\[status=3 code=3(\d) text=level3 thread(\d)\])");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(child.out, match, pattern)) << child.out;
  // The code's last digit must equal the thread named in the text, which shows the code and the
  // text came from one call.
  EXPECT_EQ(match[1], match[2]);
}

}  // namespace
