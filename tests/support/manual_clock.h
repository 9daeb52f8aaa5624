#pragma once

#include <atomic>
#include <functional>
#include <memory>

// A monotonic clock in seconds that only moves when the test says so; copies of clock() share
// its time and may be read from any thread.
class ManualClock {
 public:
  std::function<double()> clock() const {
    return [now = now_] { return now->load(); };
  }
  void advance(double seconds) { now_->store(now_->load() + seconds); }

 private:
  std::shared_ptr<std::atomic<double>> now_ = std::make_shared<std::atomic<double>>(100.0);
};
