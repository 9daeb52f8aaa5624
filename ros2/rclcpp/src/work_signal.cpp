/*
 * Lets threads sleep until work arrives, using a Linux futex on a 32-bit generation counter.
 * notify raises the generation and wakes sleepers, and wait sleeps while the generation still
 * equals a value read earlier. A waiter count lets raise skip the wake syscall when nobody sleeps.
 * Followers registered with add_follower are raised along with this signal; they are held by weak
 * pointer, so an expired follower is skipped.
 */
#include "rclcpp/detail/work_signal.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>

namespace rclcpp {
namespace detail {

namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "the generation must be a plain 32-bit word for the futex");

uint32_t* futex_word(std::atomic<uint32_t>& word) { return reinterpret_cast<uint32_t*>(&word); }

// Sleeps while the word holds `expected`, until an absolute steady-clock deadline. False once
// the deadline has passed.
bool futex_wait_until(std::atomic<uint32_t>& word, uint32_t expected,
                      WorkSignal::Clock::time_point deadline) {
  timespec until{};
  const timespec* timeout = nullptr;
  // time_point::max means no deadline: the null timeout makes the futex wait indefinitely.
  if (deadline != WorkSignal::Clock::time_point::max()) {
    // steady_clock is CLOCK_MONOTONIC, the clock FUTEX_WAIT_BITSET measures against.
    const auto since_epoch = deadline.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    if (since_epoch.count() < 0) {
      return false;
    }
    // The timeout is absolute. For example, a deadline 5.25 s after the clock's epoch gives tv_sec
    // 5 and tv_nsec 250000000.
    until.tv_sec = static_cast<time_t>(seconds.count());
    until.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count());
    timeout = &until;
  }
  const long rc = syscall(SYS_futex, futex_word(word), FUTEX_WAIT_BITSET_PRIVATE, expected,
                          timeout, nullptr, FUTEX_BITSET_MATCH_ANY);
  // Only a timeout ends the caller's loop; a word that already changed or an interrupted wait
  // returns true, and the loop rechecks the generation.
  return !(rc == -1 && errno == ETIMEDOUT);
}

}  // namespace

uint32_t WorkSignal::generation() const { return generation_.load(std::memory_order_seq_cst); }

void WorkSignal::notify() {
  raise();
  // followed_ lets a signal without followers skip the followers' mutex.
  if (followed_.load(std::memory_order_seq_cst)) {
    raise_followers();
  }
}

void WorkSignal::raise() {
  // Pairs with wait(): the generation is raised before the waiters are counted, and a waiter is
  // counted before it reads the generation, so one of the two always sees the other.
  generation_.fetch_add(1, std::memory_order_seq_cst);
  if (waiters_.load(std::memory_order_seq_cst) == 0) {
    return;
  }
  syscall(SYS_futex, futex_word(generation_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void WorkSignal::raise_followers() {
  std::lock_guard<std::mutex> lock(followers_mutex_);
  for (const Follower& follower : followers_) {
    if (auto signal = follower.signal.lock()) {
      // This calls raise, not notify, so only direct followers are woken and not their own
      // followers.
      signal->raise();
    }
  }
}

void WorkSignal::add_follower(const std::shared_ptr<WorkSignal>& follower) {
  std::lock_guard<std::mutex> lock(followers_mutex_);
  followers_.push_back(Follower{follower.get(), follower});
  followed_.store(true, std::memory_order_seq_cst);
}

void WorkSignal::remove_follower(const WorkSignal* follower) {
  std::lock_guard<std::mutex> lock(followers_mutex_);
  // Entries are matched by the raw key because the weak pointer may already have expired; only the
  // first matching entry is removed.
  auto same = [follower](const Follower& entry) { return entry.key == follower; };
  auto found = std::find_if(followers_.begin(), followers_.end(), same);
  if (found != followers_.end()) {
    followers_.erase(found);
  }
  followed_.store(!followers_.empty(), std::memory_order_seq_cst);
}

std::function<void()> wake_on_arrival(std::shared_ptr<WorkSignal> signal) {
  return [signal = std::move(signal)] { signal->notify(); };
}

// Callers read generation() before checking for work and pass it as seen, so a notify between that
// check and this call makes the wait return at once.
void WorkSignal::wait(uint32_t seen, Clock::time_point deadline) {
  waiters_.fetch_add(1, std::memory_order_seq_cst);
  while (generation_.load(std::memory_order_seq_cst) == seen) {
    if (!futex_wait_until(generation_, seen, deadline)) {
      break;
    }
  }
  waiters_.fetch_sub(1, std::memory_order_seq_cst);
}

}  // namespace detail
}  // namespace rclcpp
