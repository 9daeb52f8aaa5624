/*
 * Tests the Feetech packet codec and unit conversions without any device. Encoders fill a Packet
 * whose first size bytes are compared with hand-built frames. decode is fed status frames, with
 * garbage and damage around them, and must report how many input bytes it used. The remaining
 * tests pin down sign-magnitude register packing, radian and step scaling with clamping, and how
 * servo error bits map to codes and text.
 */
#include "feetech_protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Copies only the first size bytes of the packet's buffer, so stale bytes past the encoded length
// never reach a comparison.
Bytes bytesOf(const feetech::Packet& p) { return Bytes(p.bytes.begin(), p.bytes.begin() + p.size); }

constexpr double kPi = 3.141592653589793;

// Checksums worked out by hand from the vendor's rule: ~(id + length + code + params) & 0xFF.
TEST(FeetechCodecTest, EncodesEachInstructionByteForByte) {
  feetech::Packet p;
  // Ping's length 2 covers instruction and checksum, so the checksum is ~(1 + 2 + 1) = ~0x04 =
  // 0xFB. For the read below it is ~(1 + 4 + 2 + 56 + 2) = ~0x41 = 0xBE.
  ASSERT_TRUE(feetech::encodePing(1, &p));
  EXPECT_EQ(bytesOf(p), (Bytes{0xFF, 0xFF, 0x01, 0x02, 0x01, 0xFB}));
  ASSERT_TRUE(feetech::encodeRead(1, 56, 2, &p));
  EXPECT_EQ(bytesOf(p), (Bytes{0xFF, 0xFF, 0x01, 0x04, 0x02, 0x38, 0x02, 0xBE}));
  const uint8_t goal[] = {0x00, 0x08};
  ASSERT_TRUE(feetech::encodeWrite(1, 42, goal, 2, &p));
  EXPECT_EQ(bytesOf(p), (Bytes{0xFF, 0xFF, 0x01, 0x05, 0x03, 0x2A, 0x00, 0x08, 0xC4}));
  const uint8_t ids[] = {1, 2};
  const uint8_t blocks[] = {0x00, 0x08, 0xFF, 0x0F};
  // Sync write goes to id 0xFE, and its length is ids × (1 + block length) + 4 = 2 × 3 + 4 = 0x0A.
  // blocks holds one 2-byte block per id, in the order of ids.
  ASSERT_TRUE(feetech::encodeSyncWrite(42, 2, ids, 2, blocks, &p));
  EXPECT_EQ(bytesOf(p), (Bytes{0xFF, 0xFF, 0xFE, 0x0A, 0x83, 0x2A, 0x02, 0x01, 0x00, 0x08, 0x02,
                               0xFF, 0x0F, 0x2F}));
}

TEST(FeetechCodecTest, RefusesPacketsThatCannotBeBuilt) {
  feetech::Packet p;
  // Zero-length reads and empty writes fail. So do 300 parameter bytes and a sync write of 60 × 7
  // = 420 bytes, both past 255, the most a one-byte length field can hold.
  EXPECT_FALSE(feetech::encodeRead(1, 56, 0, &p));
  EXPECT_FALSE(feetech::encodeWrite(1, 42, nullptr, 0, &p));
  std::vector<uint8_t> big(300, 0);
  EXPECT_FALSE(feetech::encodeWrite(1, 42, big.data(), big.size(), &p));
  std::vector<uint8_t> ids(60, 1);
  EXPECT_FALSE(feetech::encodeSyncWrite(42, 6, ids.data(), ids.size(), big.data(), &p));
}

// consumed is the number of input bytes decode reports as used up. id, code and params are checked
// only when result is kOk.
struct DecodeCase {
  const char* name;
  Bytes input;
  feetech::DecodeResult result;
  size_t consumed;
  uint8_t id, code;
  Bytes params;
};

TEST(FeetechCodecTest, DecodesStatusPacketsAndRefusesBadOnes) {
  // A bad checksum or impossible length drops only the two header bytes, so a frame starting
  // inside the rejected one can still be found. A short frame keeps everything (consumed 0).
  // Garbage with no 0xFF is dropped whole, while a trailing 0xFF is kept as a possible header
  // start.
  const DecodeCase cases[] = {
      {"ping answer",
       {0xFF, 0xFF, 0x01, 0x02, 0x00, 0xFC},
       feetech::DecodeResult::kOk,
       6,
       1,
       0,
       {}},
      {"error bits", {0xFF, 0xFF, 0x01, 0x02, 0x04, 0xF8}, feetech::DecodeResult::kOk, 6, 1, 4, {}},
      {"read answer after garbage",
       {0x13, 0x00, 0xFF, 0xFF, 0x02, 0x04, 0x00, 0x00, 0x08, 0xF1},
       feetech::DecodeResult::kOk,
       10,
       2,
       0,
       {0x00, 0x08}},
      {"third 0xFF before id",
       {0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x00, 0xFC},
       feetech::DecodeResult::kOk,
       7,
       1,
       0,
       {}},
      {"bad checksum",
       {0xFF, 0xFF, 0x01, 0x02, 0x00, 0xFD},
       feetech::DecodeResult::kBadChecksum,
       2,
       0,
       0,
       {}},
      {"short packet",
       {0xFF, 0xFF, 0x01, 0x04, 0x00, 0x00},
       feetech::DecodeResult::kIncomplete,
       0,
       0,
       0,
       {}},
      {"length too small",
       {0xFF, 0xFF, 0x01, 0x01, 0x00},
       feetech::DecodeResult::kBadChecksum,
       2,
       0,
       0,
       {}},
      {"garbage only", {0x01, 0x02, 0x03}, feetech::DecodeResult::kIncomplete, 3, 0, 0, {}},
      {"garbage then half a header", {0x01, 0xFF}, feetech::DecodeResult::kIncomplete, 1, 0, 0, {}},
      {"empty", {}, feetech::DecodeResult::kIncomplete, 0, 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    feetech::Decoded d;
    // 99 matches no expected count, so every case, the empty one included, proves decode writes
    // consumed itself.
    size_t consumed = 99;
    EXPECT_EQ(feetech::decode(c.input.data(), c.input.size(), &d, &consumed), c.result);
    EXPECT_EQ(consumed, c.consumed);
    if (c.result != feetech::DecodeResult::kOk) continue;
    EXPECT_EQ(d.id, c.id);
    EXPECT_EQ(d.code, c.code);
    EXPECT_EQ(Bytes(d.params, d.params + d.param_count), c.params);
  }
}

TEST(FeetechCodecTest, SignMagnitudeRegisters) {
  struct Case {
    int value, sign_bit;
    uint16_t raw;
  } cases[] = {{0, 15, 0x0000},      {5, 15, 0x0005},   {-5, 15, 0x8005},   {40000, 15, 0x7FFF},
               {-40000, 15, 0xFFFF}, {100, 10, 0x0064}, {-100, 10, 0x0464}, {2000, 10, 0x03FF}};
  // The sign bit marks negatives and the bits below it hold a clamped magnitude. With bit 10, -100
  // packs as 0x400 | 0x64 = 0x464 and 2000 saturates at 0x3FF = 1023. With bit 15, ±40000
  // saturates at 32767.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(feetech::toSignMagnitude(c.value, c.sign_bit), c.raw);
  }
  EXPECT_EQ(feetech::fromSignMagnitude(0x8005, 15), -5);
  EXPECT_EQ(feetech::fromSignMagnitude(0x0464, 10), -100);
  EXPECT_EQ(feetech::fromSignMagnitude(0x0064, 10), 100);
}

TEST(FeetechCodecTest, PositionAndSpeedScalingWithSignsAndClamping) {
  struct Case {
    double radians;
    bool inverse;
    int steps;
  } positions[] = {{0.0, false, 2048},    {kPi / 2, false, 3072}, {-kPi / 2, false, 1024},
                   {kPi / 2, true, 1024}, {0.5, false, 2374},     {0.5, true, 1722},
                   {kPi, false, 4095},    {10.0, false, 4095},    {-10.0, false, 0},
                   {-10.0, true, 4095}};
  // Steps are 2048 + radians × 4096 / 2π, rounded and mirrored about 2048 when inverse, then
  // clamped to 0..4095. So 0.5 gives 2048 + 325.95 → 2374, or 1722 inverted, and π gives 4096 →
  // 4095.
  for (const auto& c : positions) {
    SCOPED_TRACE(c.radians);
    EXPECT_EQ(feetech::positionToSteps(c.radians, c.inverse), c.steps);
  }
  EXPECT_NEAR(feetech::stepsToPosition(3072, false), kPi / 2, 1e-12);
  EXPECT_NEAR(feetech::stepsToPosition(3072, true), -kPi / 2, 1e-12);

  struct SpeedCase {
    double rad_s;
    bool inverse;
    int steps;
  } speeds[] = {{1.0, false, 652},    {1.0, true, -652},      {-1.0, false, -652},
                {100.0, false, 3400}, {-100.0, false, -3400}, {0.0, true, 0}};
  // Speed uses the same 4096 / 2π scale with no offset, and inverse flips the sign. 1 rad/s gives
  // 651.9 → 652, while 100 rad/s (65190) is capped at ±3400.
  for (const auto& c : speeds) {
    SCOPED_TRACE(c.rad_s);
    EXPECT_EQ(feetech::speedToSteps(c.rad_s, c.inverse), c.steps);
  }
  EXPECT_NEAR(feetech::stepsToSpeed(652, true), -652 * 2 * kPi / 4096, 1e-12);
  EXPECT_DOUBLE_EQ(feetech::loadToTorque(-250, false), -0.25);
  EXPECT_DOUBLE_EQ(feetech::loadToTorque(-250, true), 0.25);
}

TEST(FeetechCodecTest, EachErrorBitCombinationHasItsOwnCodeAndWords) {
  // Codes are -(100 + error bits). Overheat 0x04 and overload 0x20 give -(100 + 36) = -136, and
  // 0x24 names those same two bits in words.
  EXPECT_EQ(feetech::errorCode(0), 0);
  EXPECT_EQ(feetech::errorCode(feetech::errbit::kVoltage), -101);
  EXPECT_EQ(feetech::errorCode(feetech::errbit::kOverheat), -104);
  EXPECT_EQ(feetech::errorCode(feetech::errbit::kOverheat | feetech::errbit::kOverload), -136);
  char text[96];
  EXPECT_STREQ(feetech::describeErrorBits(0x24, text, sizeof(text)), "over-temperature, overload");
  EXPECT_STREQ(feetech::describeErrorBits(0x09, text, sizeof(text)), "voltage, over-current");
}

}  // namespace
