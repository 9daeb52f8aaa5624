/*
 * Checks that MessageCodec turns ROS 2 messages into CDR payloads and back, using each type's
 * introspection type support. It covers exact bytes for small std_msgs, round trips of every field
 * kind, decoding into a used message and big-endian input. It also checks that truncated,
 * oversized, over-long and over-bound payloads are refused as MalformedMessage. The codec helper
 * gives every test one shared codec per message type. Offsets below count from the payload start,
 * whose first four bytes are the encapsulation header.
 */
#include <gtest/gtest.h>

#include <geometry_msgs/msg/pose.hpp>
#include <ros2_test_msgs/msg/all_kinds.hpp>
#include <ros2_test_msgs/msg/bounded.hpp>
#include <ros2_transport/malformed_message.hpp>
#include <ros2_transport/message_codec.hpp>
#include <rosidl_typesupport_introspection_cpp/message_type_support_decl.hpp>
#include <sensor_msgs/msg/joint_state.hpp>
#include <std_msgs/msg/bool.hpp>
#include <std_msgs/msg/empty.hpp>
#include <std_msgs/msg/float64_multi_array.hpp>
#include <std_msgs/msg/int32.hpp>
#include <std_msgs/msg/string.hpp>

#include <cstring>
#include <functional>
#include <vector>

namespace {

using ros2_transport::MalformedMessage;
using ros2_transport::MessageCodec;
using Bytes = std::vector<uint8_t>;

// Built on first use from the type's introspection data and kept for the whole run; C++ makes this
// function-local static initialization thread-safe.
template <typename T>
const MessageCodec& codec() {
  static MessageCodec instance(rosidl_typesupport_introspection_cpp::get_message_type_support_handle<T>());
  return instance;
}

template <typename T>
Bytes encode(const T& message) {
  Bytes out;
  codec<T>().encode(&message, out);
  return out;
}

template <typename T>
T decode(const Bytes& bytes) {
  T message;
  codec<T>().decode(bytes.data(), bytes.size(), &message);
  return message;
}

// Copies in host byte order, so on a little-endian host the patched value reads as intended in the
// little-endian payloads below; at + 4 must not pass the end.
void put_u32(Bytes& bytes, size_t at, uint32_t value) { std::memcpy(&bytes[at], &value, 4); }

// Fields are set away from their defaults, so a dropped or misplaced field breaks equality, while
// inners[0] and half of each inner_pair element stay default to check that defaults travel too.
ros2_test_msgs::msg::AllKinds sample_all_kinds() {
  ros2_test_msgs::msg::AllKinds m;
  m.flag = true;
  m.raw = 0xab;
  m.letter = 'q';
  m.single = 1.5f;
  m.double_value = -2.25;
  m.i8 = -8;
  m.u8 = 200;
  m.i16 = -1600;
  m.u16 = 65000;
  m.i32 = -320000;
  m.u32 = 4000000000u;
  m.i64 = -6400000000000LL;
  m.u64 = 18000000000000000000ULL;
  m.text = "héllo wörld";
  m.short_text = "abcde";
  m.fixed_ints = {1, -2, 3};
  m.bounded_doubles = {0.5, 1.5};
  m.flags = {true, false, true};
  m.words = {"", "one", "two words"};
  m.inner.id = 7;
  m.inner.label = "in";
  m.inners.resize(2);
  m.inners[1].id = -3;
  m.inners[1].label = "second";
  m.inner_pair[0].label = "p0";
  m.inner_pair[1].id = 9;
  m.bytes = {0, 1, 255};
  return m;
}

TEST(CdrCodec, TypeNamesFollowTheRosConvention) {
  EXPECT_EQ(codec<std_msgs::msg::String>().dds_type_name(), "std_msgs::msg::dds_::String_");
  EXPECT_EQ(codec<sensor_msgs::msg::JointState>().dds_type_name(),
            "sensor_msgs::msg::dds_::JointState_");
}

TEST(CdrCodec, KnownMessagesEncodeToExactBytes) {
  std_msgs::msg::String text;
  text.data = "hello";
  // Header 00 01 00 00, then length 6 ("hello" plus its NUL), then those six bytes: 14 in all,
  // with nothing padded after the last field.
  EXPECT_EQ(encode(text), (Bytes{0x00, 0x01, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 'h', 'e', 'l',
                                 'l', 'o', 0x00}));

  std_msgs::msg::Bool flag;
  flag.data = true;
  // The bool is one byte after the header, so the payload is 5 bytes, not rounded up to 4.
  EXPECT_EQ(encode(flag), (Bytes{0x00, 0x01, 0x00, 0x00, 0x01}));

  // An empty message carries its one placeholder byte.
  EXPECT_EQ(encode(std_msgs::msg::Empty()), (Bytes{0x00, 0x01, 0x00, 0x00, 0x00}));

  // Layout (no dims, offset 0), then 1 double: the length ends at 12, padding to 16.
  std_msgs::msg::Float64MultiArray array;
  array.data = {1.0};
  // Alignment counts from after the header: the length ends at body offset 12, so body 12..16 is
  // padding, which is payload bytes 16..20, and the double sits at payload 20..28.
  Bytes expected{0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  const double one = 1.0;
  expected.resize(expected.size() + 8);
  std::memcpy(&expected[20], &one, 8);
  EXPECT_EQ(encode(array), expected);
}

TEST(CdrCodec, PaddingIsZeroEvenAfterLargerMessages) {
  sensor_msgs::msg::JointState big;
  big.name.assign(50, "joint_with_a_long_name");
  big.position.assign(50, 3.0);
  // The result is discarded; only its effect on any state shared with later encodes matters.
  encode(big);  // leaves non-zero bytes in any reused buffer
  std_msgs::msg::Float64MultiArray array;
  array.data = {1.0};
  Bytes bytes = encode(array);
  // Payload bytes 16 and 19 are the first and last of the padding worked out above.
  EXPECT_EQ(bytes[16], 0);
  EXPECT_EQ(bytes[19], 0);
}

TEST(CdrCodec, EveryFieldKindRoundTrips) {
  const auto original = sample_all_kinds();
  EXPECT_EQ(decode<ros2_test_msgs::msg::AllKinds>(encode(original)), original);

  sensor_msgs::msg::JointState joints;
  joints.header.stamp.sec = 12;
  joints.header.stamp.nanosec = 345;
  joints.header.frame_id = "arm_base_link";
  joints.name = {"joint1", "joint2"};
  joints.position = {0.1, 0.2};
  joints.velocity = {0.0, -1.0};
  joints.effort = {3.5, 4.5};
  EXPECT_EQ(decode<sensor_msgs::msg::JointState>(encode(joints)), joints);
}

// Every sequence and string of used is longer than in the sample, so a decode that appended or
// kept trailing elements would fail equality.
TEST(CdrCodec, DecodingIntoAMessageThatHeldALargerOneOverwritesEveryField) {
  ros2_test_msgs::msg::AllKinds used;
  used.flag = false;
  used.i64 = 99;
  used.text = std::string(100, 'x');
  used.bounded_doubles = {9.0, 9.0, 9.0};
  used.flags.assign(40, true);
  used.words.assign(7, "leftover");
  used.inners.resize(5);
  used.inners[4].label = "stale";
  used.bytes.assign(300, 7);
  const auto original = sample_all_kinds();
  const Bytes bytes = encode(original);
  codec<ros2_test_msgs::msg::AllKinds>().decode(bytes.data(), bytes.size(), &used);
  EXPECT_EQ(used, original);
}

TEST(CdrCodec, BigEndianPayloadsAreRead) {
  // Header 00 00 marks big-endian CDR, so 00 00 00 03 is a length of 3: 'h', 'i' and NUL.
  Bytes bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 'h', 'i', 0x00};
  EXPECT_EQ(decode<std_msgs::msg::String>(bytes).data, "hi");
}

TEST(CdrCodec, EveryTruncationIsRefused) {
  const Bytes full = encode(sample_all_kinds());
  // Each prefix from 0 bytes, through header-only, up to one byte short must throw rather than
  // yield a partial message.
  for (size_t size = 0; size < full.size(); ++size) {
    Bytes cut(full.begin(), full.begin() + static_cast<long>(size));
    EXPECT_THROW(decode<ros2_test_msgs::msg::AllKinds>(cut), MalformedMessage) << "size " << size;
  }
}

TEST(CdrCodec, HostileLengthsAreRefusedWithoutAllocating) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  // A length of 0xFFFFFFFF followed by 2 bytes must be refused against the bytes left, not by
  // trying to allocate.
  Bytes huge_string{0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0, 'x', 0};
  put_u32(huge_string, 4, 0xFFFFFFFFu);
  // Dimension count 0 and data_offset 0 at 4 and 8, then the data length at 12 with no doubles
  // after it.
  Bytes huge_sequence{0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  put_u32(huge_sequence, 12, 0xFFFFFFFFu);  // data length of a Float64MultiArray
  Bytes huge_dims{0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0};
  put_u32(huge_dims, 4, 0x10000000u);  // 268 million layout dimensions
  const Case cases[] = {
      {"string length", huge_string},
      {"sequence length", huge_sequence},
      {"nested sequence length", huge_dims},
      {"unknown encapsulation", Bytes{0x00, 0x07, 0x00, 0x00, 0x00}},
      {"header only", Bytes{0x00, 0x01, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    if (std::string(c.what) == "string length") {
      EXPECT_THROW(decode<std_msgs::msg::String>(c.bytes), MalformedMessage) << c.what;
    } else {
      EXPECT_THROW(decode<std_msgs::msg::Float64MultiArray>(c.bytes), MalformedMessage) << c.what;
    }
  }
}

TEST(CdrCodec, BoundsOfBoundedFieldsAreEnforced) {
  auto message = sample_all_kinds();
  message.short_text = "abcde";
  Bytes bytes = encode(message);
  // Find "abcde\0" and claim it is one character longer, with a sixth character in place of NUL.
  const std::string needle = "abcde";
  auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
  ASSERT_NE(at, bytes.end());
  const size_t offset = static_cast<size_t>(at - bytes.begin());
  // The old length 6 ("abcde" plus NUL) becomes 7, the old NUL becomes 'f' and a new NUL follows,
  // so the string stays well formed and is only longer.
  put_u32(bytes, offset - 4, 7);
  bytes[offset + 5] = 'f';
  bytes.insert(bytes.begin() + static_cast<long>(offset) + 6, 0);
  EXPECT_THROW(decode<ros2_test_msgs::msg::AllKinds>(bytes), MalformedMessage);
}

// A type whose every field is bounded has a largest payload; anything longer is refused before
// decoding, as ROS 2's own readers refuse it. Types with an unbounded field take trailing bytes.
struct SizeCase {
  const char* type;
  size_t maximum;  // 0: unbounded
  Bytes payload;   // a valid payload of the type
  std::function<void(const Bytes&)> decode;
};

template <typename T>
SizeCase size_case(const char* type, size_t maximum, const T& message) {
  // The decoded message is thrown away; only whether decode throws is checked.
  return SizeCase{type, maximum, encode(message), [](const Bytes& bytes) { decode<T>(bytes); }};
}

TEST(CdrCodec, PayloadsLongerThanABoundedTypeAllowsAreRefused) {
  ros2_test_msgs::msg::Bounded bounded;
  bounded.label = "abc";
  bounded.values = {1.0};
  std_msgs::msg::Int32 number;
  number.data = -5;
  std_msgs::msg::String text;
  text.data = "on";
  std_msgs::msg::Float64MultiArray array;
  array.data = {1.0, 2.0};
  const SizeCase cases[] = {
      // Header and one byte, padded to four.
      size_case("Bool", 8, std_msgs::msg::Bool()),
      size_case("Int32", 8, number),
      size_case("Pose", 4 + 7 * 8, geometry_msgs::msg::Pose()),
      // String 4+6, sequence length at 12, doubles 16..40, pair to 48, flag 49: 53 -> 56.
      size_case("Bounded", 56, bounded),
      size_case("String", 0, text),
      size_case("Float64MultiArray", 0, array),
      size_case("AllKinds", 0, sample_all_kinds()),
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.type);
    Bytes exact = c.payload;
    if (c.maximum > 0) {
      ASSERT_LE(exact.size(), c.maximum);
      // Zero bytes after a valid payload are accepted up to the maximum, so the exact case uses
      // the largest allowed size.
      exact.resize(c.maximum, 0);
    }
    EXPECT_NO_THROW(c.decode(exact)) << "exact size";
    for (size_t extra : {size_t{1}, size_t{256}}) {
      Bytes longer = exact;
      longer.resize(exact.size() + extra, 0);
      if (c.maximum > 0) {
        EXPECT_THROW(c.decode(longer), MalformedMessage) << extra << " bytes more";
      } else {
        EXPECT_NO_THROW(c.decode(longer)) << extra << " bytes more";
      }
    }
  }
  // The same 56 as the Bounded case; JointState has unbounded sequences and reports 0.
  EXPECT_EQ(codec<ros2_test_msgs::msg::Bounded>().maximum_payload_size(), 56u);
  EXPECT_EQ(codec<sensor_msgs::msg::JointState>().maximum_payload_size(), 0u);
}

}  // namespace
