#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "damiao_bus.h"
#include "damiao_motor.h"
#include "kept_usb_can_adapter.h"

// DaMiao motors behind an adapter that keeps what it took while stalled: no frame whose purpose
// ended during the stall may reach the motor afterwards.
namespace {

using namespace std::chrono_literals;
using Received = KeptUsbCanAdapter::Received;

class DamiaoKeptAdapterTest : public testing::Test {
 protected:
  void SetUp() override {
    motor_ = std::make_unique<damiaoMotor>(4310, 1, 1, 0x11, sim_.devicePath(), false, 20.0f,
                                           1.0f);
    int rc = motor_->initMotor();
    for (int tries = 1; rc != 0 && tries < 3; ++tries) rc = motor_->initMotor();
    ASSERT_EQ(rc, 0);
  }

  bool answering() {
    double p = 0;
    return motor_->getMotorPosition(&p) == 0;
  }
  bool offline() { return !answering(); }

  // The first frame of `kind` the motor got after `since`, or null.
  static const Received* firstAfter(const std::vector<Received>& got, Received::Kind kind,
                                    KeptUsbCanAdapter::Clock::time_point since) {
    for (const auto& r : got) {
      if (r.kind == kind && r.at >= since) return &r;
    }
    return nullptr;
  }

  KeptUsbCanAdapter sim_{1, 0x11, 4096};
  std::unique_ptr<damiaoMotor> motor_;
};

// The arm moves, the adapter stalls for 1.3 s and the motor is turned 0.3 rad meanwhile: at most
// about one cycle of old targets reaches it, and its hold is where it now is.
TEST_F(DamiaoKeptAdapterTest, AStallLetsAtMostACycleOfOldTargetsThroughAndHoldsWhereTheMotorIs) {
  ASSERT_EQ(motor_->setEnableStatus(true), 0);
  ASSERT_TRUE(sim_.waitUntil([&] { return sim_.enabled(); }, 2s));
  // The arm's motion, one target a cycle; refused targets (an outage) are counted.
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0};
  std::thread loop([&] {
    double target = 0.5;
    while (!stop) {
      target += 0.001;
      if (motor_->setMotorPosition(target) != 0) ++refused;
      std::this_thread::sleep_for(5ms);
    }
  });
  struct Joiner {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~Joiner() {
      stop = true;
      if (thread.joinable()) thread.join();
    }
  } joiner{stop, loop};
  auto targets = [&] {
    size_t n = 0;
    for (const auto& r : sim_.received()) n += r.kind == Received::kTarget;
    return n;
  };
  ASSERT_TRUE(sim_.waitUntil([&] { return targets() >= 40; }, 3s));
  const auto stalled_at = KeptUsbCanAdapter::Clock::now();
  const int refused_before = refused;
  sim_.stall(2);
  EXPECT_TRUE(sim_.waitUntil([&] { return refused > refused_before; }, 2s));
  stop = true;  // the control loop fails on a refused target
  loop.join();
  std::this_thread::sleep_until(stalled_at + 1300ms);  // the outage's length is the scenario
  sim_.push(0.3);
  const auto resumed_at = KeptUsbCanAdapter::Clock::now();
  sim_.resume();
  ASSERT_TRUE(sim_.waitUntil(
      [&] { return firstAfter(sim_.received(), Received::kEnable, resumed_at) != nullptr; }, 2s));
  ASSERT_TRUE(sim_.waitUntil([&] {
    const auto got = sim_.received();
    for (const auto& r : got) {
      if (r.kind == Received::kTarget && r.at >= resumed_at && !r.kept) return true;
    }
    return false;
  }, 2s));
  size_t old_targets = 0;
  double farthest = 0;
  const Received* hold = nullptr;
  const auto received = sim_.received();  // `hold` points into it
  for (const auto& r : received) {
    if (r.kind != Received::kTarget || r.at < resumed_at) continue;
    if (r.kept) {
      ++old_targets;
      farthest = std::max(farthest, r.distance);
    } else if (!hold) {
      hold = &r;
    }
  }
  std::printf("old targets after the stall: %zu, farthest %.3f rad; hold %.4f from the motor\n",
              old_targets, farthest, hold ? hold->distance : -1.0);
  EXPECT_LE(old_targets, static_cast<size_t>(DamiaoBus::kMaxUnanswered) + 1);
  ASSERT_NE(hold, nullptr);
  EXPECT_LT(hold->distance, 0.01);
}

// A disable sent into a stall, then an enable once the motor answers again: the enable is the
// state last asked for, and a replug after it never brings back the old disable.
TEST_F(DamiaoKeptAdapterTest, ADisableFromAStallNeverFiresAfterALaterEnableAndAReplug) {
  ASSERT_EQ(motor_->setEnableStatus(true), 0);
  ASSERT_TRUE(sim_.waitUntil([&] { return sim_.enabled(); }, 2s));
  sim_.stall(0);
  EXPECT_EQ(motor_->setEnableStatus(false), 0);
  ASSERT_TRUE(sim_.waitUntil([&] { return offline(); }, 2s));
  sim_.resume();
  ASSERT_TRUE(sim_.waitUntil([&] { return answering() && !sim_.enabled(); }, 2s));
  // Refused (offline) until an answer to a frame written after the outage has come.
  ASSERT_TRUE(sim_.waitUntil([&] { return motor_->setEnableStatus(true) == 0; }, 2s));
  ASSERT_TRUE(sim_.waitUntil([&] { return sim_.enabled(); }, 2s));
  const auto replugged_at = KeptUsbCanAdapter::Clock::now();
  sim_.replug();
  ASSERT_TRUE(sim_.waitUntil([&] {
    return firstAfter(sim_.received(), Received::kEnable, replugged_at) != nullptr && answering();
  }, 3s));
  EXPECT_EQ(firstAfter(sim_.received(), Received::kDisable, replugged_at), nullptr);
  EXPECT_TRUE(sim_.enabled());
}

// A set-zero asked as the adapter stalls: the homing is done only with the motor at its new
// zero, and once it has failed no set-zero reaches the motor any more.
TEST_F(DamiaoKeptAdapterTest, ASetZeroCaughtInAStallEndsItsHomingTruthfully) {
  for (const auto stall : {300ms, 3500ms}) {
    SCOPED_TRACE(stall.count());
    const double before = sim_.position();
    const auto asked_at = KeptUsbCanAdapter::Clock::now();
    sim_.stall(0);
    ASSERT_EQ(motor_->setHome(3000), 0);
    int status = damiaoMotor::kHomePending;
    KeptUsbCanAdapter::Clock::time_point ended_at{};
    std::thread resumer([&] {
      std::this_thread::sleep_until(asked_at + stall);  // the stall's length is the scenario
      sim_.resume();
    });
    const bool ended = sim_.waitUntil([&] {
      status = motor_->homeStatus();
      ended_at = KeptUsbCanAdapter::Clock::now();
      return status != damiaoMotor::kHomePending;
    }, 5s);
    resumer.join();
    ASSERT_TRUE(ended);
    if (status != 0) motor_->cancelHome();  // as the loop does with a failed homing
    ASSERT_TRUE(sim_.waitUntil([&] {
      const auto got = sim_.received();
      return answering() && !got.empty() && got.back().at > ended_at + 20ms;
    }, 3s));
    if (status == 0) {
      EXPECT_NEAR(sim_.position(), 0.0, 0.01);
      double p = 1;
      EXPECT_EQ(motor_->getMotorPosition(&p), 0);
      EXPECT_NEAR(p, 0.0, 0.01);
    } else {
      EXPECT_EQ(firstAfter(sim_.received(), Received::kSetZero, ended_at), nullptr);
      EXPECT_NEAR(sim_.position(), before, 1e-3) << "re-zeroed although its homing failed";
    }
    sim_.push(0.5);  // away from the zero for the next row
  }
}

}  // namespace
