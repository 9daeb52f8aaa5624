/*
 * Computes CDR wire sizes of a ROS message type from its introspection members. primitive_size
 * gives a primitive's byte size, and minimum_message_wire_size adds up the fewest bytes a valid
 * message can take, without alignment padding. maximum_payload_size walks every member at its
 * largest, with alignment tracked through one shared offset. The add_maximum_* helpers recurse
 * through nested messages and return false as soon as any string or sequence has no bound, which
 * makes maximum_payload_size return 0.
 */
#include "ros2_transport/wire_size.hpp"

#include <rosidl_typesupport_introspection_cpp/field_types.hpp>
#include <rosidl_typesupport_introspection_cpp/message_introspection.hpp>

namespace ros2_transport {

namespace its = rosidl_typesupport_introspection_cpp;

namespace {

// Every string and bounded sequence carries a four-byte length before its contents.
constexpr size_t kLengthSize = 4;

// CDR aligns a primitive to its own size, counted from after the encapsulation header.
size_t align(size_t offset, size_t size) { return size > 1 ? (offset + size - 1) / size * size : offset; }

// Declared ahead because elements and messages recurse into each other.
bool add_maximum_message(const its::MessageMembers& members, size_t& offset);

// One element at its largest; false when it has no bound.
bool add_maximum_element(const its::MessageMember& member, size_t& offset) {
  switch (member.type_id_) {
    case its::ROS_TYPE_STRING:
    case its::ROS_TYPE_WSTRING: {
      if (member.string_upper_bound_ == 0) {
        return false;
      }
      // Room for a terminator and four-byte characters: never below what a peer may send.
      const size_t unit = member.type_id_ == its::ROS_TYPE_WSTRING ? 4 : 1;
      // Example: a string bounded at 10 at offset 5 aligns to 8, adds the length to reach 12, then
      // 11 bytes to reach 23. A wstring with the same bound reaches 12 + 4 * 11 = 56.
      offset = align(offset, kLengthSize) + kLengthSize + unit * (member.string_upper_bound_ + 1);
      return true;
    }
    case its::ROS_TYPE_MESSAGE:
      return add_maximum_message(*static_cast<const its::MessageMembers*>(member.members_->data),
                                 offset);
    default: {
      // A type id that primitive_size does not know gives 0, so the offset stays where it was.
      const size_t size = primitive_size(member.type_id_);
      offset = align(offset, size) + size;
      return true;
    }
  }
}

bool add_maximum_member(const its::MessageMember& member, size_t& offset) {
  if (!member.is_array_) {
    return add_maximum_element(member, offset);
  }
  if (member.array_size_ == 0) {
    return false;  // unbounded sequence
  }
  // Only bounded sequences carry a length, because fixed arrays have none on the wire.
  if (member.is_upper_bound_) {
    offset = align(offset, kLengthSize) + kLengthSize;
  }
  // A primitive array is aligned once and then laid out contiguously. For example, int32[3] at
  // offset 6 aligns to 8 and ends at 20.
  const size_t size = primitive_size(member.type_id_);
  if (size > 0) {
    offset = align(offset, size) + size * member.array_size_;
    return true;
  }
  // Strings and nested messages are counted element by element, each at its own largest.
  for (size_t i = 0; i < member.array_size_; ++i) {
    if (!add_maximum_element(member, offset)) {
      return false;
    }
  }
  return true;
}

bool add_maximum_message(const its::MessageMembers& members, size_t& offset) {
  for (uint32_t i = 0; i < members.member_count_; ++i) {
    if (!add_maximum_member(members.members_[i], offset)) {
      return false;
    }
  }
  return true;
}

}  // namespace

size_t primitive_size(unsigned char type_id) {
  switch (type_id) {
    case its::ROS_TYPE_BOOLEAN:
    case its::ROS_TYPE_OCTET:
    case its::ROS_TYPE_CHAR:
    case its::ROS_TYPE_UINT8:
    case its::ROS_TYPE_INT8:
      return 1;
    case its::ROS_TYPE_WCHAR:
    case its::ROS_TYPE_UINT16:
    case its::ROS_TYPE_INT16:
      return 2;
    case its::ROS_TYPE_FLOAT:
    case its::ROS_TYPE_UINT32:
    case its::ROS_TYPE_INT32:
      return 4;
    case its::ROS_TYPE_DOUBLE:
    case its::ROS_TYPE_UINT64:
    case its::ROS_TYPE_INT64:
      return 8;
    default:
      return 0;
  }
}

size_t minimum_element_wire_size(const its::MessageMember& member) {
  switch (member.type_id_) {
    case its::ROS_TYPE_STRING:
    case its::ROS_TYPE_WSTRING:
      return 4;  // the length prefix
    case its::ROS_TYPE_MESSAGE: {
      const auto* nested = static_cast<const its::MessageMembers*>(member.members_->data);
      return minimum_message_wire_size(*nested);
    }
    default:
      return primitive_size(member.type_id_);
  }
}

// Fixed arrays count every element, while bounded and unbounded sequences count only their length,
// since they may be empty.
size_t minimum_message_wire_size(const its::MessageMembers& members) {
  size_t total = 0;
  for (uint32_t i = 0; i < members.member_count_; ++i) {
    const its::MessageMember& member = members.members_[i];
    if (!member.is_array_) {
      total += minimum_element_wire_size(member);
    } else if (member.array_size_ > 0 && !member.is_upper_bound_) {
      total += member.array_size_ * minimum_element_wire_size(member);
    } else {
      total += 4;  // sequence length; may be zero elements
    }
  }
  return total;
}

size_t maximum_payload_size(const its::MessageMembers& members) {
  size_t offset = 0;
  // 0 stands for "no maximum": some member is unbounded.
  if (!add_maximum_message(members, offset)) {
    return 0;
  }
  // The total is rounded up to a multiple of four, so a total of 13 becomes 16.
  return align(kEncapsulationSize + offset, 4);
}

}  // namespace ros2_transport
