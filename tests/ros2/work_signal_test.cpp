#include <gtest/gtest.h>

#include <rclcpp/detail/work_signal.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using rclcpp::detail::WorkSignal;
using Clock = WorkSignal::Clock;

TEST(WorkSignal, NotifyBetweenLookingAndWaitingIsNotLost) {
  WorkSignal signal;
  const uint32_t seen = signal.generation();
  signal.notify();  // arrives after the look for work, before the wait
  const auto started = Clock::now();
  signal.wait(seen, started + 10s);
  EXPECT_LT(Clock::now() - started, 5s);
  EXPECT_NE(signal.generation(), seen);
}

TEST(WorkSignal, WaitEndsAtTheDeadlineWithoutANotify) {
  WorkSignal signal;
  for (const auto wait_for : {-1ms, 0ms, 20ms}) {
    const auto deadline = Clock::now() + wait_for;
    signal.wait(signal.generation(), deadline);
    EXPECT_GE(Clock::now(), deadline) << wait_for.count() << " ms";
  }
}

// Two threads hand a token back and forth through one signal, each waiting only when the token
// is not theirs. A lost wake-up leaves a thread asleep until its deadline and fails the test.
TEST(WorkSignal, NoWakeUpIsLostBetweenThreadsThatNotifyEachOther) {
  constexpr int kRounds = 20000;
  WorkSignal signal;
  std::atomic<int> token{0};
  std::atomic<bool> lost{false};
  auto player = [&](int me, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> busy(0, 200);
    for (int round = 0; round < kRounds && !lost; ++round) {
      for (;;) {
        const uint32_t seen = signal.generation();
        if (token.load() % 2 == me) {
          break;
        }
        const auto deadline = Clock::now() + 10s;
        signal.wait(seen, deadline);
        if (Clock::now() >= deadline) {
          lost = true;
          return;
        }
      }
      for (volatile int spin = busy(rng); spin > 0; --spin) {
      }
      token.fetch_add(1);
      signal.notify();
    }
  };
  std::thread first(player, 0, 11u);
  std::thread second(player, 1, 29u);
  first.join();
  second.join();
  EXPECT_FALSE(lost);
  EXPECT_EQ(token.load(), 2 * kRounds);
}

TEST(WorkSignal, EveryWaitingThreadWakes) {
  WorkSignal signal;
  const uint32_t seen = signal.generation();
  std::vector<std::future<bool>> woken;
  for (int i = 0; i < 4; ++i) {
    woken.push_back(std::async(std::launch::async, [&signal, seen] {
      const auto deadline = Clock::now() + 10s;
      signal.wait(seen, deadline);
      return Clock::now() < deadline;
    }));
  }
  std::this_thread::sleep_for(20ms);  // most are asleep by now; the rest see the new generation
  signal.notify();
  for (auto& w : woken) {
    EXPECT_TRUE(w.get());
  }
}

// Two executors each holding a node of the other's context: each signal follows the other.
// A notify wakes the follower once and is not passed on again, so it returns; removed, the
// follower hears no more.
TEST(WorkSignal, FollowersWakeOnceAndOnlyWhileFollowing) {
  auto first = std::make_shared<WorkSignal>();
  auto second = std::make_shared<WorkSignal>();
  first->add_follower(second);
  second->add_follower(first);
  const uint32_t first_seen = first->generation();
  const uint32_t second_seen = second->generation();
  first->notify();
  EXPECT_EQ(first->generation(), first_seen + 1);
  EXPECT_EQ(second->generation(), second_seen + 1);

  first->remove_follower(second.get());
  first->notify();
  EXPECT_EQ(second->generation(), second_seen + 1);
  second->notify();
  EXPECT_EQ(first->generation(), first_seen + 3);
}

}  // namespace
