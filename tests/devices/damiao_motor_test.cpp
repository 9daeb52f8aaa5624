#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "damiao_bus.h"
#include "damiao_codec.h"
#include "damiao_motor.h"
#include "motor_errors.h"
#include "sim_damiao_adapter.h"

namespace {

using namespace std::chrono_literals;

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Captures standard error until taken, and gives it back on a failed assertion too, so a
// failure leaves no capture open for the next test.
class StderrCapture {
 public:
  StderrCapture() { testing::internal::CaptureStderr(); }
  ~StderrCapture() {
    if (!taken_) testing::internal::GetCapturedStderr();
  }
  std::string take() {
    taken_ = true;
    return testing::internal::GetCapturedStderr();
  }

 private:
  bool taken_ = false;
};

// Up to three tries, as the parameter loader makes them: on a loaded host the first answer, or
// the register reply that confirms the control mode, may miss initMotor's wait.
int initialise(damiaoMotor& m) {
  const auto late = [](int rc) {
    return rc == damiaoMotor::kNoAnswer || rc == damiaoMotor::kModeNotTaken;
  };
  int rc = m.initMotor();
  for (int tries = 1; late(rc) && tries < 3; ++tries) rc = m.initMotor();
  return rc;
}

// Motors 1..3 behind one simulated adapter, feedback on 0x11..0x13.
class DamiaoMotorTest : public testing::Test {
 protected:
  void SetUp() override {
    for (uint32_t id = 1; id <= 3; ++id) sim_.addMotor(id, 0x10 + id);
  }

  std::unique_ptr<damiaoMotor> motor(uint32_t id, unsigned mode = 1, bool inverse = false,
                                     const std::string& dev = "") {
    return std::make_unique<damiaoMotor>(4340, id, mode, 0x10 + id,
                                         dev.empty() ? sim_.devicePath() : dev, inverse, 20.0f,
                                         1.0f);
  }

  // Re-checked whenever the simulated adapter has taken a frame (status requests come every
  // few milliseconds, so the driver's view is checked often enough).
  bool eventually(const std::function<bool()>& pred) { return sim_.waitUntil(pred, 2s); }

  bool readsPosition(damiaoMotor& m, double expected) {
    return eventually([&] {
      double p = 0;
      return m.getMotorPosition(&p) == 0 && std::fabs(p - expected) < 1e-3;
    });
  }

  int readCode(damiaoMotor& m) {
    double p = 0;
    return m.getMotorPosition(&p);
  }

  // Asks for a homing until the driver takes it: it refuses one while the motor counts as
  // offline, which a loaded machine can make it seem until an outage of its own has ended. Any
  // other refusal ends the asking.
  int requestHome(damiaoMotor& m) {
    int rc = motor_error::kOffline;
    eventually([&] {
      rc = m.requestHome(3000);
      return rc != motor_error::kOffline;
    });
    return rc;
  }

  SimDamiaoAdapter sim_;
};

TEST_F(DamiaoMotorTest, SeveralMotorsOnOneAdapterFollowTheirTargets) {
  auto mit = motor(1);
  auto mirrored = motor(2, 1, true);
  auto posvel = motor(3, 2);
  for (auto* m : {mit.get(), mirrored.get(), posvel.get()}) {
    ASSERT_EQ(initialise(*m), 0) << m->id();
    EXPECT_EQ(m->setEnableStatus(true), 0);
  }
  EXPECT_EQ(sim_.motor(3).mode, 2u);  // the control mode was written at initialisation
  ASSERT_TRUE(eventually([&] {
    return sim_.motor(1).enabled && sim_.motor(2).enabled && sim_.motor(3).enabled;
  }));
  bool enabled = false;
  ASSERT_TRUE(eventually([&] { return mit->getEnableStatus(&enabled) == 0 && enabled; }));

  EXPECT_EQ(mit->setMotorPosition(0.5, 0.2), 0);
  EXPECT_EQ(mirrored->setMotorPosition(0.5), 0);
  EXPECT_EQ(posvel->setMotorPosition(-1.25, 0.5), 0);
  ASSERT_TRUE(eventually([&] {
    return std::fabs(sim_.motor(1).position - 0.5) < 1e-3 &&
           std::fabs(sim_.motor(2).position + 0.5) < 1e-3 &&
           std::fabs(sim_.motor(3).position + 1.25) < 1e-6;
  }));
  EXPECT_TRUE(readsPosition(*mit, 0.5));
  EXPECT_TRUE(readsPosition(*mirrored, 0.5));  // inverse flips both ways
  EXPECT_TRUE(readsPosition(*posvel, -1.25));
  double torque = 1, velocity = 1;
  EXPECT_EQ(mirrored->getTorque(&torque), 0);
  EXPECT_EQ(mirrored->getVelocity(&velocity), 0);

  // Out-of-range targets are clamped to the model's range, never wrapped.
  EXPECT_EQ(mit->setMotorPosition(100.0), 0);
  ASSERT_TRUE(eventually([&] { return std::fabs(sim_.motor(1).position - 12.5) < 1e-3; }));

  EXPECT_EQ(mit->setEnableStatus(false), 0);
  ASSERT_TRUE(eventually([&] { return !sim_.motor(1).enabled; }));
  for (uint32_t id = 1; id <= 3; ++id) EXPECT_EQ(sim_.motor(id).ignored, 0u) << "frames of another mode";
  EXPECT_TRUE(eventually([&] { return mit->getEnableStatus(&enabled) == 0 && !enabled; }));
}

TEST_F(DamiaoMotorTest, VelocityCommandsMoveTheMotorInEveryMode) {
  auto mit = motor(1);
  auto velocity_mode = motor(2, 3, true);
  for (auto* m : {mit.get(), velocity_mode.get()}) {
    ASSERT_EQ(initialise(*m), 0);
    ASSERT_EQ(m->setEnableStatus(true), 0);
  }
  ASSERT_TRUE(eventually([&] { return sim_.motor(1).enabled && sim_.motor(2).enabled; }));
  EXPECT_EQ(mit->setMotorVelocity(2.0), 0);
  EXPECT_EQ(velocity_mode->setMotorVelocity(2.0), 0);
  EXPECT_TRUE(eventually([&] {
    return std::fabs(sim_.motor(1).velocity - 2.0) < 0.01 &&
           std::fabs(sim_.motor(2).velocity + 2.0) < 1e-6 && sim_.motor(1).position > 0.05 &&
           sim_.motor(2).position < -0.05;
  }));
}

TEST_F(DamiaoMotorTest, NonFiniteCommandsNeverReachTheBus) {
  auto m = motor(1);
  ASSERT_EQ(initialise(*m), 0);
  ASSERT_EQ(m->setEnableStatus(true), 0);
  // The enable is followed by a hold target: wait for both before counting.
  ASSERT_TRUE(eventually([&] { return sim_.motor(1).enabled && sim_.motor(1).commands >= 1; }));
  const uint64_t before = sim_.motor(1).commands;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(m->setMotorPosition(nan), motor_error::kBadArgument);
  EXPECT_EQ(m->setMotorPosition(0.1, inf), motor_error::kBadArgument);
  EXPECT_EQ(m->setMotorPositionVelocityTorque(0.1, 0.0, -inf), motor_error::kBadArgument);
  EXPECT_EQ(m->setMotorVelocity(nan), motor_error::kBadArgument);
  EXPECT_EQ(m->getMotorPosition(nullptr), motor_error::kBadArgument);
  // A later good command goes out; nothing in between did. (A host so busy that the motor
  // seemed silent for 100 ms refuses targets until it answers again.)
  EXPECT_TRUE(eventually([&] { return m->setMotorPosition(0.25) == 0; }));
  ASSERT_TRUE(eventually([&] { return std::fabs(sim_.motor(1).position - 0.25) < 1e-3; }));
  EXPECT_EQ(sim_.motor(1).commands, before + 1);
}

TEST_F(DamiaoMotorTest, SilentAdapterGoesOfflineAndRecovers) {
  auto m = motor(1);
  ASSERT_EQ(initialise(*m), 0);
  sim_.setPosition(1, 0.3);
  ASSERT_TRUE(readsPosition(*m, 0.3));
  testing::internal::CaptureStderr();
  sim_.setSilent(true);
  EXPECT_TRUE(eventually([&] { return readCode(*m) == motor_error::kOffline; }));
  bool enabled = false;
  double value = 0;
  EXPECT_EQ(m->getEnableStatus(&enabled), motor_error::kOffline);
  EXPECT_EQ(m->getVelocity(&value), motor_error::kOffline);
  sim_.setSilent(false);
  EXPECT_TRUE(readsPosition(*m, 0.3));
  // One line per change: silence first, then alternating (a loaded machine may add a pair).
  std::istringstream log(testing::internal::GetCapturedStderr());
  const std::string prefix = "damiaoMotor id 0x1 on " + sim_.devicePath() + ": ";
  std::vector<bool> silent_lines;
  for (std::string line; std::getline(log, line);) {
    if (line.rfind(prefix + "no answer for more than", 0) == 0) silent_lines.push_back(true);
    if (line == prefix + "answering again") silent_lines.push_back(false);
  }
  ASSERT_FALSE(silent_lines.empty());
  EXPECT_TRUE(silent_lines.front());
  for (size_t i = 1; i < silent_lines.size(); ++i) EXPECT_NE(silent_lines[i], silent_lines[i - 1]);
}

bool isMitTargetFor(const CanFrame& f, uint32_t id) {
  return f.id == id && !(f.data[0] == 0xFF && f.data[1] == 0xFF && f.data[7] >= 0xFB);
}

// The position of an MIT frame for a 4340 (PMAX 12.5), read by hand.
double mitPosition(const CanFrame& f) {
  return -12.5 + 25.0 * ((f.data[0] << 8) | f.data[1]) / 65535.0;
}

bool isEnableFor(const CanFrame& f, uint32_t id) {
  return f.id == id && f.data == std::array<uint8_t, 8>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                        0xFC};
}

// A remote frame and an extended-id frame on motor 1's master id, their first byte carrying the
// motor's id and the rest zero (read as feedback: position -PMAX), are not the motor's feedback:
// its reading stays, and enabling holds it where it really is. The adapter is silent until the
// enable has been asked, so that nothing but them can change motor 1's reading; motor 2 is
// silent too, so its reading goes stale 100 ms after the marker. The hold waits behind the
// status requests motor 1 leaves unanswered (a few milliseconds' worth) and goes when it answers
// again. A loaded machine may stretch the silence past the answer timeout: the outage then
// drops that hold and its end makes one afresh, so that round is tried again.
TEST_F(DamiaoMotorTest, RemoteAndExtendedFramesOnAMasterIdAreNotFeedback) {
  auto one = motor(1);
  auto two = motor(2);
  sim_.setPosition(1, 0.25);
  ASSERT_EQ(initialise(*one), 0);
  ASSERT_EQ(initialise(*two), 0);
  ASSERT_TRUE(readsPosition(*one, 0.25));
  const auto is_hold = [](const CanFrame& f) { return isMitTargetFor(f, 1); };
  const auto is_enable = [](const CanFrame& f) { return isEnableFor(f, 1); };
  bool held = false;
  for (int round = 0; round < 10 && !held; ++round) {
    SCOPED_TRACE(round);
    sim_.setSilent(true);
    CanFrame odd;
    odd.id = 0x11;
    odd.data = {0x01, 0, 0, 0, 0, 0, 0, 0};
    sim_.reportFrame(odd, false, true);
    sim_.reportFrame(odd, true, false);
    // Motor 2's feedback behind them (disabled, a raw position new each round): once it is
    // read, so are they.
    const unsigned raw = 0x9000 + 0x100 * static_cast<unsigned>(round);
    CanFrame marker;
    marker.id = 0x12;
    marker.data = {0x02, static_cast<uint8_t>(raw >> 8), static_cast<uint8_t>(raw & 0xFF), 0x80,
                   0x08, 0x00, 30, 32};
    sim_.reportFrame(marker, false, false);
    int rc = motor_error::kOffline;
    if (readsPosition(*two, -12.5 + 25.0 * raw / 65535.0)) {
      double position = 0;
      rc = one->getMotorPosition(&position);
      if (rc == 0) {
        EXPECT_NEAR(position, 0.25, 1e-3);
      }
    }

    sim_.clearReceived();
    if (rc == 0) rc = one->setEnableStatus(true);
    sim_.setSilent(false);
    if (rc == 0) {
      std::vector<CanFrame> frames;
      ASSERT_TRUE(eventually([&] {
        frames = sim_.received();
        return std::any_of(frames.begin(), frames.end(), is_hold);
      }));
      const auto hold = std::find_if(frames.begin(), frames.end(), is_hold);
      // One enable before it: the hold enabling made, not one from an outage's end.
      if (std::count_if(frames.begin(), hold, is_enable) == 1) {
        EXPECT_NEAR(mitPosition(*hold), 0.25, 1e-3);
        held = true;
        break;
      }
    }
    // An outage came first: let motor 1 answer again, past the answers the bus still owes to
    // frames from before it, switched off, and try once more.
    ASSERT_EQ(one->setEnableStatus(false), 0);
    sim_.clearReceived();
    ASSERT_TRUE(eventually([&] {
      const auto frames = sim_.received();
      return std::count_if(frames.begin(), frames.end(), [](const CanFrame& f) {
               return f.id == 0x7FF && f.data[0] == 1 && f.data[2] == 0xCC;  // status requests
             }) >= 10;
    }));
    ASSERT_TRUE(readsPosition(*one, 0.25));
    ASSERT_FALSE(sim_.motor(1).enabled);
  }
  EXPECT_TRUE(held);
}

// Enabling never holds a motor at a reading that cannot be a position (an end of its range,
// where garbage or saturated frames land): one line, and the motor is not enabled.
TEST_F(DamiaoMotorTest, EnablingRefusesAReadingAtAnEndOfTheRange) {
  struct Case {
    double position;
    bool refused;
  };
  auto m = motor(1);
  ASSERT_EQ(initialise(*m), 0);
  for (const Case& c : {Case{-12.5, true}, Case{12.5, true}, Case{-12.49, false}}) {
    SCOPED_TRACE(c.position);
    ASSERT_EQ(m->setEnableStatus(false), 0);
    ASSERT_TRUE(eventually([&] { return !sim_.motor(1).enabled; }));
    sim_.setPosition(1, c.position);
    ASSERT_TRUE(readsPosition(*m, c.position));
    sim_.clearReceived();
    testing::internal::CaptureStderr();
    const int rc = m->setEnableStatus(true);
    // A target asked after the call reaches the motor after anything the call queued.
    ASSERT_EQ(m->setMotorPosition(0.125), 0);
    ASSERT_TRUE(eventually([&] {
      const auto frames = sim_.received();
      return std::any_of(frames.begin(), frames.end(), [](const CanFrame& f) {
        return isMitTargetFor(f, 1) && std::fabs(mitPosition(f) - 0.125) < 1e-3;
      });
    }));
    const std::string log = testing::internal::GetCapturedStderr();
    const auto frames = sim_.received();
    const bool enable_sent = std::any_of(frames.begin(), frames.end(),
                                         [](const CanFrame& f) { return isEnableFor(f, 1); });
    if (c.refused) {
      EXPECT_EQ(rc, damiaoMotor::kImplausiblePosition);
      EXPECT_FALSE(enable_sent);
      EXPECT_EQ(count(log, "damiaoMotor id 0x1 on \"" + sim_.devicePath() +
                               "\": not enabled: its position reading"),
                1u)
          << log;
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_TRUE(enable_sent);
      EXPECT_EQ(log, "");
    }
  }
}

// The adapter stops while the loop keeps asking for a new target every cycle, until the reads
// fail; the motor is then moved by hand. What the adapter took before it stopped cannot be
// taken back and arrives when it goes on, so the driver puts no more into the line than about
// one cycle beyond what the motor answered: of the targets asked (one every cycle, 0.005 apart)
// at most kMaxUnanswered arrive, none farther than those from the cycles the stall began in;
// neither the target the driver still held nor what waited in the operating system's buffer
// arrives. The motor is then held where it is, enabled, and a later target is followed again.
TEST_F(DamiaoMotorTest, NoTargetFromBeforeAnOutageReachesTheMotorAfterIt) {
  struct Case {
    const char* name;
    bool stall;  // the line's output stopped (writes fail) or the adapter takes no data
  };
  for (const Case& c : {Case{"stalled line", true}, Case{"adapter taking no data", false}}) {
    SCOPED_TRACE(c.name);
    auto m = motor(1);
    ASSERT_EQ(initialise(*m), 0);
    ASSERT_EQ(m->setEnableStatus(true), 0);
    ASSERT_TRUE(eventually([&] { return sim_.motor(1).enabled; }));
    ASSERT_EQ(m->setMotorPosition(0.2), 0);
    ASSERT_TRUE(eventually([&] { return std::fabs(sim_.motor(1).position - 0.2) < 1e-3; }));
    StderrCapture capture;
    const uint64_t discards = sim_.lineDiscards();
    if (c.stall) {
      sim_.setStalled(true);
    } else {
      sim_.setTakingData(false);
    }
    double target = 0.2;
    int asked = 0;
    while (readCode(*m) == 0) {
      ASSERT_LT(asked, 2000) << "the motor never went offline";
      target += 0.005;
      m->setMotorPosition(target);
      ++asked;
      std::this_thread::sleep_for(5ms);  // one control cycle
    }
    // The reads fail from the same moment on as the driver marks the outage, give or take its
    // writer's next round.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    int refused = 0;
    while ((refused = m->setMotorPosition(target + 0.1)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(refused, motor_error::kOffline) << "a target in the outage was taken";
    if (!c.stall) {
      // What waited in the line is gone before the adapter takes data again.
      EXPECT_TRUE(eventually([&] { return sim_.lineDiscards() > discards; }))
          << "what waited in the line was kept";
    }
    sim_.setPosition(1, 0.0);
    sim_.clearReceived();
    if (c.stall) {
      sim_.setStalled(false);
    } else {
      sim_.setTakingData(true);
    }
    // The outage ends with the driver's hold; ours, where the motor reads, then goes behind it.
    double here = 0.0;
    ASSERT_TRUE(eventually([&] {
      return m->getMotorPosition(&here) == 0 && m->setMotorPosition(here) == 0;
    }));
    bool enabled = false;
    ASSERT_TRUE(eventually([&] {
      return m->getEnableStatus(&enabled) == 0 && enabled &&
             std::fabs(sim_.motor(1).position - here) < 1e-3;
    }));
    // Every stale target has its own value (they rise by 0.005); holds repeat where it is.
    std::vector<double> stale;
    for (const auto& f : sim_.received()) {
      if (!isMitTargetFor(f, 1)) continue;
      const double t = mitPosition(f);
      if (t > 0.1 && std::none_of(stale.begin(), stale.end(),
                                  [&](double s) { return std::fabs(s - t) < 1e-4; })) {
        stale.push_back(t);
      }
    }
    if (!stale.empty() && std::fabs(stale.back() - here) < 1e-3) stale.pop_back();  // the hold
    EXPECT_LE(stale.size(), static_cast<size_t>(DamiaoBus::kMaxUnanswered))
        << asked << " targets asked";
    for (double t : stale) {
      EXPECT_LT(t, 0.2 + 0.005 * (DamiaoBus::kMaxUnanswered + 2) + 1e-3)
          << "a target from long after the stall began";
    }
    EXPECT_NEAR(sim_.motor(1).position, here, 1e-3);
    EXPECT_TRUE(sim_.motor(1).enabled);
    EXPECT_EQ(sim_.skippedBytes(), 0u) << "the adapter got a garbled record";
    ASSERT_EQ(m->setMotorPosition(0.125), 0);
    EXPECT_TRUE(eventually([&] { return std::fabs(sim_.motor(1).position - 0.125) < 1e-3; }));
    const std::string log = capture.take();
    EXPECT_NE(log.find("damiaoMotor id 0x1 on " + sim_.devicePath() + ": no answer for more than"),
              std::string::npos)
        << log;
  }
}

// The adapter is unplugged (its device goes away) and plugged in again under the same path. A
// disable asked for meanwhile is not lost, and each motor gets its control mode and enable state
// again (the new adapter's motors start in MIT mode, disabled).
TEST(DamiaoAdapterReplugTest, BusIsReopenedWhenTheDeviceComesBack) {
  const std::string link = testing::TempDir() + "damiao_adapter_" + std::to_string(getpid());
  auto first = std::make_unique<SimDamiaoAdapter>();
  first->addMotor(1, 0x11);
  first->addMotor(2, 0x12);
  first->addMotor(3, 0x13);
  unlink(link.c_str());
  ASSERT_EQ(symlink(first->devicePath().c_str(), link.c_str()), 0);
  damiaoMotor m(4340, 1, 2, 0x11, link, false, 20.0f, 1.0f);
  damiaoMotor other(4340, 2, 3, 0x12, link, false, 20.0f, 1.0f);
  damiaoMotor mit(4340, 3, 1, 0x13, link, true, 20.0f, 1.0f);
  ASSERT_EQ(initialise(m), 0);
  ASSERT_EQ(initialise(other), 0);
  ASSERT_EQ(initialise(mit), 0);
  ASSERT_EQ(m.setEnableStatus(true), 0);
  ASSERT_EQ(other.setEnableStatus(true), 0);
  ASSERT_EQ(mit.setEnableStatus(true), 0);
  ASSERT_EQ(mit.setMotorPosition(-0.29), 0);  // inverse: the motor goes to +0.29
  ASSERT_TRUE(first->waitUntil(
      [&] {
        return first->motor(1).enabled && first->motor(2).enabled &&
               std::fabs(first->motor(3).position - 0.29) < 1e-3;
      },
      2s));
  double p = 1;
  StderrCapture capture;
  first.reset();
  unlink(link.c_str());
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (m.getMotorPosition(&p) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);  // nothing to wait on: the device is gone
  }
  EXPECT_EQ(m.getMotorPosition(&p), motor_error::kOffline);
  EXPECT_EQ(m.setEnableStatus(false), 0);

  EXPECT_EQ(mit.setMotorPosition(-0.285), motor_error::kOffline);

  SimDamiaoAdapter second;
  second.addMotor(1, 0x11);
  second.addMotor(2, 0x12);
  second.addMotor(3, 0x13);
  second.setPosition(1, 0.4);
  second.setPosition(3, -0.3);  // powered up again, disabled, elsewhere
  ASSERT_EQ(symlink(second.devicePath().c_str(), link.c_str()), 0);
  EXPECT_TRUE(second.waitUntil([&] { return m.getMotorPosition(&p) == 0 && std::fabs(p - 0.4) < 1e-3; },
                               5s));
  EXPECT_TRUE(second.waitUntil(
      [&] {
        const auto one = second.motor(1), two = second.motor(2);
        return one.mode == 2 && two.mode == 3 && two.enabled;
      },
      2s));
  const auto received = second.received();
  EXPECT_TRUE(std::any_of(received.begin(), received.end(), [](const CanFrame& f) {
    return f.id == 1 && f.data[7] == 0xFD;
  })) << "the disable asked for while unplugged was lost";
  EXPECT_FALSE(second.motor(1).enabled);
  // The MIT motor is enabled again only with a hold where it is now, and says so.
  EXPECT_TRUE(second.waitUntil([&] { return second.motor(3).enabled; }, 2s));
  EXPECT_NEAR(second.motor(3).position, -0.3, 1e-3);
  for (const auto& f : second.received()) {
    if (isMitTargetFor(f, 3)) {
      EXPECT_NEAR(mitPosition(f), -0.3, 1e-3) << "an old target";
    }
  }
  unlink(link.c_str());
  const std::string log = capture.take();
  EXPECT_NE(log.find("damiaoMotor id 0x3 on " + link +
                     ": found disabled after the outage, enabled again holding at 0.3\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("damiao bus " + link + ": lost, trying to reopen it"), std::string::npos) << log;
  EXPECT_NE(log.find("damiao bus " + link + ": reopened"), std::string::npos) << log;
}

// A disable just before the motor object goes away reaches the motor; letting go of a motor or
// closing the bus never disables one by itself.
TEST_F(DamiaoMotorTest, ADisableJustBeforeDestructionIsSentAndClosingDisablesNothing) {
  auto kept = motor(2);
  ASSERT_EQ(initialise(*kept), 0);
  ASSERT_EQ(kept->setEnableStatus(true), 0);
  for (int round = 0; round < 5; ++round) {
    auto m = motor(1);
    ASSERT_EQ(initialise(*m), 0) << round;
    ASSERT_EQ(m->setEnableStatus(true), 0);
    ASSERT_TRUE(eventually([&] { return sim_.motor(1).enabled; })) << round;
    EXPECT_EQ(m->setEnableStatus(false), 0);
    m.reset();
    EXPECT_TRUE(eventually([&] { return !sim_.motor(1).enabled; })) << round;
  }
  ASSERT_TRUE(eventually([&] { return sim_.motor(2).enabled; }));
  kept.reset();  // the last motor on the bus: the bus closes
  const auto received = sim_.received();
  EXPECT_FALSE(std::any_of(received.begin(), received.end(), [](const CanFrame& f) {
    return f.id == 2 && f.data[7] == 0xFD;
  }));
  EXPECT_TRUE(sim_.motor(2).enabled);
}

// The motor must confirm the control mode, by its answer to the write or, failing that, by the
// mode stored in it; otherwise initialisation fails naming both modes.
TEST_F(DamiaoMotorTest, InitFailsUnlessTheMotorConfirmsTheControlMode) {
  struct Case {
    const char* name;
    bool keep_mode, answer_writes, answer_reads;
    int result;
    const char* reported;
  };
  const std::vector<Case> cases = {
      {"write answered with the kept mode", true, true, true, damiaoMotor::kModeNotTaken, "1"},
      {"write unanswered, stored mode read", true, false, true, damiaoMotor::kModeNotTaken, "1"},
      {"write unanswered but taken", false, false, true, 0, nullptr},
      {"no register answers", true, false, false, damiaoMotor::kModeNotTaken, "none"},
  };
  for (const auto& c : cases) {
    sim_.setMode(2, 1);
    sim_.setRegisterBehaviour(2, c.keep_mode, c.answer_writes, c.answer_reads);
    auto m = motor(2, 2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(initialise(*m), c.result) << c.name;
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string line = "damiaoMotor id 0x2 on \"" + sim_.devicePath() +
                             "\": wanted control mode 2, the motor reports " +
                             (c.reported ? c.reported : "") + "\n";
    EXPECT_EQ(log.find(line) != std::string::npos, c.reported != nullptr) << c.name << ": " << log;
  }
}

// A motor back from a power cycle runs the mode stored in its flash: the driver asserts its own
// again when the motor answers again.
TEST_F(DamiaoMotorTest, ControlModeIsAssertedAgainWhenAMotorAnswersAgain) {
  auto m = motor(3, 2);
  ASSERT_EQ(initialise(*m), 0);
  ASSERT_EQ(sim_.motor(3).mode, 2u);
  testing::internal::CaptureStderr();
  sim_.setSilent(true);
  EXPECT_TRUE(eventually([&] { return readCode(*m) == motor_error::kOffline; }));
  sim_.setMode(3, 1);
  sim_.setSilent(false);
  EXPECT_TRUE(eventually([&] { return sim_.motor(3).mode == 2u; }));
  testing::internal::GetCapturedStderr();
}

// MIT frames and feedback are scaled with the motor's own PMAX/VMAX/TMAX; one line tells when
// they differ from the model table, which serves when the motor does not tell them.
TEST_F(DamiaoMotorTest, MitScalingUsesTheRangesTheMotorHolds) {
  sim_.setRanges(1, {12.5, 10.0, 28.0});  // VMAX 10 where the 4340 table says 8
  sim_.setRegisterBehaviour(2, false, true, false);
  auto m = motor(1);
  auto unread = motor(2);
  testing::internal::CaptureStderr();
  ASSERT_EQ(initialise(*m), 0);
  ASSERT_EQ(initialise(*unread), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  const std::string path = sim_.devicePath();
  EXPECT_EQ(count(log, "damiaoMotor id 0x1 on \"" + path +
                           "\": PMAX/VMAX/TMAX in the motor 12.5/10/28 differ from the "
                           "motor_model 4340 table 12.5/8/28; scaling with the motor's\n"),
            1u)
      << log;
  EXPECT_EQ(count(log, "damiaoMotor id 0x2 on \"" + path +
                           "\": could not read PMAX/VMAX/TMAX (registers 21-23); scaling with "
                           "the motor_model 4340 table 12.5/8/28\n"),
            1u)
      << log;
  EXPECT_EQ(count(log, "differ"), 1u) << log;

  for (auto* motor : {m.get(), unread.get()}) {
    ASSERT_EQ(motor->setEnableStatus(true), 0);
    ASSERT_EQ(motor->setMotorVelocity(6.0), 0);
  }
  EXPECT_TRUE(eventually([&] {
    return std::fabs(sim_.motor(1).velocity - 6.0) < 0.01 &&
           std::fabs(sim_.motor(2).velocity - 6.0) < 0.01;
  }));
  double velocity = 0;
  EXPECT_TRUE(eventually([&] {
    return m->getVelocity(&velocity) == 0 && std::fabs(velocity - 6.0) < 0.01;
  }));
}

TEST_F(DamiaoMotorTest, FaultStatesGiveDistinctCodesLoggedOncePerChange) {
  auto m = motor(2);
  ASSERT_EQ(initialise(*m), 0);
  testing::internal::CaptureStderr();
  sim_.setFault(2, 0x8);
  EXPECT_TRUE(eventually([&] { return readCode(*m) == damiao::faultCode(0x8); }));
  bool enabled = true;
  EXPECT_EQ(m->getEnableStatus(&enabled), damiao::faultCode(0x8));
  sim_.setFault(2, 0xB);
  EXPECT_TRUE(eventually([&] { return readCode(*m) == damiao::faultCode(0xB); }));
  EXPECT_NE(damiao::faultCode(0x8), damiao::faultCode(0xB));
  // Enabling clears the fault first.
  EXPECT_EQ(m->setEnableStatus(true), 0);
  EXPECT_TRUE(eventually([&] { return readCode(*m) == 0 && sim_.motor(2).enabled; }));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(log, "damiaoMotor id 0x2 on " + sim_.devicePath() + ": over-voltage (state 0x8"),
            1u)
      << log;
  EXPECT_EQ(count(log, "driver (MOS) over-temperature (state 0xB"), 1u) << log;
  EXPECT_EQ(count(log, "fault cleared"), 1u) << log;
}

TEST_F(DamiaoMotorTest, SetHomeZeroesADisabledMotorAndRefusesAnEnabledOne) {
  auto m = motor(1);
  ASSERT_EQ(initialise(*m), 0);
  sim_.setPosition(1, 2.0);
  ASSERT_TRUE(readsPosition(*m, 2.0));
  EXPECT_EQ(m->setHome(3000), 0);
  EXPECT_TRUE(readsPosition(*m, 0.0));
  EXPECT_EQ(sim_.motor(1).zero_sets, 1);

  // Enabling holds the motor where it is rather than at an old target.
  sim_.setPosition(1, 0.7);
  ASSERT_TRUE(readsPosition(*m, 0.7));
  ASSERT_EQ(m->setEnableStatus(true), 0);
  bool enabled = false;
  ASSERT_TRUE(eventually([&] { return m->getEnableStatus(&enabled) == 0 && enabled; }));
  EXPECT_NEAR(sim_.motor(1).position, 0.7, 1e-3);
  testing::internal::CaptureStderr();
  EXPECT_EQ(m->setHome(3000), damiaoMotor::kEnabledWhileHoming);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("set-zero refused"), std::string::npos);
  EXPECT_EQ(sim_.motor(1).zero_sets, 1);
}

// The set-zero only leaves with the bus's writer and the feedback cached before it still holds
// the old zero: a homing counts as done only once feedback measured from the new zero has come.
TEST_F(DamiaoMotorTest, HomingIsDoneOnlyWithFeedbackFromTheNewZero) {
  auto m = motor(1);
  ASSERT_EQ(initialise(*m), 0);
  EXPECT_EQ(m->homeStatus(), 0);  // nothing asked yet
  for (const double from : {0.2, -1.5}) {
    sim_.setPosition(1, from);
    ASSERT_TRUE(readsPosition(*m, from));
    ASSERT_EQ(requestHome(*m), 0);
    double at_done = from;
    ASSERT_TRUE(eventually([&] {
      if (m->homeStatus() != 0) return false;
      return m->getMotorPosition(&at_done) == 0;
    }));
    EXPECT_NEAR(at_done, 0.0, 1e-3) << "homed from " << from;
  }
  EXPECT_EQ(sim_.motor(1).zero_sets, 2);
}

// A homing whose answers come back slowly (11 ms after each frame, so several are on their way
// when the set-zero leaves): done only from a reading of the new zero, never from an answer to
// a frame written before the set-zero.
TEST_F(DamiaoMotorTest, HomingOnASlowBusIsDoneOnlyFromTheNewZero) {
  sim_.setAnswerDelay(11ms);
  auto m = motor(1);
  ASSERT_EQ(initialise(*m), 0);
  for (int run = 0; run < 10; ++run) {
    const double from = run % 2 ? -1.0 : 1.0;
    sim_.setPosition(1, from);
    ASSERT_TRUE(readsPosition(*m, from)) << run;
    ASSERT_EQ(requestHome(*m), 0);
    double at_done = from;
    ASSERT_TRUE(eventually([&] { return m->homeStatus() == 0 && m->getMotorPosition(&at_done) == 0; }))
        << run;
    EXPECT_NEAR(at_done, 0.0, 1e-3) << "run " << run << " counted done from the old zero";
  }
}

// How the line is cut in the tests below: the adapter taking nothing (what the host wrote waits
// in the operating system and goes with the driver's discard), the line's output stopped (the
// host's writes fail), or the motors silent (frames arrive and go unanswered).
enum class Cut { kLineLost, kLineStopped, kSilent };

void cutLine(SimDamiaoAdapter& sim, Cut cut, bool on) {
  switch (cut) {
    case Cut::kLineLost:
      sim.setLineCapacity(on ? 0 : 4096);
      sim.setTakingData(!on);
      break;
    case Cut::kLineStopped:
      sim.setStalled(on);
      break;
    case Cut::kSilent:
      sim.setSilent(on);
      break;
  }
}

// Polls `pred` every millisecond: while the line is cut the simulator has nothing to report.
bool within(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Once the motor takes targets again, a hold where it reads has reached it: whatever the driver
// queued for it before has gone too. The hold is asked every millisecond, as the loop asks every
// cycle: an outage of a loaded machine's making may drop one the driver took.
void waitForOutageEnd(damiaoMotor& m, SimDamiaoAdapter& sim) {
  const uint64_t taken = sim.motor(1).commands;
  ASSERT_TRUE(within([&] {
    if (sim.motor(1).commands > taken) return true;
    double here = 0.0;
    if (m.getMotorPosition(&here) == 0) m.setMotorPosition(here);
    return false;
  }, 5s));
}

// A homing asked as the line is cut. A set-zero lost with the line goes again once the motor
// answers, while the homing runs; a set-zero whose homing was given up by its caller, or ran
// out of its time, never reaches the motor later, and the homing reports its failure.
TEST_F(DamiaoMotorTest, ASetZeroReachesTheMotorOnlyWhileItsHomingRuns) {
  enum class End { kNone, kCancel, kTimeOut };
  struct Case {
    const char* name;
    Cut cut;
    End end;
    bool zeroed;
  };
  const Case cases[] = {
      {"set-zero lost with the line", Cut::kLineLost, End::kNone, true},
      {"homing given up by its caller", Cut::kLineStopped, End::kCancel, false},
      {"homing out of time", Cut::kLineStopped, End::kTimeOut, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = motor(1);
    ASSERT_EQ(initialise(*m), 0);
    sim_.setPosition(1, 0.5);
    ASSERT_TRUE(readsPosition(*m, 0.5));
    const int zero_sets = sim_.motor(1).zero_sets;
    StderrCapture capture;
    const uint64_t discards = sim_.lineDiscards();
    cutLine(sim_, c.cut, true);
    ASSERT_EQ(m->requestHome(3000), 0);
    ASSERT_TRUE(within([&] { return readCode(*m) == motor_error::kOffline; }, 2s));
    if (c.cut == Cut::kLineLost) {
      ASSERT_TRUE(within([&] { return sim_.lineDiscards() > discards; }, 2s));
    }
    if (c.end == End::kCancel) m->cancelHome();
    if (c.end == End::kTimeOut) {
      ASSERT_TRUE(within([&] { return m->homeStatus() != MotorInterface::kHomePending; }, 5s));
    }
    cutLine(sim_, c.cut, false);
    if (c.zeroed) {
      double at_done = 0.5;
      ASSERT_TRUE(eventually([&] { return m->homeStatus() == 0 && m->getMotorPosition(&at_done) == 0; }));
      EXPECT_NEAR(at_done, 0.0, 1e-3);
      EXPECT_EQ(sim_.motor(1).zero_sets, zero_sets + 1);
    } else {
      waitForOutageEnd(*m, sim_);
      EXPECT_EQ(sim_.motor(1).zero_sets, zero_sets) << "a set-zero given up on reached the motor";
      EXPECT_NEAR(sim_.motor(1).position, 0.5, 1e-3);
      EXPECT_EQ(m->homeStatus(), damiaoMotor::kHomeNotConfirmed);
      const std::string log = capture.take();
      EXPECT_NE(log.find("damiaoMotor id 0x1 on " + sim_.devicePath() + ": homing failed"),
                std::string::npos)
          << log;
    }
  }
}

// After an outage the motor is brought to the enable state last asked for: a disable lost with
// the line or unheard by the motor goes again. An enable refused during the outage is never
// asserted later behind its caller's back.
TEST_F(DamiaoMotorTest, AnOutageEndsInTheEnableStateLastAskedFor) {
  struct Case {
    const char* name;
    Cut cut;
    bool enabled_before;
    bool ask_enable;
    bool ask_in_outage;
    int result;
  };
  const Case cases[] = {
      {"disable lost with the line", Cut::kLineLost, true, false, false, 0},
      {"disable unheard by a silent motor", Cut::kSilent, true, false, true, 0},
      {"enable refused in the outage", Cut::kSilent, false, true, true, motor_error::kOffline},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = motor(1);
    ASSERT_EQ(initialise(*m), 0);
    ASSERT_EQ(m->setEnableStatus(c.enabled_before), 0);
    ASSERT_TRUE(eventually([&] { return sim_.motor(1).enabled == c.enabled_before; }));
    StderrCapture capture;
    sim_.clearReceived();
    cutLine(sim_, c.cut, true);
    if (c.ask_in_outage) {
      ASSERT_TRUE(within([&] { return readCode(*m) == motor_error::kOffline; }, 2s));
    }
    const uint64_t discards = sim_.lineDiscards();
    EXPECT_EQ(m->setEnableStatus(c.ask_enable), c.result);
    if (c.cut == Cut::kSilent && c.result == 0) {
      ASSERT_TRUE(within([&] {
        const auto frames = sim_.received();
        return std::any_of(frames.begin(), frames.end(), [](const CanFrame& f) {
          return f.id == 1 && f.data[7] == 0xFD;
        });
      }, 2s)) << "the silent motor never heard the disable";
    }
    ASSERT_TRUE(within([&] { return readCode(*m) == motor_error::kOffline; }, 2s));
    if (c.cut == Cut::kLineLost) {
      ASSERT_TRUE(within([&] { return sim_.lineDiscards() > discards; }, 2s));
    }
    cutLine(sim_, c.cut, false);
    waitForOutageEnd(*m, sim_);
    EXPECT_FALSE(sim_.motor(1).enabled);
    bool enabled = true;
    EXPECT_TRUE(eventually([&] { return m->getEnableStatus(&enabled) == 0 && !enabled; }));
  }
}

TEST_F(DamiaoMotorTest, InitFailuresNameTheDeviceAndId) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<damiaoMotor>()> make;
    int result;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"missing path", [&] { return motor(1, 1, false, "/dev/no-such-adapter"); },
       damiaoMotor::kBusUnavailable,
       "damiaoMotor id 0x1 on \"/dev/no-such-adapter\": serial port /dev/no-such-adapter: No such "
       "file or directory\n"},
      {"missing CAN interface", [&] { return motor(2, 1, false, "nocan7"); },
       damiaoMotor::kBusUnavailable,
       "damiaoMotor id 0x2 on \"nocan7\": CAN interface nocan7: No such device\n"},
      {"silent motor", [&] { return motor(9); }, damiaoMotor::kNoAnswer,
       "damiaoMotor id 0x9 on \"" + sim_.devicePath() + "\": no answer within 300 ms"},
      {"unknown model",
       [&] {
         return std::make_unique<damiaoMotor>(4311, 1, 1, 0x11, sim_.devicePath(), false, 1.f, 1.f);
       },
       damiaoMotor::kUnknownModel,
       "damiaoMotor id 0x1 on \"" + sim_.devicePath() + "\": unknown motor_model 4311"},
      {"unknown mode", [&] { return motor(1, 7); }, damiaoMotor::kUnknownMode,
       "damiaoMotor id 0x1 on \"" + sim_.devicePath() + "\": unknown mode 7"},
  };
  for (const auto& c : cases) {
    auto m = c.make();
    testing::internal::CaptureStderr();
    EXPECT_EQ(m->initMotor(), c.result) << c.name;
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.rfind(c.line, 0), 0u) << c.name << ": " << log;
    double p = 0;
    EXPECT_NE(m->getMotorPosition(&p), 0) << c.name;
  }
}

}  // namespace
