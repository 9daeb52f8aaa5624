/*
 * Tests the Logger singleton and its LOG_* macros by running each scenario through runInChild with
 * its own SPDLOG_STDOUT, SPDLOG_SYSTEMD and SPDLOG_LEVEL values, then comparing the child's exit
 * status and standard output. Every scenario begins with a new process, so each creates its own
 * Logger instance from its own environment. The cases cover the notices for unset or invalid
 * variables, level filtering, the wrapping message counter printed before each level, the instance
 * name and sink order, call-site forwarding, and numbering under concurrent logging.
 */
#include "logger.h"

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "child_process.h"

namespace {

// These notices are printed to stdout when a variable is unset or holds an unaccepted value, each
// naming the fallback it uses.
const char* const kStdoutNotSet = "environment variable SPDLOG_STDOUT is not set, and set true\n";
const char* const kStdoutInvalid = "environment variable SPDLOG_STDOUT is invalid, and set true\n";
const char* const kSystemdNotSet =
    "environment variable SPDLOG_SYSTEMD is not set, and set false\n";
const char* const kSystemdInvalid =
    "environment variable SPDLOG_SYSTEMD is invalid, and set false\n";
const char* const kLevelNotSet =
    "environment variable SPDLOG_LEVEL is not set, and set default level\n";
const char* const kLevelInvalid =
    "environment variable SPDLOG_LEVEL is invalid, and set default level\n";

// A null value leaves the variable unset, which the nothing_set case relies on.
EnvSettings environment(const char* to_stdout, const char* to_journal, const char* level) {
  return {{"SPDLOG_STDOUT", to_stdout}, {"SPDLOG_SYSTEMD", to_journal}, {"SPDLOG_LEVEL", level}};
}

// One message at each of three levels, with int, double and string arguments, checks both
// formatting and filtering.
void logOneOfEach() {
  LOG_INFO("info {}", 1);
  LOG_WARN("warn {}", 2.5);
  LOG_ERROR("error {}", "three");
}

struct EnvironmentCase {
  const char* name;
  const char* to_stdout;
  const char* to_journal;
  const char* level;
  std::string expected;
};

// Keeps test names readable in ctest.
void PrintTo(const EnvironmentCase& c, std::ostream* os) { *os << c.name; }

class LoggerEnvironmentTest : public testing::TestWithParam<EnvironmentCase> {};

// The notices come first, in the order stdout, journal, level, then the surviving messages.
TEST_P(LoggerEnvironmentTest, PrintsNoticesAndFiltersByLevel) {
  // Each test instance uses one environment case from the table below.
  const EnvironmentCase& c = GetParam();
  const ChildResult child =
      runInChild(environment(c.to_stdout, c.to_journal, c.level), logOneOfEach);
  ASSERT_EQ(child.exit_status, 0);
  EXPECT_EQ(child.out, c.expected);
}

// The counter is right-aligned in three columns, followed by the level in brackets and then the
// formatted message.
const std::string kAllThree = "  1 [INFO] info 1\n  2 [WARN] warn 2.5\n  3 [ERROR] error three\n";

// Values are matched exactly: TRUE, INFO and warn are invalid, while warning is accepted.
// Numbering restarts at 1 in each child and skips dropped messages, so level_warning prints 1 and
// 2. With SPDLOG_STDOUT false nothing reaches stdout, and critical drops all three messages.
INSTANTIATE_TEST_SUITE_P(
    Settings, LoggerEnvironmentTest,
    testing::Values(
        EnvironmentCase{"nothing_set", nullptr, nullptr, nullptr,
                        std::string(kStdoutNotSet) + kSystemdNotSet + kLevelNotSet + kAllThree},
        EnvironmentCase{"all_valid", "true", "false", "info", kAllThree},
        EnvironmentCase{"stdout_in_capitals", "TRUE", "false", "info",
                        std::string(kStdoutInvalid) + kAllThree},
        EnvironmentCase{"stdout_false", "false", "false", "info", ""},
        EnvironmentCase{"systemd_true", "true", "true", "info", kAllThree},
        EnvironmentCase{"systemd_invalid", "true", "yes", "info",
                        std::string(kSystemdInvalid) + kAllThree},
        EnvironmentCase{"level_abbreviated", "true", "false", "warn",
                        std::string(kLevelInvalid) + kAllThree},
        EnvironmentCase{"level_in_capitals", "true", "false", "INFO",
                        std::string(kLevelInvalid) + kAllThree},
        EnvironmentCase{"level_trace", "true", "false", "trace", kAllThree},
        EnvironmentCase{"level_warning", "true", "false", "warning",
                        "  1 [WARN] warn 2.5\n  2 [ERROR] error three\n"},
        EnvironmentCase{"level_error", "true", "false", "error", "  1 [ERROR] error three\n"},
        EnvironmentCase{"level_critical", "true", "false", "critical", ""},
        EnvironmentCase{"all_invalid", "yes", "no", "loud",
                        std::string(kStdoutInvalid) + kSystemdInvalid + kLevelInvalid + kAllThree}),
    [](const testing::TestParamInfo<EnvironmentCase>& info) { return info.param.name; });

// Messages dropped by the level leave the counter alone, so the numbers stay consecutive.
TEST(LoggerTest, DroppedMessagesDoNotStepTheCounter) {
  const ChildResult child = runInChild(environment("true", "false", "error"), [] {
    LOG_INFO("dropped");
    LOG_ERROR("first");
    LOG_WARN("dropped");
    LOG_ERROR("second");
  });
  // The two dropped messages consume no numbers, so the kept ones are 1 and 2.
  EXPECT_EQ(child.out, "  1 [ERROR] first\n  2 [ERROR] second\n");
}

TEST(LoggerTest, NumbersWrapAfter127) {
  const ChildResult child = runInChild(environment("true", "false", "info"), [] {
    for (int i = 1; i <= 260; ++i) LOG_INFO("m{}", i);
  });
  std::istringstream lines(child.out);
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  ASSERT_EQ(all.size(), 260u);
  EXPECT_EQ(all[0], "  1 [INFO] m1");
  EXPECT_EQ(all[126], "127 [INFO] m127");
  // The printed number is the counter modulo 128, so message 128 shows 0 and message 129 shows 1.
  EXPECT_EQ(all[127], "  0 [INFO] m128");
  EXPECT_EQ(all[128], "  1 [INFO] m129");
  EXPECT_EQ(all[254], "127 [INFO] m255");  // the 8-bit counter wraps from 255 to 0
  EXPECT_EQ(all[255], "  0 [INFO] m256");
  EXPECT_EQ(all[256], "  1 [INFO] m257");
}

TEST(LoggerTest, FirstNameWinsAndJournalSinkFollowsConsole) {
  const ChildResult child = runInChild(environment("true", "true", "info"), [] {
    Logger& first = Logger::instance("first_name");
    Logger& second = Logger::instance("spdlog");
    // The sinks are read from the second handle, which must be the same object as the first.
    const std::vector<spdlog::sink_ptr>& sinks = second.spdLogger()->sinks();
    // The journal sink's header clashes with our LOG_* macros: "not the console" names it.
    const bool console_first =
        sinks.size() == 2 &&
        std::dynamic_pointer_cast<spdlog::sinks::stdout_color_sink_mt>(sinks[0]) != nullptr &&
        std::dynamic_pointer_cast<spdlog::sinks::stdout_color_sink_mt>(sinks[1]) == nullptr;
    // same=1 and name=first_name show that a later call to instance ignores its name and returns
    // the existing logger.
    std::printf("same=%d name=%s sinks=%zu console_then_journal=%d\n", &first == &second ? 1 : 0,
                second.spdLogger()->name().c_str(), sinks.size(), console_first ? 1 : 0);
  });
  EXPECT_EQ(child.out, "same=1 name=first_name sinks=2 console_then_journal=1\n");
}

// Records the source location spdlog receives, to check what the macros pass on.
class LocationSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Holds the most recent record in the form file|line|function|level|payload.
  std::string last;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::ostringstream text;
    // The level is printed as its enum value, where spdlog's warn is 3.
    text << msg.source.filename << "|" << msg.source.line << "|" << msg.source.funcname << "|"
         << static_cast<int>(msg.level) << "|" << fmt::to_string(msg.payload);
    last = text.str();
  }
  void flush_() override {}
};

void logFromHere() { LOG_WARN("located"); }

TEST(LoggerTest, MacrosPassTheCallSite) {
  // __LINE__ - 3 points at the LOG_WARN inside logFromHere, so those two lines must stay the same
  // distance apart.
  const int expected_line = __LINE__ - 3;
  const ChildResult child = runInChild(environment("false", "false", "info"), [] {
    auto sink = std::make_shared<LocationSink>();
    // With SPDLOG_STDOUT false the logger prints nothing itself, and the added sink sees every
    // record.
    Logger::instance("spdlog").spdLogger()->sinks().push_back(sink);
    logFromHere();
    std::printf("%s\n", sink->last.c_str());
  });
  // The payload already carries the counter and level prefix, so that text is built before spdlog
  // receives the message.
  EXPECT_EQ(child.out, std::string(__FILE__) + "|" + std::to_string(expected_line) +
                           "|logFromHere|3|  1 [WARN] located\n");
}

// With no sink at all every message is discarded, but the counter still steps.
TEST(LoggerTest, CounterStepsWithoutSinks) {
  const ChildResult child = runInChild(environment("false", "false", "info"), [] {
    LOG_INFO("unseen");
    LOG_WARN("unseen");
    auto sink = std::make_shared<LocationSink>();
    Logger::instance("spdlog").spdLogger()->sinks().push_back(sink);
    LOG_INFO("seen");
    // Only the payload, the text after the last '|', is printed.
    std::printf("%s\n", sink->last.substr(sink->last.rfind('|') + 1).c_str());
  });
  // The two unseen messages still stepped the counter, so the first seen message is number 3.
  EXPECT_EQ(child.out, "  3 [INFO] seen\n");
}

// Concurrent messages each get their own number: the counter is never torn or repeated.
TEST(LoggerTest, ConcurrentMessagesGetDistinctNumbers) {
  const ChildResult child = runInChild(environment("true", "false", "info"), [] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < 30; ++i) LOG_INFO("t{} i{}", t, i);
      });
    }
    for (auto& thread : threads) thread.join();
  });
  std::istringstream lines(child.out);
  std::multiset<int> numbers;
  // The regex accepts only complete lines, so a message split by another thread's output fails the
  // match.
  const std::regex pattern(R"( *(\d+) \[INFO\] t\d i\d+)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, pattern)) << line;
    numbers.insert(std::stoi(match[1]));
  }
  std::multiset<int> expected;
  // The numbers 1 to 120 should each appear once. Since 120 stays under 128, a repeat can only
  // come from two messages sharing a counter value.
  for (int k = 1; k <= 120; ++k) expected.insert(k % 128);
  EXPECT_EQ(numbers, expected);
}

}  // namespace
