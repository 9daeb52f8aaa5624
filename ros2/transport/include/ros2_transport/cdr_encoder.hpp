#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace eprosima::fastcdr {
class Cdr;
}
namespace rosidl_typesupport_introspection_cpp {
struct MessageMember_s;
struct MessageMembers_s;
}  // namespace rosidl_typesupport_introspection_cpp

namespace ros2_transport {

// Writes a ROS message as little-endian XCDR1 (with its 4-byte encapsulation header) by
// walking the introspection description of its type.
class CdrEncoder {
 public:
  using Members = rosidl_typesupport_introspection_cpp::MessageMembers_s;

  explicit CdrEncoder(const Members* members);

  // Size of the first zero-filled buffer when the caller knows nothing better.
  static constexpr size_t kDefaultStartSize = 256;

  // Replaces `out` with the encoded message. Padding bytes are zero. The buffer starts at
  // `start_size` zero bytes and doubles until the message fits.
  void encode(const void* message, std::vector<uint8_t>& out,
              size_t start_size = kDefaultStartSize) const;

 private:
  using Member = rosidl_typesupport_introspection_cpp::MessageMember_s;

  void write_message(eprosima::fastcdr::Cdr& cdr, const Members* members, const void* message) const;
  void write_member(eprosima::fastcdr::Cdr& cdr, const Member& member, const void* field) const;
  void write_array(eprosima::fastcdr::Cdr& cdr, const Member& member, const void* field) const;
  void write_single(eprosima::fastcdr::Cdr& cdr, const Member& member, const void* value) const;
  void write_string(eprosima::fastcdr::Cdr& cdr, const Member& member, const void* value) const;
  bool try_encode(const void* message, std::vector<uint8_t>& out) const;

  const Members* members_;
};

}  // namespace ros2_transport
