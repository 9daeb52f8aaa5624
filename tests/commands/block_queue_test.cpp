/*
 * Exercises BlockQueue through its public calls and also by reaching into mutex_, queue_ and
 * count_ directly, the way the control loop removes the head. The tests cover refusal at capacity,
 * snapshot copies, takeAll, and four producer threads racing one consumer that checks count_
 * against the deque length.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "blockqueue.h"

namespace {

TEST(BlockQueue, RefusesTheElementAfterCapacityUntilOneLeaves) {
  // Capacity 100 with 102 items: the first 100 fill it, the 101st is refused, and the 102nd fits
  // after one head removal, leaving items[1] at the head.
  BlockQueue<int*> queue(100);
  std::vector<int> items(102);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(queue.enqueue(&items[i]));
  // The refusal is reported on stdout, captured here to check the message.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(queue.enqueue(&items[100]));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("[INFO] Queue is full, skipping enqueue."), std::string::npos) << log;
  EXPECT_EQ(queue.count(), 100u);
  EXPECT_EQ(queue.snapshot().back(), &items[99]);  // the refused one was not stored

  // The control loop removes the head the way it does: directly, under the mutex.
  {
    // count_ must drop together with pop_front under the same lock, or count() drifts from the
    // real length and enqueue keeps refusing.
    std::lock_guard<std::mutex> lock(queue.mutex_);
    queue.queue_.pop_front();
    --queue.count_;
  }
  EXPECT_TRUE(queue.enqueue(&items[101]));
  EXPECT_EQ(queue.count(), 100u);
  int* head = nullptr;
  ASSERT_TRUE(queue.front(&head));
  EXPECT_EQ(head, &items[1]);
}

TEST(BlockQueue, SnapshotIsAnIndependentCopyInOrder) {
  BlockQueue<int> queue(5);
  EXPECT_TRUE(queue.snapshot().empty());
  EXPECT_TRUE(queue.empty());
  for (int i = 1; i <= 3; ++i) queue.enqueue(i);
  std::deque<int> copy = queue.snapshot();
  EXPECT_EQ(copy, (std::deque<int>{1, 2, 3}));
  EXPECT_EQ(queue.count(), 3u);
  ASSERT_TRUE(queue.popFront());
  // Changing the copy must not show up in the queue's own snapshot.
  copy.push_back(9);
  EXPECT_EQ(queue.snapshot(), (std::deque<int>{2, 3}));
  EXPECT_EQ(queue.count(), 2u);
}

TEST(BlockQueue, TakeAllEmptiesAndKeepsTheCountInStep) {
  BlockQueue<int> queue(3);
  // On an empty queue both popFront and front report false.
  EXPECT_FALSE(queue.popFront());
  int head = 0;
  EXPECT_FALSE(queue.front(&head));
  for (int i = 0; i < 3; ++i) queue.enqueue(i);
  EXPECT_EQ(queue.takeAll(), (std::deque<int>{0, 1, 2}));
  EXPECT_EQ(queue.count(), 0u);
  EXPECT_TRUE(queue.empty());
  // takeAll brought the count back to zero, so the capacity-3 queue accepts again.
  EXPECT_TRUE(queue.enqueue(7));
}

// Producers on several threads while a consumer drains: nothing lost, nothing doubled, the count
// always equal to the queue length.
TEST(BlockQueue, ConcurrentProducersAndConsumer) {
  constexpr int kPerProducer = 2000;
  BlockQueue<int> queue(4 * kPerProducer);  // never full: refusals are covered above
  std::atomic<int> accepted{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&queue, &accepted, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        if (queue.enqueue(p * kPerProducer + i)) ++accepted;
      }
    });
  }
  std::vector<int> seen;
  // The consumer spins under the lock until all 8000 values are taken, checking count_ against the
  // deque size on every pass.
  while (static_cast<int>(seen.size()) < 4 * kPerProducer) {
    std::lock_guard<std::mutex> lock(queue.mutex_);
    ASSERT_EQ(queue.count_, queue.queue_.size());
    if (!queue.queue_.empty()) {
      seen.push_back(queue.queue_.front());
      queue.queue_.pop_front();
      --queue.count_;
    }
  }
  for (auto& t : producers) t.join();
  // Producer p writes p * 2000 + i, so after sorting, a match with 0 to 7999 shows each value
  // arrived exactly once.
  std::sort(seen.begin(), seen.end());
  for (int i = 0; i < 4 * kPerProducer; ++i) ASSERT_EQ(seen[i], i);
  EXPECT_EQ(accepted.load(), 4 * kPerProducer);
}

}  // namespace
