#include "release_together.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// Devices whose close waits until every other close has begun (or gives up after a deadline):
// closed one after the other, the first waits in vain.
struct Closes {
  std::mutex mutex;
  std::condition_variable cv;
  int begun = 0;
  int expected = 0;
  std::atomic<int> met{0};
  std::atomic<int> closed{0};
};

class WaitsForTheOthers {
 public:
  explicit WaitsForTheOthers(Closes* closes) : closes_(closes) {}
  ~WaitsForTheOthers() {
    std::unique_lock<std::mutex> lock(closes_->mutex);
    ++closes_->begun;
    closes_->cv.notify_all();
    if (closes_->cv.wait_for(lock, std::chrono::seconds(5),
                             [&] { return closes_->begun >= closes_->expected; })) {
      ++closes_->met;
    }
    ++closes_->closed;
  }

 private:
  Closes* closes_;
};

TEST(ReleaseTogetherTest, ClosesWaitBesideEachOtherAndSparesSharedOnes) {
  Closes closes;
  closes.expected = 3;
  std::vector<std::shared_ptr<void>> owners;
  for (int i = 0; i < 3; ++i) owners.push_back(std::make_shared<WaitsForTheOthers>(&closes));
  auto kept = std::make_shared<int>(7);  // shared elsewhere: only this owner goes
  owners.push_back(kept);
  owners.push_back(nullptr);

  releaseTogether(std::move(owners));
  EXPECT_EQ(closes.closed, 3);  // all closed by the time it returns
  EXPECT_EQ(closes.met, 3);
  EXPECT_EQ(kept.use_count(), 1);
  EXPECT_EQ(*kept, 7);
}

}  // namespace
