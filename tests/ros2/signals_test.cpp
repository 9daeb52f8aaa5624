// SIGINT and SIGTERM shut down every running context whose init options ask for it, not only
// the default one. Each case runs in a child process of its own: signal handlers and contexts
// are process-wide, and this process never touches them.
#include <gtest/gtest.h>

#include <rclcpp/rclcpp.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

struct Case {
  const char* name;
  int signal_number;
  bool shutdown_on_signal;  // the second context's init option
  const char* expected;
};

// A spin on a second context; after the signal, the child prints what became of it.
void spinOnASecondContextAndSignal(const Case& c) {
  const char* argv[] = {"signals_test"};
  rclcpp::init(1, argv);
  auto second = std::make_shared<rclcpp::Context>();
  rclcpp::InitOptions options;
  options.shutdown_on_signal = c.shutdown_on_signal;
  second->init(1, argv, options);
  rclcpp::ExecutorOptions executor_options;
  executor_options.context = second;
  rclcpp::executors::SingleThreadedExecutor executor(executor_options);
  auto spun = std::async(std::launch::async, [&] { executor.spin(); });

  std::raise(c.signal_number);
  // Ends the signal watcher after it has handled the signal written before.
  rclcpp::shutdown();
  if (second->is_valid()) {
    std::printf("second context running\n");
    second->shutdown("test over");
  } else {
    const bool ended = spun.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    std::printf("second context shut down, spin %s\n", ended ? "ended" : "running");
  }
  spun.wait();
}

TEST(Signals, ShutDownEveryContextThatAsksForIt) {
  const std::vector<Case> cases = {
      {"SIGINT", SIGINT, true, "second context shut down, spin ended\n"},
      {"SIGTERM", SIGTERM, true, "second context shut down, spin ended\n"},
      {"SIGINT, not asked", SIGINT, false, "second context running\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult result = runInChild({}, [&c] { spinOnASecondContextAndSignal(c); });
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, c.expected);
  }
}

}  // namespace
