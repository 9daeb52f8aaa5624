/*
 * Unit tests for the motor codec and the CAN transports around it. They check per-model limit
 * lookup and control-mode settings, then the byte layouts of MIT, position-velocity, velocity,
 * special, status, register and feedback frames, including scaling, rounding, clamping and
 * rejection of non-finite input. They also check the adapter's 30-byte send records and the
 * streaming report scanner, which the scanFrames helper drives in five-byte pieces with noise,
 * false starts and rejected reports mixed in. The last test checks conversion to and from kernel
 * SocketCAN frames and refusal of extended, remote and error frames.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "damiao_adapter_codec.h"
#include "damiao_codec.h"
#include "socket_can.h"

namespace {

using Bytes = std::array<uint8_t, 8>;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Returns the limits for a model the table knows. An unknown model records a test failure but
// still returns the value-initialised (all-zero) limits, so the calling test keeps running.
damiao::ModelLimits limitsOf(int model) {
  damiao::ModelLimits limits{};
  EXPECT_TRUE(damiao::modelLimits(model, &limits)) << model;
  return limits;
}

TEST(DamiaoCodecTest, ModelTableAndUnknownModels) {
  struct Case {
    int model;
    double p, v, t;
  };
  // Each case is a model and its expected position, velocity and torque limits. Position is ±12.5
  // for every listed model, and only velocity and torque differ, e.g. 4340 allows ±8 rad/s and ±28
  // N·m.
  for (const Case& c : {Case{4310, 12.5, 30, 10}, Case{431048, 12.5, 50, 10},
                        Case{4340, 12.5, 8, 28}, Case{434048, 12.5, 10, 28},
                        Case{6006, 12.5, 45, 20}, Case{8006, 12.5, 45, 40},
                        Case{8009, 12.5, 45, 54}, Case{10010, 12.5, 20, 200},
                        Case{100101, 12.5, 25, 200}}) {
    const auto l = limitsOf(c.model);
    EXPECT_EQ(l.p_max, c.p) << c.model;
    EXPECT_EQ(l.v_max, c.v) << c.model;
    EXPECT_EQ(l.t_max, c.t) << c.model;
  }
  // The output is preloaded with 1, 2, 3 so that the check below can show a failed lookup writes
  // nothing.
  damiao::ModelLimits untouched{1, 2, 3};
  for (int unknown : {0, 4311, 43, -4340}) {
    EXPECT_FALSE(damiao::modelLimits(unknown, &untouched)) << unknown;
  }
  EXPECT_EQ(untouched.v_max, 2);
}

TEST(DamiaoCodecTest, ModeSettings) {
  damiao::ControlMode mode;
  // Settings 0 and 1 both select MIT mode; 2 and 3 select the other two modes, and 4 is out of
  // range.
  ASSERT_TRUE(damiao::controlModeFromSetting(0, &mode));
  EXPECT_EQ(mode, damiao::ControlMode::kMit);
  ASSERT_TRUE(damiao::controlModeFromSetting(1, &mode));
  EXPECT_EQ(mode, damiao::ControlMode::kMit);
  ASSERT_TRUE(damiao::controlModeFromSetting(2, &mode));
  EXPECT_EQ(mode, damiao::ControlMode::kPositionVelocity);
  ASSERT_TRUE(damiao::controlModeFromSetting(3, &mode));
  EXPECT_EQ(mode, damiao::ControlMode::kVelocity);
  EXPECT_FALSE(damiao::controlModeFromSetting(4, &mode));
}

// MIT frames for a 4340 (±12.5 rad, ±8 rad/s, ±28 N·m): scaling, rounding to nearest,
// clamping at both ends.
TEST(DamiaoCodecTest, MitFramesScaleRoundAndClamp) {
  struct Case {
    const char* name;
    damiao::MitCommand command;
    Bytes bytes;
  };
  // Worked example for "hold with gains": position 0 gives (0+12.5)/25·65535 = 32767.5, which
  // rounds to 0x8000. Velocity and torque 0 give 2047.5, which rounds to 0x800. kp 15 gives
  // 15/500·4095 = 122.85, which rounds to 0x07B. kd 1 gives 819 = 0x333. The 12-bit fields are
  // packed high nibble first, so byte 6 is 0x30 | 0x08 = 0x38.
  const std::vector<Case> cases = {
      {"upper limits", {12.5, 8, 500, 5, 28}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"lower limits", {-12.5, -8, 0, 0, -28}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"beyond upper", {99, 1e9, 1e4, 60, 1e3}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"beyond lower", {-99, -1e9, -3, -1, -1e3}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"hold with gains", {0, 0, 15, 1, 0}, {0x80, 0x00, 0x80, 0x00, 0x7B, 0x33, 0x38, 0x00}},
      {"mixed", {1.0, -2.0, 0, 0.5, 7.0}, {0x8A, 0x3D, 0x60, 0x00, 0x00, 0x19, 0xA9, 0xFF}},
  };
  const auto limits = limitsOf(4340);
  for (const auto& c : cases) {
    CanFrame frame;
    // The motor id is used as the CAN id of an MIT frame unchanged.
    ASSERT_TRUE(damiao::encodeMit(0x05, c.command, limits, &frame)) << c.name;
    EXPECT_EQ(frame.id, 0x05u) << c.name;
    EXPECT_EQ(frame.length, 8) << c.name;
    EXPECT_EQ(frame.data, c.bytes) << c.name;
  }
}

TEST(DamiaoCodecTest, MitRoundTripStaysWithinOneStep) {
  const auto limits = limitsOf(8009);
  const damiao::MitCommand sent{-3.21, 12.3, 42.0, 2.2, -17.5};
  CanFrame frame;
  ASSERT_TRUE(damiao::encodeMit(1, sent, limits, &frame));
  damiao::MitCommand back;
  ASSERT_TRUE(damiao::decodeMit(frame, limits, &back));
  // Each tolerance is one quantisation step: the full range divided by the field's top code. For
  // 8009, position spans 25 over 16 bits, and velocity spans 90, kp 500, kd 5 and torque 108 over
  // 12 bits.
  EXPECT_NEAR(back.position, sent.position, 25.0 / 65535);
  EXPECT_NEAR(back.velocity, sent.velocity, 90.0 / 4095);
  EXPECT_NEAR(back.kp, sent.kp, 500.0 / 4095);
  EXPECT_NEAR(back.kd, sent.kd, 5.0 / 4095);
  EXPECT_NEAR(back.torque, sent.torque, 108.0 / 4095);
}

TEST(DamiaoCodecTest, NonFiniteValuesAreNeverEncoded) {
  const auto limits = limitsOf(4310);
  CanFrame frame;
  // A sentinel id shows that a rejected encode leaves the output frame untouched.
  frame.id = 0x123;
  for (double bad : {kNan, kInf, -kInf}) {
    EXPECT_FALSE(damiao::encodeMit(1, {bad, 0, 1, 1, 0}, limits, &frame));
    EXPECT_FALSE(damiao::encodeMit(1, {0, bad, 1, 1, 0}, limits, &frame));
    EXPECT_FALSE(damiao::encodeMit(1, {0, 0, bad, 1, 0}, limits, &frame));
    EXPECT_FALSE(damiao::encodeMit(1, {0, 0, 1, bad, 0}, limits, &frame));
    EXPECT_FALSE(damiao::encodeMit(1, {0, 0, 1, 1, bad}, limits, &frame));
    // Both parameters of the position-velocity frame are checked; the velocity frame has only one.
    EXPECT_FALSE(damiao::encodePositionVelocity(1, bad, 1, limits, &frame));
    EXPECT_FALSE(damiao::encodePositionVelocity(1, 0, bad, limits, &frame));
    EXPECT_FALSE(damiao::encodeVelocity(1, bad, limits, &frame));
  }
  EXPECT_EQ(frame.id, 0x123u);  // untouched
}

TEST(DamiaoCodecTest, PositionVelocityAndVelocityFramesCarryLittleEndianFloats) {
  const auto limits = limitsOf(4340);
  struct Case {
    const char* name;
    bool velocity_frame;
    double a, b;
    uint32_t id;
    Bytes bytes;
  };
  // Values are 32-bit floats, little-endian. For example, 1.5f is 0x3FC00000, which gives 00 00 C0
  // 3F. Position takes bytes 0-3 and speed bytes 4-7. Speed is clamped to 0..v_max (8 →
  // 0x41000000) and position to ±12.5 (0x41480000).
  const std::vector<Case> cases = {
      {"position 1.5 at 2", false, 1.5, 2.0, 0x103, {0, 0, 0xC0, 0x3F, 0, 0, 0, 0x40}},
      {"speed clamped to v_max", false, -1.5, 20.0, 0x103, {0, 0, 0xC0, 0xBF, 0, 0, 0, 0x41}},
      {"negative speed becomes 0", false, 0.0, -3.0, 0x103, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"position clamped", false, 40.0, 1.0, 0x103, {0, 0, 0x48, 0x41, 0, 0, 0x80, 0x3F}},
      {"velocity -1", true, -1.0, 0, 0x203, {0, 0, 0x80, 0xBF, 0, 0, 0, 0}},
      {"velocity clamped", true, 100.0, 0, 0x203, {0, 0, 0, 0x41, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    CanFrame frame;
    // Motor 3 is sent on 0x103 for position-velocity frames and on 0x203 for velocity frames.
    const bool ok = c.velocity_frame ? damiao::encodeVelocity(3, c.a, limits, &frame)
                                     : damiao::encodePositionVelocity(3, c.a, c.b, limits, &frame);
    ASSERT_TRUE(ok) << c.name;
    EXPECT_EQ(frame.id, c.id) << c.name;
    EXPECT_EQ(frame.data, c.bytes) << c.name;
  }
}

TEST(DamiaoCodecTest, SpecialStatusAndRegisterFrames) {
  struct Case {
    const char* name;
    CanFrame frame;
    uint32_t id;
    Bytes bytes;
  };
  // Special commands are seven 0xFF bytes followed by a command byte (FC enable, FD disable, FE
  // save zero, FB clear error). Status and register frames go to 0x7FF and carry the motor id in
  // bytes 0-1, then an opcode (CC, 55, 33) and the register number.
  const std::vector<Case> cases = {
      {"enable", damiao::encodeSpecial(0x12, damiao::Special::kEnable), 0x12,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC}},
      {"disable", damiao::encodeSpecial(0x12, damiao::Special::kDisable), 0x12,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFD}},
      {"save zero", damiao::encodeSpecial(0x12, damiao::Special::kSaveZero), 0x12,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
      {"clear error", damiao::encodeSpecial(0x12, damiao::Special::kClearError), 0x12,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFB}},
      {"status request", damiao::encodeStatusRequest(0x12), 0x7FF,
       {0x12, 0x00, 0xCC, 0, 0, 0, 0, 0}},
      {"mode write", damiao::encodeRegisterWrite(0x12, damiao::kModeRegister, 2), 0x7FF,
       {0x12, 0x00, 0x55, 0x0A, 0x02, 0, 0, 0}},
      {"VMAX read", damiao::encodeRegisterRead(0x12, damiao::kVmaxRegister), 0x7FF,
       {0x12, 0x00, 0x33, 0x16, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.frame.id, c.id) << c.name;
    EXPECT_EQ(c.frame.data, c.bytes) << c.name;
  }
  damiao::Special special;
  EXPECT_TRUE(damiao::decodeSpecial(cases[0].frame, &special));
  EXPECT_EQ(special, damiao::Special::kEnable);
  // A status request has no 0xFF prefix, so it is not read as a special command.
  EXPECT_FALSE(damiao::decodeSpecial(cases[4].frame, &special));

  uint32_t value = 0;
  // The reply is built from the mode-write frame under an arbitrary id. It must match on the motor
  // id in bytes 0-1 and the register in byte 3, and it fails for motor 0x13 or register 11.
  CanFrame reply = cases[5].frame;
  reply.id = 0x22;
  EXPECT_TRUE(damiao::decodeRegisterReply(reply, 0x12, damiao::kModeRegister, &value));
  EXPECT_EQ(value, 2u);
  EXPECT_FALSE(damiao::decodeRegisterReply(reply, 0x13, damiao::kModeRegister, &value));
  EXPECT_FALSE(damiao::decodeRegisterReply(reply, 0x12, 11, &value));
  // Bytes 4-7 give the little-endian word 0x41200000; registerFloat reinterprets those bits as a
  // float, giving 10.0.
  reply.data = {0x12, 0x00, 0x33, 0x16, 0x00, 0x00, 0x20, 0x41};  // VMAX 10.0 as a float
  ASSERT_TRUE(damiao::decodeRegisterReply(reply, 0x12, damiao::kVmaxRegister, &value));
  EXPECT_EQ(damiao::registerFloat(value), 10.0f);
}

TEST(DamiaoCodecTest, FeedbackCarriesStateIdAndScaledValues) {
  const auto limits = limitsOf(4340);
  CanFrame frame;
  frame.id = 0x11;
  // Byte 0 splits into state (high nibble) and id (low nibble). Position is in bytes 1-2, and
  // velocity and torque are 12-bit fields in bytes 3-5. Bytes 6 and 7 are the two temperatures.
  // All-ones fields decode to the positive limits.
  frame.data = {0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 40, 55};
  damiao::Feedback f;
  ASSERT_TRUE(damiao::decodeFeedback(frame, limits, &f));
  EXPECT_EQ(f.state, 0x8);
  EXPECT_EQ(f.id_nibble, 0x1);
  EXPECT_DOUBLE_EQ(f.position, 12.5);
  EXPECT_DOUBLE_EQ(f.velocity, 8.0);
  EXPECT_DOUBLE_EQ(f.torque, 28.0);
  EXPECT_EQ(f.mos_temperature, 40);
  EXPECT_EQ(f.rotor_temperature, 55);

  // 0x1A gives state 1, which is the enabled state, and id nibble 0xA; all-zero fields decode to
  // the negative limits.
  frame.data = {0x1A, 0x00, 0x00, 0x00, 0x00, 0x00, 0, 0};
  ASSERT_TRUE(damiao::decodeFeedback(frame, limits, &f));
  EXPECT_EQ(f.state, damiao::kStateEnabled);
  EXPECT_EQ(f.id_nibble, 0xA);
  EXPECT_DOUBLE_EQ(f.position, -12.5);
  EXPECT_DOUBLE_EQ(f.velocity, -8.0);
  EXPECT_DOUBLE_EQ(f.torque, -28.0);

  damiao::Feedback sent;
  sent.state = damiao::kStateEnabled;
  sent.position = 0.75;
  sent.velocity = -1.25;
  sent.torque = 3.5;
  // The first argument becomes the CAN id and the second the id nibble in byte 0. Tolerances are
  // one step: 25 over 65535, and 16 or 56 over 4095.
  const CanFrame encoded = damiao::encodeFeedback(0x15, 0x05, sent, limits);
  EXPECT_EQ(encoded.id, 0x15u);
  ASSERT_TRUE(damiao::decodeFeedback(encoded, limits, &f));
  EXPECT_EQ(f.id_nibble, 0x5);
  EXPECT_NEAR(f.position, 0.75, 25.0 / 65535);
  EXPECT_NEAR(f.velocity, -1.25, 16.0 / 4095);
  EXPECT_NEAR(f.torque, 3.5, 56.0 / 4095);
}

TEST(DamiaoCodecTest, EveryFaultStateHasItsOwnCode) {
  std::vector<int> codes;
  // States 0x8 to 0xE are the fault states. Each must map to a non-zero code, no two may share
  // one, and each must have a known name.
  for (uint8_t state : {0x8, 0x9, 0xA, 0xB, 0xC, 0xD, 0xE}) {
    EXPECT_TRUE(damiao::isFaultState(state));
    const int code = damiao::faultCode(state);
    EXPECT_NE(code, 0);
    for (int earlier : codes) EXPECT_NE(code, earlier);
    codes.push_back(code);
    EXPECT_NE(std::string(damiao::stateName(state)), "unknown fault state");
  }
  EXPECT_EQ(damiao::faultCode(damiao::kStateDisabled), 0);
  EXPECT_EQ(damiao::faultCode(damiao::kStateEnabled), 0);
  EXPECT_EQ(std::string(damiao::stateName(0x8)), "over-voltage");
  EXPECT_EQ(std::string(damiao::stateName(0xD)), "lost communication");
}

TEST(DamiaoAdapterCodecTest, SendRecordLayout) {
  CanFrame frame;
  frame.id = 0x101;
  frame.data = {1, 2, 3, 4, 5, 6, 7, 8};
  const auto record = damiao::encodeAdapterSend(frame);
  // The record starts with 55 AA and 0x1E, which equals its 30-byte length. The CAN id is stored
  // little-endian in bytes 13-16, the data length in byte 18 and the payload in bytes 21-28.
  const std::array<uint8_t, 30> expected = {0x55, 0xAA, 0x1E, 0x03, 0x01, 0x00, 0x00, 0x00,
                                            0x0A, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00,
                                            0x00, 0x00, 0x08, 0x00, 0x00, 1,    2,    3,
                                            4,    5,    6,    7,    8,    0x00};
  EXPECT_EQ(record, expected);
  CanFrame back;
  ASSERT_TRUE(damiao::decodeAdapterSend(record.data(), &back));
  EXPECT_EQ(back.id, 0x101u);
  EXPECT_EQ(back.data, frame.data);
}

// The received frames in `stream`, fed in pieces of five bytes; the kinds of all reports.
std::vector<CanFrame> scanFrames(const std::vector<uint8_t>& stream,
                                 std::vector<uint8_t>* kinds = nullptr) {
  // A single scanner lives across every feed, so a report split between pieces is reassembled from
  // its buffered bytes.
  damiao::AdapterReportScanner scanner;
  std::vector<CanFrame> frames;
  for (size_t i = 0; i < stream.size(); i += 5) {
    // The last piece is shorter when the stream length is not a multiple of five.
    scanner.feed(&stream[i], std::min<size_t>(5, stream.size() - i));
    CanFrame f;
    uint8_t kind = 0;
    // next is drained after every feed because one piece can complete more than one report.
    while (scanner.next(&f, &kind)) {
      if (kinds) kinds->push_back(kind);
      // Every report's kind is recorded, but only received-frame reports are returned.
      if (kind == damiao::kAdapterReceivedFrame) frames.push_back(f);
    }
  }
  return frames;
}

// Reports arrive in arbitrary pieces, with noise and reports of other kinds in between.
TEST(DamiaoAdapterCodecTest, ReportScannerResynchronises) {
  CanFrame a;
  a.id = 0x11;
  a.data = {0x11, 2, 3, 4, 5, 6, 7, 8};
  CanFrame b = a;
  b.id = 0x12;
  b.data[0] = 0x12;
  const auto ra = damiao::encodeAdapterReport(a);
  auto other = damiao::encodeAdapterReport(a);
  other[1] = 0x01;  // not a received-frame report
  const auto rb = damiao::encodeAdapterReport(b);
  // The stray 0xAA and 0x55 must be skipped without losing the report that starts right after
  // them.
  std::vector<uint8_t> stream = {0x00, 0xAA, 0x55};  // noise, including a stray header byte
  stream.insert(stream.end(), ra.begin(), ra.end());
  stream.insert(stream.end(), other.begin(), other.end());
  // A lone byte between reports also has to be passed over.
  stream.push_back(0x13);
  stream.insert(stream.end(), rb.begin(), rb.end());
  // A trailing partial report stays buffered and is never returned, which is why exactly two
  // frames are expected.
  stream.insert(stream.end(), ra.begin(), ra.begin() + 7);  // incomplete

  const std::vector<CanFrame> frames = scanFrames(stream);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].id, 0x11u);
  EXPECT_EQ(frames[0].data, a.data);
  EXPECT_EQ(frames[1].id, 0x12u);
  EXPECT_EQ(frames[1].data, b.data);
}

// A stray AA whose would-be tail byte happens to be 55 is a false start: the scanner moves on by
// one byte and still finds the real report behind it; failed-send and error reports are told.
TEST(DamiaoAdapterCodecTest, FalseStartNeverSwallowsTheReportBehindIt) {
  CanFrame a;
  a.id = 0x11;
  a.data = {0x11, 2, 3, 4, 5, 6, 7, 0x55};  // its byte 14 is 55: a tail for a start one earlier
  const auto report = damiao::encodeAdapterReport(a);
  auto failed = report;
  failed[1] = damiao::kAdapterSendFailed;
  auto error = report;
  error[1] = damiao::kAdapterError;
  // The leading 0xAA forms a false start whose would-be tail lands on the report's last data byte,
  // 0x55.
  std::vector<uint8_t> stream = {0xAA};
  stream.insert(stream.end(), report.begin(), report.end());
  stream.insert(stream.end(), failed.begin(), failed.end());
  stream.insert(stream.end(), error.begin(), error.end());
  std::vector<uint8_t> kinds;
  const std::vector<CanFrame> frames = scanFrames(stream, &kinds);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].data, a.data);
  // Failed-send and error reports are returned with their own kinds, in stream order, and are not
  // collected as frames.
  EXPECT_EQ(kinds, (std::vector<uint8_t>{damiao::kAdapterReceivedFrame,
                                         damiao::kAdapterSendFailed, damiao::kAdapterError}));
}

// Byte 2 of a received-frame report holds the data length (bits 0-5), the extended-id flag
// (bit 6) and the remote-frame flag (bit 7): the length is taken from it, and remote frames,
// extended-id frames and lengths over 8 are never passed on.
TEST(DamiaoAdapterCodecTest, ReportLengthAndFlagsByte) {
  struct Case {
    uint8_t info;
    bool passed;
    uint8_t length;
  };
  // Examples: 0x06 passes with length 6; 0x48 is extended-id, 0x88 is remote and 0xC8 is both;
  // 0x09 and 0x3F give lengths 9 and 63. All of these except the first are dropped.
  for (const Case& c : {Case{0x08, true, 8}, Case{0x06, true, 6}, Case{0x00, true, 0},
                        Case{0x48, false, 0}, Case{0x88, false, 0}, Case{0xC8, false, 0},
                        Case{0x80, false, 0}, Case{0x09, false, 0}, Case{0x3F, false, 0}}) {
    CanFrame frame;
    frame.id = 0x11;
    frame.data = {0x01, 2, 3, 4, 5, 6, 7, 8};
    auto report = damiao::encodeAdapterReport(frame);
    report[2] = c.info;
    CanFrame marker = frame;
    marker.id = 0x12;
    // A valid report placed behind the altered one shows that the scanner resumes after rejecting
    // it.
    const auto behind = damiao::encodeAdapterReport(marker);
    std::vector<uint8_t> stream(report.begin(), report.end());
    stream.insert(stream.end(), behind.begin(), behind.end());
    const std::vector<CanFrame> frames = scanFrames(stream);
    ASSERT_EQ(frames.size(), c.passed ? 2u : 1u) << std::hex << int(c.info);
    EXPECT_EQ(frames.back().id, 0x12u);
    if (!c.passed) continue;
    EXPECT_EQ(frames[0].length, c.length);
    // Payload bytes beyond the length are zeroed; with 0x06, the report's bytes 7 and 8 come back
    // as 0.
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(frames[0].data[i], i < c.length ? frame.data[i] : 0);
  }
}

TEST(SocketCanCodecTest, KernelFramesRoundTripAndOddFramesAreRefused) {
  CanFrame frame;
  frame.id = 0x7FF;
  frame.length = 8;
  frame.data = {9, 8, 7, 6, 5, 4, 3, 2};
  // The id, data length and data bytes are copied into the kernel can_frame.
  const can_frame kernel = SocketCan::toKernel(frame);
  EXPECT_EQ(kernel.can_id, 0x7FFu);
  EXPECT_EQ(kernel.can_dlc, 8);
  EXPECT_EQ(kernel.data[0], 9);
  EXPECT_EQ(kernel.data[7], 2);
  CanFrame back;
  ASSERT_TRUE(SocketCan::fromKernel(kernel, &back));
  EXPECT_EQ(back.id, frame.id);
  EXPECT_EQ(back.data, frame.data);

  // A four-byte frame sets can_dlc to 4 and leaves the unused kernel bytes at zero.
  frame.length = 4;
  const can_frame short_kernel = SocketCan::toKernel(frame);
  EXPECT_EQ(short_kernel.can_dlc, 4);
  EXPECT_EQ(short_kernel.data[4], 0);

  // Setting any of the extended-id, remote or error flags in can_id makes fromKernel refuse the
  // frame.
  for (canid_t flag : {CAN_EFF_FLAG, CAN_RTR_FLAG, CAN_ERR_FLAG}) {
    can_frame odd = kernel;
    odd.can_id |= flag;
    EXPECT_FALSE(SocketCan::fromKernel(odd, &back)) << std::hex << flag;
  }
}

}  // namespace
