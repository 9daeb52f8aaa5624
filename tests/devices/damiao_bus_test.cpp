#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "damiao_bus.h"
#include "damiao_codec.h"

namespace {

using namespace std::chrono_literals;

// A bus whose first send stalls until released, so frames queue up behind it; every frame sent
// is recorded in order.
class StallingBus : public CanBus {
 public:
  int send(const CanFrame* frames, size_t count) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!stalled_once_) {
      stalled_once_ = true;
      stalling_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
      stalling_ = false;
    }
    sent_.insert(sent_.end(), frames, frames + count);
    changed_.notify_all();
    return 0;
  }
  int receive(CanFrame*, size_t, int timeout_us) override {
    std::this_thread::sleep_for(std::chrono::microseconds(timeout_us));
    return 0;
  }
  const std::string& name() const override { return name_; }

  bool waitUntilStalling() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 2s, [&] { return stalling_; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // The frames sent so far once `done` holds for them, or what was sent by the time it gave up.
  template <typename Done>
  std::vector<CanFrame> sentOnce(Done done) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, 2s, [&] { return done(sent_); });
    return sent_;
  }

 private:
  const std::string name_ = "stalling";
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stalled_once_ = false;
  bool stalling_ = false;
  bool released_ = false;
  std::vector<CanFrame> sent_;
};

CanFrame target(uint8_t marker) {
  CanFrame frame;
  frame.id = 1;
  frame.data[0] = marker;
  return frame;
}

bool same(const CanFrame& a, const CanFrame& b) { return a.id == b.id && a.data == b.data; }

long indexOf(const std::vector<CanFrame>& frames, const CanFrame& wanted) {
  for (size_t i = 0; i < frames.size(); ++i) {
    if (same(frames[i], wanted)) return static_cast<long>(i);
  }
  return -1;
}

// A newer target replaces an unsent one, but never jumps over a command queued after it: the
// hold target posted right after an enable must reach the motor after the enable.
TEST(DamiaoBusOrder, ANewTargetNeverOvertakesACommandQueuedAfterTheOldOne) {
  auto* raw = new StallingBus;
  std::unique_ptr<CanBus> owned(raw);
  std::string error;
  auto bus = DamiaoBus::start(
      "stalling", [&owned](std::string*) { return std::move(owned); }, &error);
  ASSERT_TRUE(bus) << error;
  damiao::ModelLimits limits{};
  ASSERT_TRUE(damiao::modelLimits(4340, &limits));
  const int slot = bus->attach(1, 0x11, limits);
  ASSERT_GE(slot, 0);

  ASSERT_EQ(bus->post(slot, damiao::encodeStatusRequest(1), false), 0);
  ASSERT_TRUE(raw->waitUntilStalling());
  const CanFrame old_target = target(0xA1);
  const CanFrame enable = damiao::encodeSpecial(1, damiao::Special::kEnable);
  const CanFrame new_target = target(0xB2);
  const CanFrame newest_target = target(0xC3);
  ASSERT_EQ(bus->post(slot, old_target, true), 0);
  ASSERT_EQ(bus->post(slot, enable, false), 0);
  ASSERT_EQ(bus->post(slot, new_target, true), 0);
  ASSERT_EQ(bus->post(slot, newest_target, true), 0);  // nothing in between: replaces new_target
  raw->release();

  const auto sent = raw->sentOnce([&](const std::vector<CanFrame>& frames) {
    return indexOf(frames, enable) >= 0 && indexOf(frames, newest_target) >= 0;
  });
  const long at_old = indexOf(sent, old_target);
  const long at_enable = indexOf(sent, enable);
  const long at_newest = indexOf(sent, newest_target);
  ASSERT_GE(at_enable, 0);
  ASSERT_GE(at_newest, 0);
  if (at_old >= 0) {
    EXPECT_LT(at_old, at_enable);
  }
  EXPECT_GT(at_newest, at_enable);
  EXPECT_EQ(indexOf(sent, new_target), -1) << "an unsent target was not replaced";
}

}  // namespace
