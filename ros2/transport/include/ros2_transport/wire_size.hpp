#pragma once

#include <cstddef>

namespace rosidl_typesupport_introspection_cpp {
struct MessageMember_s;
struct MessageMembers_s;
}  // namespace rosidl_typesupport_introspection_cpp

namespace ros2_transport {

// The CDR encapsulation header in front of every payload.
constexpr size_t kEncapsulationSize = 4;

// Fewest bytes one element of a member can take on the wire (ignoring padding); a decoder
// compares a received sequence length times this against the bytes left.
size_t minimum_element_wire_size(const rosidl_typesupport_introspection_cpp::MessageMember_s& member);

// Fewest bytes a whole message of the given type can take on the wire.
size_t minimum_message_wire_size(const rosidl_typesupport_introspection_cpp::MessageMembers_s& members);

// Largest payload a message of the given type can take: the encapsulation header and the
// message with every sequence and string at its bound, rounded up to the 4-byte alignment that
// RTPS pads payloads to (as ROS 2's Fast DDS middleware sizes a bounded type's readers).
// 0 when a field has no bound.
size_t maximum_payload_size(const rosidl_typesupport_introspection_cpp::MessageMembers_s& members);

// Bytes of one primitive element in memory and on the wire; 0 for strings and messages.
size_t primitive_size(unsigned char type_id);

}  // namespace ros2_transport
