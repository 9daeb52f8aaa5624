#pragma once

#include <cstddef>
#include <cstdint>

namespace rosidl_typesupport_introspection_cpp {
struct MessageMember_s;
struct MessageMembers_s;
}  // namespace rosidl_typesupport_introspection_cpp

namespace ros2_transport {

// Reads an XCDR1 payload (either byte order) into a ROS message by walking the introspection
// description of its type. Every length is checked against the bytes left before anything is
// resized, so a hostile payload can neither crash nor make us allocate much more than its size.
// Throws MalformedMessage.
class CdrDecoder {
 public:
  using Members = rosidl_typesupport_introspection_cpp::MessageMembers_s;

  explicit CdrDecoder(const Members* members);

  // Largest payload of this type, 0 when a field is unbounded (larger payloads are refused).
  size_t maximum_size() const { return maximum_size_; }

  void decode(const uint8_t* data, size_t size, void* message) const;

 private:
  using Member = rosidl_typesupport_introspection_cpp::MessageMember_s;
  struct Cursor;

  void read_message(Cursor& in, const Members* members, void* message) const;
  void read_member(Cursor& in, const Member& member, void* field) const;
  void read_array(Cursor& in, const Member& member, void* field) const;
  void read_single(Cursor& in, const Member& member, void* value) const;
  void read_string(Cursor& in, const Member& member, void* value) const;
  uint32_t read_sequence_length(Cursor& in, const Member& member) const;

  const Members* members_;
  size_t maximum_size_;
};

}  // namespace ros2_transport
