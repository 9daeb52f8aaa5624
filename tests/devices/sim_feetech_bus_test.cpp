#include "sim_feetech_bus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "serial_port.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// The simulated servos checked against packets written out by hand from the protocol's
// documented layout, so that the driver's tests rest on a servo that reads the bytes as the real
// one does rather than as the driver does.
class SimFeetechBusTest : public testing::Test {
 protected:
  void SetUp() override {
    sim_.addServo(1, 1000);
    std::string error;
    line_ = SerialPort::open(sim_.devicePath(), 1000000, &error);
    ASSERT_TRUE(line_) << error;
  }

  // Sends `request` and collects the bytes that come back until `expected` of them have
  // arrived or the line stays quiet for a while.
  Bytes exchange(const Bytes& request, size_t expected) {
    EXPECT_EQ(line_->writeAll(request.data(), request.size()), 0);
    Bytes reply;
    uint8_t chunk[64];
    const int quiet_us = expected == 0 ? 100000 : 2000000;
    while (reply.size() < expected || expected == 0) {
      const int n = line_->readSome(chunk, sizeof(chunk), quiet_us);
      if (n <= 0) break;
      reply.insert(reply.end(), chunk, chunk + n);
    }
    return reply;
  }

  SimFeetechBus sim_;
  std::unique_ptr<SerialPort> line_;
};

TEST_F(SimFeetechBusTest, AnswersPingReadAndWriteWithStatusPackets) {
  // Ping id 1; a clean status packet answers.
  EXPECT_EQ(exchange({0xFF, 0xFF, 0x01, 0x02, 0x01, 0xFB}, 6),
            (Bytes{0xFF, 0xFF, 0x01, 0x02, 0x00, 0xFC}));
  // Read 2 bytes at 0x38 (present position 1000 = 0x03E8, low byte first), after line noise.
  EXPECT_EQ(exchange({0x00, 0xFF, 0xFF, 0x01, 0x04, 0x02, 0x38, 0x02, 0xBE}, 8),
            (Bytes{0xFF, 0xFF, 0x01, 0x04, 0x00, 0xE8, 0x03, 0x0F}));
  // Write torque enable (0x28) = 1, then the goal block at 0x2A: position 2048, time 0, speed
  // 1000; the servo moves there.
  EXPECT_EQ(exchange({0xFF, 0xFF, 0x01, 0x04, 0x03, 0x28, 0x01, 0xCE}, 6),
            (Bytes{0xFF, 0xFF, 0x01, 0x02, 0x00, 0xFC}));
  EXPECT_EQ(
      exchange({0xFF, 0xFF, 0x01, 0x09, 0x03, 0x2A, 0x00, 0x08, 0x00, 0x00, 0xE8, 0x03, 0xD5}, 6),
      (Bytes{0xFF, 0xFF, 0x01, 0x02, 0x00, 0xFC}));
  EXPECT_TRUE(sim_.waitForSteps(1, 2048, 0, 5000));
  // Error bits (overheat 0x04) come in the status packet's error byte.
  sim_.setErrorBits(1, 0x04);
  EXPECT_EQ(exchange({0xFF, 0xFF, 0x01, 0x02, 0x01, 0xFB}, 6),
            (Bytes{0xFF, 0xFF, 0x01, 0x02, 0x04, 0xF8}));
}

TEST_F(SimFeetechBusTest, IgnoresBadChecksumsOtherIdsAndSilence) {
  EXPECT_TRUE(exchange({0xFF, 0xFF, 0x01, 0x02, 0x01, 0xFA}, 0).empty());  // checksum off by one
  EXPECT_TRUE(exchange({0xFF, 0xFF, 0x02, 0x02, 0x01, 0xFA}, 0).empty());  // nobody has id 2
  const Bytes ping{0xFF, 0xFF, 0x01, 0x02, 0x01, 0xFB};
  sim_.setSilent(true);
  sim_.clearReceived();
  EXPECT_TRUE(exchange(ping, 0).empty());
  // Silent until the simulator has read this ping, not just the one to id 2 before it: one it
  // reads later is answered, and that answer would come with the next one's.
  ASSERT_TRUE(sim_.waitUntil(
      [&] {
        const auto got = sim_.received();
        return std::find(got.begin(), got.end(), ping) != got.end();
      },
      5s));
  sim_.setSilent(false);
  EXPECT_EQ(exchange({0xFF, 0xFF, 0x01, 0x02, 0x01, 0xFB}, 6),
            (Bytes{0xFF, 0xFF, 0x01, 0x02, 0x00, 0xFC}));
}

TEST_F(SimFeetechBusTest, SyncWriteDrivesWheelModeWithTheSpeedSignBit) {
  sim_.addServo(2, 3000);
  // Mode (0x21) = 1 (wheel) and torque on for id 2.
  EXPECT_EQ(exchange({0xFF, 0xFF, 0x02, 0x04, 0x03, 0x21, 0x01, 0xD4}, 6),
            (Bytes{0xFF, 0xFF, 0x02, 0x02, 0x00, 0xFB}));
  EXPECT_EQ(exchange({0xFF, 0xFF, 0x02, 0x04, 0x03, 0x28, 0x01, 0xCD}, 6),
            (Bytes{0xFF, 0xFF, 0x02, 0x02, 0x00, 0xFB}));
  // Sync write (broadcast, no answer) of goal speed (0x2E, 2 bytes): id 2 at -500 steps/s,
  // the sign in bit 15 (0x81F4).
  EXPECT_TRUE(
      exchange({0xFF, 0xFF, 0xFE, 0x07, 0x83, 0x2E, 0x02, 0x02, 0xF4, 0x81, 0xD0}, 0).empty());
  // Nothing answers a sync write: wait for the simulator to have taken it.
  EXPECT_TRUE(sim_.waitUntil([&] { return sim_.goalSpeed(2) == -500; }, 5s)) << sim_.goalSpeed(2);
  EXPECT_TRUE(sim_.waitUntil([&] { return sim_.presentSteps(2) < 2900; }, 5s));
  EXPECT_EQ(sim_.presentSteps(1), 1000);  // torque off: stays
}

}  // namespace
