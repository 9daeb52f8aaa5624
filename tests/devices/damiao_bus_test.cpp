#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "damiao_bus.h"
#include "damiao_codec.h"
#include "damiao_serial_adapter.h"
#include "pty_pair.h"
#include "sim_damiao_adapter.h"

namespace {

using namespace std::chrono_literals;

// A test bus that records every frame it sends, in order.
class RecordingBus : public CanBus {
 public:
  explicit RecordingBus(std::string name) : name_(std::move(name)) {}
  const std::string& name() const override { return name_; }

  // The frames sent so far once `done` holds for them, or what was sent by the time it gave up.
  template <typename Done>
  std::vector<CanFrame> sentOnce(Done done) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, 2s, [&] { return done(sent_); });
    return sent_;
  }

 protected:
  // Called with mutex_ held.
  void record(const CanFrame* frames, size_t count) {
    sent_.insert(sent_.end(), frames, frames + count);
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;

 private:
  const std::string name_;
  std::vector<CanFrame> sent_;
};

// A bus whose first send stalls until released, so frames queue up behind it.
class StallingBus : public RecordingBus {
 public:
  StallingBus() : RecordingBus("stalling") {}

  size_t send(const CanFrame* frames, size_t count) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!stalled_once_) {
      stalled_once_ = true;
      stalling_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
      stalling_ = false;
    }
    record(frames, count);
    return count;
  }
  int receive(CanFrame*, size_t, int timeout_us) override {
    std::this_thread::sleep_for(std::chrono::microseconds(timeout_us));
    return 0;
  }

  bool waitUntilStalling() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 2s, [&] { return stalling_; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  bool stalled_once_ = false;
  bool stalling_ = false;
  bool released_ = false;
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

// A bus under the test's control: sends fail while `failing`, sends and receives fail once
// `lose()` is called, frames handed to `deliver()` are received; every frame sent is recorded.
class ScriptedBus : public RecordingBus {
 public:
  ScriptedBus() : RecordingBus("scripted") {}
  size_t send(const CanFrame* frames, size_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++send_calls_;
    if (failing_ || lost_) {
      changed_.notify_all();
      return 0;
    }
    record(frames, count);
    return count;
  }
  void discardPending() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++discards_;
  }
  int discards() {
    std::lock_guard<std::mutex> lock(mutex_);
    return discards_;
  }
  int receive(CanFrame* frames, size_t capacity, int timeout_us) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (handed_) consumed_ = true;  // the reader has routed what it was given
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::microseconds(timeout_us),
                      [&] { return lost_ || !incoming_.empty(); });
    if (lost_) return -1;
    size_t n = 0;
    for (; n < capacity && !incoming_.empty(); ++n) {
      frames[n] = incoming_.front();
      incoming_.erase(incoming_.begin());
    }
    handed_ = n > 0;
    return static_cast<int>(n);
  }

  void setFailing(bool failing) {
    std::lock_guard<std::mutex> lock(mutex_);
    failing_ = failing;
  }
  void lose() {
    std::lock_guard<std::mutex> lock(mutex_);
    lost_ = true;
    changed_.notify_all();
  }
  // Hands the frames to the reader and waits until it has routed them.
  bool deliver(const std::vector<CanFrame>& frames) {
    std::unique_lock<std::mutex> lock(mutex_);
    incoming_ = frames;
    handed_ = consumed_ = false;
    changed_.notify_all();
    return changed_.wait_for(lock, 2s, [&] { return consumed_; });
  }
  bool waitForSendCall() {
    std::unique_lock<std::mutex> lock(mutex_);
    const int calls = send_calls_;
    return changed_.wait_for(lock, 2s, [&] { return send_calls_ > calls; });
  }

 private:
  bool failing_ = false;
  bool lost_ = false;
  bool handed_ = false;
  bool consumed_ = false;
  int send_calls_ = 0;
  int discards_ = 0;
  std::vector<CanFrame> incoming_;
};

// Hands out the buses it is given, one per open; none while it has none (the device is away).
class BusSupply {
 public:
  void add(std::unique_ptr<CanBus> bus) {
    std::lock_guard<std::mutex> lock(mutex_);
    buses_.push_back(std::move(bus));
  }
  DamiaoBus::Opener opener() {
    return [this](std::string*) -> std::unique_ptr<CanBus> {
      std::lock_guard<std::mutex> lock(mutex_);
      if (buses_.empty()) {
        ++refused_;
        refused_cv_.notify_all();
        return nullptr;
      }
      auto bus = std::move(buses_.front());
      buses_.erase(buses_.begin());
      return bus;
    };
  }
  // Waits until an open found no bus: the old bus is dropped and the reopen is pending.
  bool waitForRefusedOpen() {
    std::unique_lock<std::mutex> lock(mutex_);
    return refused_cv_.wait_for(lock, 2s, [&] { return refused_ > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable refused_cv_;
  int refused_ = 0;
  std::vector<std::unique_ptr<CanBus>> buses_;
};

// Lends a bus that outlives the DamiaoBus using it.
class BorrowedBus : public CanBus {
 public:
  explicit BorrowedBus(CanBus& bus) : bus_(bus) {}
  size_t send(const CanFrame* frames, size_t count) override { return bus_.send(frames, count); }
  int receive(CanFrame* frames, size_t capacity, int timeout_us) override {
    return bus_.receive(frames, capacity, timeout_us);
  }
  const std::string& name() const override { return bus_.name(); }

 private:
  CanBus& bus_;
};

// A DamiaoBus named `name` whose first open gets `first`, later opens what `supply` is given.
std::shared_ptr<DamiaoBus> startBus(BusSupply& supply, std::unique_ptr<CanBus> first,
                                    const std::string& name) {
  supply.add(std::move(first));
  std::string error;
  auto bus = DamiaoBus::start(name, supply.opener(), &error);
  EXPECT_TRUE(bus) << error;
  return bus;
}

damiao::ModelLimits limits4340() {
  damiao::ModelLimits limits{};
  EXPECT_TRUE(damiao::modelLimits(4340, &limits));
  return limits;
}

const CanFrame kEnable1 = damiao::encodeSpecial(1, damiao::Special::kEnable);
const CanFrame kDisable1 = damiao::encodeSpecial(1, damiao::Special::kDisable);
const CanFrame kMode1 = damiao::encodeRegisterWrite(1, damiao::kModeRegister, 2);

CanFrame oneOffMarker(uint8_t marker) {
  CanFrame frame = damiao::encodeStatusRequest(1);
  frame.data[7] = marker;
  return frame;
}

// A disable queued while sends fail is sent once they work again.
TEST(DamiaoBusOutage, AFailedSendKeepsOneOffFramesQueued) {
  auto* raw = new ScriptedBus;
  BusSupply supply;
  auto bus = startBus(supply, std::unique_ptr<CanBus>(raw), "scripted");
  ASSERT_TRUE(bus);
  const int slot = bus->attach(1, 0x11, limits4340());
  testing::internal::CaptureStderr();
  raw->setFailing(true);
  ASSERT_TRUE(raw->waitForSendCall());
  ASSERT_EQ(bus->postHeld(slot, DamiaoBus::Held::kEnable, kDisable1), 0);
  ASSERT_EQ(bus->post(slot, target(0xA1), true), 0);
  ASSERT_TRUE(raw->waitForSendCall());
  ASSERT_TRUE(raw->waitForSendCall());  // the disable has been refused at least once
  raw->setFailing(false);
  const auto sent = raw->sentOnce([&](const std::vector<CanFrame>& frames) {
    return indexOf(frames, kDisable1) >= 0 && indexOf(frames, target(0xA1)) >= 0;
  });
  ASSERT_TRUE(raw->waitForSendCall());  // the writer has logged the change by its next send
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_GE(indexOf(sent, kDisable1), 0);
  EXPECT_LT(indexOf(sent, kDisable1), indexOf(sent, target(0xA1)));
  EXPECT_NE(log.find("damiao bus scripted: cannot write to the bus"), std::string::npos) << log;
  EXPECT_NE(log.find("damiao bus scripted: writing again"), std::string::npos) << log;
}

// The hold the tests' motors get after an outage: marked, with the position in hundredths.
DamiaoBus::HoldEncoder testHold(uint32_t id) {
  return [id](const damiao::Feedback& fresh, const damiao::ModelLimits&, CanFrame* hold,
              double* shown) {
    *hold = CanFrame();
    hold->id = id;
    hold->data[0] = 0xD0;
    hold->data[1] = static_cast<uint8_t>(static_cast<int8_t>(std::lround(fresh.position * 100)));
    *shown = fresh.position;
    return true;
  };
}

CanFrame holdAt(uint32_t id, double position) {
  CanFrame frame;
  damiao::Feedback fresh;
  fresh.position = position;
  testHold(id)(fresh, limits4340(), &frame, &position);
  return frame;
}

CanFrame feedback(uint32_t master_id, uint32_t id, uint8_t state, double position) {
  damiao::Feedback fb;
  fb.state = state;
  fb.position = position;
  return damiao::encodeFeedback(master_id, id, fb, limits4340());
}

// While the bus is away targets are refused. On the new bus every motor's control mode and a
// disable last asked for go first; a motor last asked to be enabled gets the enable with a hold
// where its first feedback finds it, never a target from before.
TEST(DamiaoBusOutage, AReopenedBusGetsTheModeAtOnceAndTheEnableOnlyWithAFreshHold) {
  auto* first = new ScriptedBus;
  auto* second = new ScriptedBus;
  BusSupply supply;
  auto bus = startBus(supply, std::unique_ptr<CanBus>(first), "scripted");
  ASSERT_TRUE(bus);
  const int one = bus->attach(1, 0x11, limits4340(), testHold(1));
  const int two = bus->attach(2, 0x12, limits4340(), testHold(2));
  const CanFrame mode2 = damiao::encodeRegisterWrite(2, damiao::kModeRegister, 1);
  const CanFrame enable2 = damiao::encodeSpecial(2, damiao::Special::kEnable);
  ASSERT_EQ(bus->postHeld(one, DamiaoBus::Held::kMode, kMode1), 0);
  ASSERT_EQ(bus->postHeld(one, DamiaoBus::Held::kEnable, kEnable1), 0);
  ASSERT_EQ(bus->postHeld(two, DamiaoBus::Held::kMode, mode2), 0);
  ASSERT_EQ(bus->postHeld(two, DamiaoBus::Held::kEnable, enable2), 0);
  ASSERT_EQ(bus->post(two, target(0xA2), true), 0);
  first->sentOnce(
      [&](const std::vector<CanFrame>& frames) { return indexOf(frames, target(0xA2)) >= 0; });

  testing::internal::CaptureStderr();
  first->lose();
  ASSERT_TRUE(supply.waitForRefusedOpen());
  ASSERT_EQ(bus->postHeld(one, DamiaoBus::Held::kEnable, kDisable1), 0);  // during the outage
  const CanFrame clear1 = damiao::encodeSpecial(1, damiao::Special::kClearError);
  ASSERT_EQ(bus->post(one, clear1, false), 0);
  EXPECT_EQ(bus->post(two, target(0xB2), true), DamiaoBus::kInOutage);
  supply.add(std::unique_ptr<CanBus>(second));
  second->sentOnce([&](const std::vector<CanFrame>& frames) {
    return indexOf(frames, mode2) >= 0 && indexOf(frames, clear1) >= 0;
  });
  EXPECT_EQ(bus->post(two, target(0xC2), true), DamiaoBus::kInOutage) << "no feedback yet";
  ASSERT_TRUE(second->deliver({feedback(0x11, 1, damiao::kStateEnabled, 0.5),
                               feedback(0x12, 2, damiao::kStateDisabled, -0.3)}));
  const auto sent = second->sentOnce([&](const std::vector<CanFrame>& frames) {
    return indexOf(frames, holdAt(2, -0.3)) >= 0;
  });
  const std::string log = testing::internal::GetCapturedStderr();
  const long at_mode1 = indexOf(sent, kMode1), at_disable1 = indexOf(sent, kDisable1);
  const long at_mode2 = indexOf(sent, mode2), at_enable2 = indexOf(sent, enable2);
  ASSERT_GE(at_mode1, 0);
  ASSERT_GE(at_disable1, 0);
  ASSERT_GE(at_mode2, 0);
  ASSERT_GE(at_enable2, 0);
  EXPECT_LT(at_mode1, at_disable1);
  EXPECT_LT(at_disable1, indexOf(sent, clear1));
  EXPECT_LT(at_mode2, at_enable2);
  EXPECT_EQ(indexOf(sent, holdAt(2, -0.3)), at_enable2 + 1);
  EXPECT_EQ(indexOf(sent, target(0xA2)), -1);
  EXPECT_EQ(indexOf(sent, target(0xB2)), -1);
  EXPECT_EQ(indexOf(sent, kEnable1), -1) << "motor 1 was last asked to be disabled";
  EXPECT_EQ(indexOf(sent, holdAt(1, 0.5)), -1);
  EXPECT_NE(log.find("damiaoMotor id 0x2 on scripted: found disabled after the outage, enabled "
                     "again holding at -0.3\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(bus->post(two, target(0xD2), true), 0) << "the outage has ended";
}

// Whatever was asked during an outage, the reopened bus gets the motor's mode and then the
// enable state last asked for, once, and no earlier one.
TEST(DamiaoBusOutage, AReopenAssertsTheEnableStateLastAskedForOnce) {
  struct Case {
    const char* name;
    std::vector<CanFrame> asked;  // during the outage
    CanFrame last;
    CanFrame never;
  };
  const Case cases[] = {
      {"enable then disable", {kEnable1, kDisable1}, kDisable1, kEnable1},
      {"disable then enable", {kDisable1, kEnable1}, kEnable1, kDisable1},
      {"enable, disable, enable, disable", {kEnable1, kDisable1, kEnable1, kDisable1}, kDisable1,
       kEnable1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* first = new ScriptedBus;
    auto* second = new ScriptedBus;
    BusSupply supply;
    auto bus = startBus(supply, std::unique_ptr<CanBus>(first), "scripted");
    ASSERT_TRUE(bus);
    const int slot = bus->attach(1, 0x11, limits4340(), testHold(1));
    ASSERT_EQ(bus->postHeld(slot, DamiaoBus::Held::kMode, kMode1), 0);
    first->sentOnce(
        [&](const std::vector<CanFrame>& frames) { return indexOf(frames, kMode1) >= 0; });
    testing::internal::CaptureStderr();
    first->lose();
    ASSERT_TRUE(supply.waitForRefusedOpen());
    for (const CanFrame& frame : c.asked) {
      ASSERT_EQ(bus->postHeld(slot, DamiaoBus::Held::kEnable, frame), 0);
    }
    supply.add(std::unique_ptr<CanBus>(second));
    second->sentOnce(
        [&](const std::vector<CanFrame>& frames) { return indexOf(frames, kMode1) >= 0; });
    ASSERT_TRUE(second->deliver({feedback(0x11, 1, damiao::kStateDisabled, 0.25)}));
    const CanFrame marker = oneOffMarker(0x5A);
    ASSERT_EQ(bus->post(slot, marker, false), 0);
    const auto sent = second->sentOnce([&](const std::vector<CanFrame>& frames) {
      return indexOf(frames, marker) >= 0;
    });
    testing::internal::GetCapturedStderr();
    const long at_mode = indexOf(sent, kMode1), at_last = indexOf(sent, c.last);
    ASSERT_GE(at_mode, 0);
    ASSERT_GE(at_last, 0);
    EXPECT_LT(at_mode, at_last);
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                            [&](const CanFrame& f) { return same(f, c.last); }),
              1);
    EXPECT_EQ(indexOf(sent, c.never), -1);
    EXPECT_EQ(indexOf(sent, holdAt(1, 0.25)) >= 0, same(c.last, kEnable1));
  }
}

// A bus that opens but refuses its first send, and is gone after it.
class GoneAfterAFailedSend : public ScriptedBus {
 public:
  GoneAfterAFailedSend() { setFailing(true); }
  size_t send(const CanFrame* frames, size_t count) override {
    const size_t sent = ScriptedBus::send(frames, count);
    lose();
    return sent;
  }
};

// Reopens that keep failing to send assert the held states again each time; the copies must
// not pile up until the queue refuses what the motor is asked next.
TEST(DamiaoBusOutage, ReopensThatFailToSendNeverGrowTheQueue) {
  auto* first = new ScriptedBus;
  auto* last = new ScriptedBus;
  last->setFailing(true);
  BusSupply supply;
  auto bus = startBus(supply, std::unique_ptr<CanBus>(first), "scripted");
  ASSERT_TRUE(bus);
  const int slot = bus->attach(1, 0x11, limits4340());
  ASSERT_EQ(bus->postHeld(slot, DamiaoBus::Held::kMode, kMode1), 0);
  ASSERT_EQ(bus->postHeld(slot, DamiaoBus::Held::kEnable, kEnable1), 0);
  for (int i = 0; i < 40; ++i) supply.add(std::make_unique<GoneAfterAFailedSend>());
  supply.add(std::unique_ptr<CanBus>(last));

  testing::internal::CaptureStderr();
  first->lose();
  ASSERT_TRUE(last->waitForSendCall());  // every failing bus has come and gone
  testing::internal::GetCapturedStderr();
  for (int i = 0; i < static_cast<int>(DamiaoSendQueue::kMaxOneOff); ++i) {
    ASSERT_EQ(bus->post(slot, oneOffMarker(static_cast<uint8_t>(i)), false), 0)
        << "the queue grew with every reopen";
  }
}

// A bus whose sends each wait for the test to end them, failing or succeeding as it says, so
// frames are queued while a send is in flight and sends fail slowly, as on a stalled adapter.
class GatedBus : public RecordingBus {
 public:
  GatedBus() : RecordingBus("gated") {}
  size_t send(const CanFrame* frames, size_t count) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++started_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_ || ended_ < allowed_; });
    ++ended_;
    if (!succeed_) return 0;
    record(frames, count);
    return count;
  }
  int receive(CanFrame*, size_t, int timeout_us) override {
    std::this_thread::sleep_for(std::chrono::microseconds(timeout_us));
    return 0;
  }

  // Waits until a send is in flight, then fails it; returns once the next send is in flight.
  bool failTheSendInFlight() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, 2s, [&] { return started_ > ended_; })) return false;
    const int next = started_ + 1;
    ++allowed_;
    changed_.notify_all();
    return changed_.wait_for(lock, 2s, [&] { return started_ >= next; });
  }
  bool waitForSendInFlight() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 2s, [&] { return started_ > ended_; });
  }
  // From now on every send succeeds at once.
  void heal() {
    std::lock_guard<std::mutex> lock(mutex_);
    succeed_ = open_ = true;
    changed_.notify_all();
  }

 private:
  int started_ = 0;
  int ended_ = 0;
  int allowed_ = 0;
  bool open_ = false;
  bool succeed_ = false;
};

CanFrame oneOff(uint8_t marker) {
  CanFrame frame = damiao::encodeStatusRequest(1);
  frame.data[7] = marker;
  return frame;
}

// While sends keep failing slowly, a new target and a one-off frame are asked in every failed
// window: afterwards the motor gets the one-off frames once each, in order, and of the targets
// only the newest (and at most the one in flight when the bus healed).
TEST(DamiaoBusQueue, FailedSendsKeepOnlyTheNewestTargetAndEveryOneOffFrameInOrder) {
  auto* raw = new GatedBus;
  BusSupply supply;
  auto bus = startBus(supply, std::unique_ptr<CanBus>(raw), "gated");
  ASSERT_TRUE(bus);
  const int slot = bus->attach(1, 0x11, limits4340());
  testing::internal::CaptureStderr();
  ASSERT_TRUE(raw->waitForSendInFlight());  // a probe
  constexpr int kWindows = 20;
  for (int i = 1; i <= kWindows; ++i) {
    ASSERT_EQ(bus->post(slot, target(static_cast<uint8_t>(i)), true), 0);
    ASSERT_EQ(bus->post(slot, oneOff(static_cast<uint8_t>(i)), false), 0);
    ASSERT_TRUE(raw->failTheSendInFlight()) << i;
  }
  const CanFrame newest = target(0xEE);
  ASSERT_EQ(bus->post(slot, newest, true), 0);
  raw->heal();
  const auto sent = raw->sentOnce([&](const std::vector<CanFrame>& frames) {
    return indexOf(frames, newest) >= 0 && indexOf(frames, oneOff(kWindows)) >= 0;
  });
  testing::internal::GetCapturedStderr();
  std::vector<uint8_t> targets, one_offs;
  for (const auto& f : sent) {
    if (f.id == 1) targets.push_back(f.data[0]);
    if (f.id == 0x7FF && f.data[7] != 0) one_offs.push_back(f.data[7]);
  }
  ASSERT_FALSE(targets.empty());
  EXPECT_EQ(targets.back(), 0xEE);
  EXPECT_LE(targets.size(), 2u) << "stale targets were replayed";
  std::vector<uint8_t> expected;
  for (int i = 1; i <= kWindows; ++i) expected.push_back(static_cast<uint8_t>(i));
  EXPECT_EQ(one_offs, expected);
}

// The one-off frames a send holds in flight count against the queue's bound, so a failed send
// never takes the queue past it.
TEST(DamiaoBusQueue, TheBoundHoldsWhileASendIsInFlightAndAfterItFails) {
  auto* raw = new GatedBus;
  BusSupply supply;
  auto bus = startBus(supply, std::unique_ptr<CanBus>(raw), "gated");
  ASSERT_TRUE(bus);
  const int slot = bus->attach(1, 0x11, limits4340());
  testing::internal::CaptureStderr();
  ASSERT_TRUE(raw->waitForSendInFlight());  // a probe
  int accepted = 0;
  auto postOneOff = [&](int i) { accepted += bus->post(slot, oneOff(uint8_t(i)), false) == 0; };
  for (int i = 1; i <= 3; ++i) postOneOff(i);
  ASSERT_TRUE(raw->failTheSendInFlight());  // now the three are in flight
  for (int i = 4; i <= 80; ++i) postOneOff(i);
  EXPECT_EQ(accepted, 64);
  ASSERT_TRUE(raw->failTheSendInFlight());
  EXPECT_NE(bus->post(slot, oneOff(81), false), 0) << "a failed send took the queue past its bound";
  EXPECT_EQ(bus->post(slot, target(0xA1), true), 0) << "a target is never refused";
  raw->heal();
  const auto sent = raw->sentOnce([&](const std::vector<CanFrame>& frames) {
    return indexOf(frames, oneOff(64)) >= 0;
  });
  testing::internal::GetCapturedStderr();
  std::vector<uint8_t> one_offs;
  for (const auto& f : sent) {
    if (f.id == 0x7FF && f.data[7] != 0) one_offs.push_back(f.data[7]);
  }
  ASSERT_EQ(one_offs.size(), 64u);
  for (size_t i = 0; i < one_offs.size(); ++i) EXPECT_EQ(one_offs[i], i + 1);
}

// Detaching leaves the motor's queued frames to go; closing sends what is queued first, and
// when it cannot leave it gives up after one short wait for every motor and says so.
TEST(DamiaoBusClose, QueuedFramesGoAfterDetachAndCloseWithinOneTimeout) {
  auto* raw = new StallingBus;
  BusSupply supply;
  auto bus = startBus(supply, std::unique_ptr<CanBus>(raw), "stalling");
  ASSERT_TRUE(bus);
  const int slot = bus->attach(1, 0x11, limits4340());
  ASSERT_EQ(bus->post(slot, damiao::encodeStatusRequest(1), false), 0);
  ASSERT_TRUE(raw->waitUntilStalling());
  ASSERT_EQ(bus->postHeld(slot, DamiaoBus::Held::kEnable, kDisable1), 0);
  bus->detach(slot);
  raw->release();
  EXPECT_GE(indexOf(raw->sentOnce([](const std::vector<CanFrame>& frames) {
                      return indexOf(frames, kDisable1) >= 0;
                    }),
                    kDisable1),
            0);

  // Closing the bus sends what is still queued as well.
  auto closing = std::make_unique<StallingBus>();
  BusSupply closing_supply;
  auto closed = startBus(closing_supply, std::make_unique<BorrowedBus>(*closing), "closing");
  ASSERT_TRUE(closed);
  const int closing_slot = closed->attach(1, 0x11, limits4340());
  ASSERT_EQ(closed->post(closing_slot, damiao::encodeStatusRequest(1), false), 0);
  ASSERT_TRUE(closing->waitUntilStalling());
  ASSERT_EQ(closed->postHeld(closing_slot, DamiaoBus::Held::kEnable, kDisable1), 0);
  std::thread closing_releaser([&closing] { closing->release(); });
  closed.reset();
  closing_releaser.join();
  EXPECT_GE(indexOf(closing->sentOnce([](const std::vector<CanFrame>&) { return true; }),
                    kDisable1),
            0);

  auto* failing = new ScriptedBus;
  BusSupply failing_supply;
  auto dead = startBus(failing_supply, std::unique_ptr<CanBus>(failing), "dead");
  ASSERT_TRUE(dead);
  failing->setFailing(true);
  for (uint32_t id = 1; id <= 6; ++id) {
    const int dead_slot = dead->attach(id, 0x10 + id, limits4340());
    ASSERT_EQ(dead->postHeld(dead_slot, DamiaoBus::Held::kEnable,
                             damiao::encodeSpecial(id, damiao::Special::kDisable)),
              0);
    dead->detach(dead_slot);
  }
  testing::internal::CaptureStderr();
  dead.reset();
  const std::string log = testing::internal::GetCapturedStderr();
  for (uint32_t id = 1; id <= 6; ++id) {
    EXPECT_NE(log.find("damiaoMotor id 0x" + std::to_string(id) +
                       " on dead: queued frames not sent within 200 ms (1 left unsent)"),
              std::string::npos)
        << log;
  }
  EXPECT_NE(log.find("damiao bus dead: closed with 6 frames unsent after 200 ms"),
            std::string::npos)
      << log;
}

// A register reply has its own layout: it is never taken for feedback, whether it comes late,
// answers another register or arrives unasked. Feedback still is.
TEST(DamiaoBusRouting, RegisterRepliesAreNeverDecodedAsFeedback) {
  auto* raw = new ScriptedBus;
  BusSupply supply;
  auto bus = startBus(supply, std::unique_ptr<CanBus>(raw), "scripted");
  ASSERT_TRUE(bus);
  const int slot = bus->attach(1, 0x11, limits4340());
  auto reply = [](uint8_t op, uint8_t reg, uint32_t value) {
    CanFrame frame;
    frame.id = 0x11;
    frame.data = {0x01, 0x00, op, reg, static_cast<uint8_t>(value), 0, 0, 0};
    return frame;
  };
  // A mode reply (its bytes read as feedback: disabled, position -12.47 rad).
  ASSERT_TRUE(raw->deliver({reply(0x55, damiao::kModeRegister, 2), reply(0x33, 21, 0)}));
  EXPECT_EQ(bus->state(slot).answers, 0u);

  bus->expectRegisterReply(slot, damiao::kVmaxRegister);
  ASSERT_TRUE(raw->deliver({reply(0x33, damiao::kModeRegister, 1), reply(0x33, 22, 7)}));
  uint32_t value = 0;
  ASSERT_TRUE(bus->waitForRegisterReply(slot, &value, 0ms));
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(bus->state(slot).answers, 0u);

  damiao::Feedback sent;
  sent.state = damiao::kStateEnabled;
  sent.position = 0.25;
  ASSERT_TRUE(raw->deliver({damiao::encodeFeedback(0x11, 1, sent, limits4340())}));
  const auto state = bus->state(slot);
  EXPECT_EQ(state.answers, 1u);
  EXPECT_NEAR(state.feedback.position, 0.25, 1e-3);
}

// The adapter's reports of a failed send and of an error are logged once per change.
TEST(DamiaoSerialAdapterTest, FailedSendAndErrorReportsAreLoggedOncePerChange) {
  PtyPair pty;
  std::string error;
  auto adapter = DamiaoSerialAdapter::open(pty.devicePath(), &error);
  ASSERT_TRUE(adapter) << error;
  auto record = [](uint8_t kind, uint8_t marker) {
    std::vector<uint8_t> bytes = {0xAA, kind, 8, 0x11, 0, 0, 0, marker, 0, 0, 0, 0, 0, 0, 0, 0x55};
    return bytes;
  };
  std::vector<uint8_t> stream;
  for (const auto& r : {record(0x02, 1), record(0x02, 2), record(0xEE, 3), record(0xEE, 4),
                        record(0x11, 5), record(0x11, 6)}) {
    stream.insert(stream.end(), r.begin(), r.end());
  }
  testing::internal::CaptureStderr();
  pty.write(stream);
  std::vector<CanFrame> frames;
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (frames.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    CanFrame batch[4];
    const int n = adapter->receive(batch, 4, 100000);
    if (n > 0) frames.insert(frames.end(), batch, batch + n);
  }
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].data[0], 5);
  const std::string prefix = "damiao adapter " + pty.devicePath() + ": ";
  EXPECT_EQ(log, prefix + "reports a failed send (0x02)\n" + prefix +
                     "reports an adapter error (0xEE)\n" + prefix +
                     "reports received frames again\n");
}

// An adapter that takes no data: its line fills until a write takes only part of a record.
// The adapter must only ever get whole records, and exactly the frames each send said it took.
TEST(DamiaoSerialAdapterTest, ALineThatFillsUpGetsOnlyWholeRecordsAndEveryFrameTaken) {
  SimDamiaoAdapter sim;  // no motors behind it: frames are only recorded
  std::string error;
  auto adapter = DamiaoSerialAdapter::open(sim.devicePath(), &error);
  ASSERT_TRUE(adapter) << error;
  sim.setTakingData(false);
  uint32_t next = 0;  // number of the next frame to hand over; untaken ones are handed again
  auto numbered = [](uint32_t number) {
    CanFrame frame;
    frame.id = 0x100 + (number & 0xFF);
    for (int i = 0; i < 4; ++i) frame.data[i] = static_cast<uint8_t>(number >> (8 * i));
    return frame;
  };
  auto sendFrom = [&](size_t count) {
    std::vector<CanFrame> frames;
    for (size_t i = 0; i < count; ++i) frames.push_back(numbered(next + static_cast<uint32_t>(i)));
    const size_t taken = adapter->send(frames.data(), frames.size());
    EXPECT_LE(taken, count);
    next += static_cast<uint32_t>(taken);
    return taken;
  };
  int refused_in_a_row = 0;
  while (refused_in_a_row < 3) {
    ASSERT_LT(next, 100000u) << "the line never filled";
    refused_in_a_row = sendFrom(7) == 0 ? refused_in_a_row + 1 : 0;
  }
  sim.setTakingData(true);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (sendFrom(1) == 0) ASSERT_LT(std::chrono::steady_clock::now(), deadline);
  EXPECT_TRUE(sim.waitUntil([&] { return sim.received().size() >= next; }, 5s))
      << sim.received().size() << " of " << next << " frames taken arrived";
  EXPECT_EQ(sim.skippedBytes(), 0u) << "a garbled record";
  const auto received = sim.received();
  EXPECT_EQ(received.size(), next);
  for (uint32_t i = 0; i < next && i < received.size(); ++i) {
    ASSERT_TRUE(same(received[i], numbered(i))) << "frame " << i;
  }
}

}  // namespace
