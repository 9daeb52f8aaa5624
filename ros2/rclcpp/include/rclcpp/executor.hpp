#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "rclcpp/callback_group.hpp"
#include "rclcpp/executable.hpp"
#include "rclcpp/executor_options.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/node.hpp"

namespace rclcpp {

// Runs the executables of its nodes' callback groups. Middleware listeners only wake it; it
// looks for an executable that has work and whose group may run now, claims the group, runs
// one unit of work and gives the group back. spin ends when the context is shut down (every
// running callback having returned) or cancel() is called.
class Executor {
 public:
  RCLCPP_SMART_PTR_DEFINITIONS(Executor)

  explicit Executor(const ExecutorOptions& options = ExecutorOptions());
  virtual ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Throws std::runtime_error when the node already belongs to an executor.
  virtual void add_node(Node::SharedPtr node, bool notify = true);
  virtual void remove_node(Node::SharedPtr node, bool notify = true);

  virtual void spin() = 0;
  // Runs once each executable that has work when it is called, without waiting, and returns;
  // stops early after `max_duration` when that is positive.
  void spin_some(std::chrono::nanoseconds max_duration = std::chrono::nanoseconds(0));
  // Waits up to `timeout` (negative: forever) for one piece of work and runs it.
  void spin_once(std::chrono::nanoseconds timeout = std::chrono::nanoseconds(-1));
  // The spin calls throw std::runtime_error while the executor is already spinning. cancel()
  // ends the spin under way (spin_until_future_complete returns INTERRUPTED); one made before
  // a spin starts is forgotten when it starts.

  template <typename FutureT, typename TimeRepT = int64_t, typename TimeT = std::milli>
  FutureReturnCode spin_until_future_complete(
      const FutureT& future,
      std::chrono::duration<TimeRepT, TimeT> timeout = std::chrono::duration<TimeRepT, TimeT>(-1)) {
    using namespace std::chrono_literals;
    if (future.wait_for(0s) == std::future_status::ready) {
      return FutureReturnCode::SUCCESS;
    }
    SpinScope spinning(*this, "spin_until_future_complete()");
    const bool forever = timeout < std::chrono::duration<TimeRepT, TimeT>::zero();
    const auto deadline = std::chrono::steady_clock::now() +
                          (forever ? std::chrono::nanoseconds(0)
                                   : std::chrono::duration_cast<std::chrono::nanoseconds>(timeout));
    for (;;) {
      if (future.wait_for(0s) == std::future_status::ready) {
        return FutureReturnCode::SUCCESS;
      }
      if (!keep_spinning()) {
        return FutureReturnCode::INTERRUPTED;
      }
      auto slice = std::chrono::nanoseconds(10ms);
      if (!forever) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds::zero()) {
          return FutureReturnCode::TIMEOUT;
        }
        slice = std::min<std::chrono::nanoseconds>(slice, left);
      }
      spin_once_impl(slice);
    }
  }

  void cancel();

 protected:
  struct ReadyWork {
    CallbackGroup::SharedPtr group;
    Executable::SharedPtr executable;
  };

  // Finds an executable with work whose group can run and claims that group. `next_deadline`
  // receives the earliest timer deadline seen.
  bool take_ready_work(ReadyWork& work, Executable::Clock::time_point& next_deadline);
  // Runs the work, then gives its group back and wakes the other threads.
  void run(ReadyWork& work);
  // One thread's loop: run work, else wait for a wake-up, until shutdown or cancel.
  void spin_loop();
  bool keep_spinning() const;

  // Marks the executor as spinning for its lifetime; throws when it already is, naming the
  // `call` refused.
  class SpinScope {
   public:
    SpinScope(Executor& executor, const char* call);
    ~SpinScope();
    SpinScope(const SpinScope&) = delete;
    SpinScope& operator=(const SpinScope&) = delete;

   private:
    Executor& executor_;
  };

  Context::SharedPtr context_;
  std::atomic<bool> canceled_{false};

 private:
  struct Candidate {
    CallbackGroup::SharedPtr group;
    Executable::SharedPtr executable;
  };
  // Appends every executable of the executor's nodes, with its group.
  void collect_candidates(std::vector<Candidate>& candidates);
  void spin_some_impl(std::chrono::nanoseconds max_duration);
  void spin_once_impl(std::chrono::nanoseconds timeout);

  // A node, and the signal of its context when that is not the executor's: the executor sleeps
  // on its own context's signal, which follows the other one while the node is here.
  struct Member {
    std::weak_ptr<detail::NodeCore> core;
    std::shared_ptr<detail::WorkSignal> followed;
  };
  void stop_following(const Member& member);
  // Drops the nodes destroyed without being removed; the caller holds nodes_mutex_.
  void forget_expired_nodes();

  std::atomic<bool> spinning_{false};
  std::mutex nodes_mutex_;
  std::vector<Member> nodes_;
  std::atomic<size_t> scan_start_{0};
};

}  // namespace rclcpp
