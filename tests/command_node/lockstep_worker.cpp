/*
 * Implements the lockstep handshake with one mutex and one condition variable. running_ says
 * whether the handler thread holds the turn, and every hand-over sets flags, notifies changed_,
 * then waits on it. Test-thread calls wait for the handler to yield within kYieldDeadline or throw
 * Stuck. The handler's wait turns its duration into a wake cycle read from current_cycle_.
 */
#include "lockstep_worker.h"

#include <utility>

namespace {
// A wait's duration is converted into loop cycles at this period.
constexpr std::chrono::milliseconds kCyclePeriod{5};
}

LockstepWorker::LockstepWorker(std::function<int()> current_cycle)
    : current_cycle_(std::move(current_cycle)) {}

// A waiting handler is abandoned so its thread can end and be joined.
LockstepWorker::~LockstepWorker() {
  if (busy()) abandon();
  joinIfDone();
}

void LockstepWorker::start(std::function<void()> handler) {
  // Joins a finished earlier thread before thread_ is replaced.
  joinIfDone();
  std::unique_lock<std::mutex> lock(mutex_);
  busy_ = true;
  running_ = true;
  abandon_ = false;
  thread_ = std::thread([this, handler = std::move(handler)] {
    try {
      // Abandoned is swallowed here so the thread still clears busy_ and running_ on the way out.
      handler();
    } catch (const Abandoned&) {
    }
    std::lock_guard<std::mutex> done(mutex_);
    busy_ = false;
    running_ = false;
    changed_.notify_all();
  });
  // The lock is held from before the thread starts, so the handler's first wait or exit cannot
  // notify before this wait begins.
  awaitYield(lock);
}

bool LockstepWorker::busy() {
  std::lock_guard<std::mutex> lock(mutex_);
  return busy_;
}

void LockstepWorker::awaitYield(std::unique_lock<std::mutex>& lock) {
  if (!changed_.wait_for(lock, kYieldDeadline, [this] { return !running_; })) throw Stuck();
}

void LockstepWorker::joinIfDone() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (busy_) return;
  }
  thread_.join();
}

bool LockstepWorker::resumeIfDue() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!busy_) return false;
    // The handler is not waiting, or its wake cycle has not been reached yet.
    if (running_ || current_cycle_() < wake_cycle_) return false;
    resume_ = true;
    running_ = true;
    changed_.notify_all();
    awaitYield(lock);
    // The handler waited again instead of returning, so there is nothing to join.
    if (busy_) return false;
  }
  joinIfDone();
  return true;
}

void LockstepWorker::setInCycle(bool in_cycle) {
  std::unique_lock<std::mutex> lock(mutex_);
  in_cycle_ = in_cycle;
  if (!in_cycle) awaitYield(lock);
}

void LockstepWorker::abandon() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!busy_) return;
    abandon_ = true;
    running_ = true;
    changed_.notify_all();
    if (!changed_.wait_for(lock, kYieldDeadline, [this] { return !busy_; })) throw Stuck();
  }
  joinIfDone();
}

void LockstepWorker::wait(std::chrono::microseconds duration) {
  std::unique_lock<std::mutex> lock(mutex_);
  const int cycles = static_cast<int>(duration / kCyclePeriod);
  // For example, 12 ms gives 12000/5000 = 2 cycles, while 3 ms gives 0, which is raised to 1, so
  // every wait yields at least one cycle.
  wake_cycle_ = current_cycle_() + (cycles > 0 ? cycles : 1);
  running_ = false;
  resume_ = false;
  changed_.notify_all();
  for (;;) {
    if (abandon_) throw Abandoned();
    if (resume_) break;
    const bool woken = changed_.wait_for(lock, kLoopStallGrace, [this] { return resume_ || abandon_; });
    // The loop stays inside one cycle: it waits for this handler, as it may for a blocking one.
    if (!woken && in_cycle_) break;
  }
  resume_ = false;
  running_ = true;
}
