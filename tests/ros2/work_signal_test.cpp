#include <gtest/gtest.h>

#include <rclcpp/detail/work_signal.hpp>
#include <ros2_transport/domain_settings.hpp>
#include <ros2_transport/participant.hpp>
#include <ros2_transport/topic_reader.hpp>
#include <ros2_transport/topic_writer.hpp>
#include <rosidl_typesupport_introspection_cpp/message_type_support_decl.hpp>
#include <std_msgs/msg/int32.hpp>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "ros2_test_env.hpp"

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
    signal.wait(signal.generation(), deadline, WorkSignal::Waiter::Sleeper);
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
      if (round % 2 == 0) {
        signal.notify();
      } else {
        signal.notify_from_listener();
      }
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

// The hand-over to the executor happens only for an executor that cannot run elsewhere.
TEST(WorkSignal, SoleAllowedCpuFollowsTheThreadsAffinity) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
  int first_cpu = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE && first_cpu < 0; ++cpu) {
    if (CPU_ISSET(cpu, &all)) first_cpu = cpu;
  }
  ASSERT_GE(first_cpu, 0);

  std::thread([first_cpu] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first_cpu, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    EXPECT_EQ(rclcpp::detail::sole_allowed_cpu(), first_cpu);
  }).join();

  if (CPU_COUNT(&all) > 1) {
    std::thread([] { EXPECT_EQ(rclcpp::detail::sole_allowed_cpu(), -1); }).join();
  }
}

// A listener may hand its CPU over only when the consumer will not need what the listener
// still holds: not inside a same-process publisher's write, not for a reader whose samples
// stay in the DDS history until taken.
TEST(ArrivalWakeUp, ListenerNeverYieldsInsideAWriteOrForAKeepAllReader) {
  auto participant =
      ros2_transport::Participant::create(ros2_transport::DomainSettings::from_environment());
  auto codec = std::make_shared<ros2_transport::MessageCodec>(
      rosidl_typesupport_introspection_cpp::get_message_type_support_handle<std_msgs::msg::Int32>());

  struct Row {
    const char* name;
    ros2_transport::History history;
  };
  for (const Row& row : {Row{"keep last", ros2_transport::History::KeepLast},
                         Row{"keep all", ros2_transport::History::KeepAll}}) {
    const std::string topic = std::string("rt/arrival_") + (row.history == ros2_transport::History::KeepLast ? "last" : "all");
    ros2_transport::TopicQos qos;
    qos.history = row.history;
    std::mutex mutex;
    std::vector<bool> calls;
    ros2_transport::TopicReader reader(participant, topic, codec, qos, [&](bool may_yield) {
      std::lock_guard<std::mutex> lock(mutex);
      calls.push_back(may_yield);
    });
    ros2_transport::TopicWriter writer(participant, topic, codec, qos);
    ASSERT_TRUE(writer.wait_for_readers(1, 10s)) << row.name;
    std_msgs::msg::Int32 message;
    message.data = 7;
    ASSERT_TRUE(writer.write(&message)) << row.name;
    ros2_test::wait_until([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return !calls.empty();
    });
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_FALSE(calls.empty()) << row.name;
    for (bool may_yield : calls) {
      EXPECT_FALSE(may_yield) << row.name;
    }
  }
}

}  // namespace
