#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

// Runs the node's default-group handlers on a thread of their own, in lockstep with a loop that
// the test thread steps: only one of the two threads runs at a time. A handler's wait hands the
// turn back to the test thread, which resumes the handler once the loop has stepped as many
// cycles as the wait lasts. Should the loop itself wait for the handler inside a cycle (a
// blocking command's release), the waiting handler runs anyway after a while of real time, as
// it would on an executor thread.
class LockstepWorker {
 public:
  // Thrown on the handler's thread when the test gives up on it.
  struct Abandoned : std::runtime_error {
    Abandoned() : std::runtime_error("handler abandoned") {}
  };
  // Thrown on the test thread when a handler neither waits nor returns in real time.
  struct Stuck : std::runtime_error {
    Stuck() : std::runtime_error("handler stuck") {}
  };

  explicit LockstepWorker(std::function<int()> current_cycle);
  ~LockstepWorker();

  LockstepWorker(const LockstepWorker&) = delete;
  LockstepWorker& operator=(const LockstepWorker&) = delete;

  // Test thread: starts handler and returns once it waits or has returned.
  void start(std::function<void()> handler);
  // Test thread: a handler is in progress (running or waiting).
  bool busy();
  // Test thread, before each cycle: a handler whose wait is over runs until it waits again or
  // returns; true when it returned.
  bool resumeIfDue();
  // Test thread: the loop is inside a cycle (true) or between cycles (false). Leaving a cycle
  // waits for a handler that ran meanwhile to wait again or return.
  void setInCycle(bool in_cycle);
  // Test thread: a waiting handler throws Abandoned from its wait; returns once it has ended.
  void abandon();

  // Handler thread: the node's wait.
  void wait(std::chrono::microseconds duration);

 private:
  void awaitYield(std::unique_lock<std::mutex>& lock);
  void joinIfDone();

  static constexpr std::chrono::milliseconds kLoopStallGrace{200};
  static constexpr std::chrono::seconds kYieldDeadline{60};

  std::function<int()> current_cycle_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
  bool busy_ = false;     // a handler is in progress
  bool running_ = false;  // the handler runs (not waiting)
  bool resume_ = false;
  bool abandon_ = false;
  bool in_cycle_ = false;
  int wake_cycle_ = 0;
};
