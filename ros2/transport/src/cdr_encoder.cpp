/*
 * Serializes a message described by introspection type support into a little-endian CDR payload,
 * walking the members in the same order the decoder reads them. encode prepares a zero-filled
 * buffer and calls try_encode, which writes the encapsulation header and then the members through
 * write_message, write_member, write_array and write_single, recursing into nested messages. When
 * Fast CDR runs out of room, try_encode returns false; encode then doubles the buffer and
 * serializes the whole message again from the start. An unsupported field type raises
 * std::logic_error, because here the types come from local type support, not from a peer.
 */
#include "ros2_transport/cdr_encoder.hpp"

#include <fastcdr/Cdr.h>
#include <fastcdr/FastBuffer.h>
#include <fastcdr/exceptions/NotEnoughMemoryException.h>
#include <rosidl_typesupport_introspection_cpp/field_types.hpp>
#include <rosidl_typesupport_introspection_cpp/message_introspection.hpp>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "ros2_transport/wire_size.hpp"

namespace ros2_transport {

namespace its = rosidl_typesupport_introspection_cpp;
using eprosima::fastcdr::Cdr;
using eprosima::fastcdr::FastBuffer;

namespace {

template <typename T>
void write_value(Cdr& cdr, const void* value) {
  cdr << *static_cast<const T*>(value);
}

template <typename T>
void write_contiguous(Cdr& cdr, const void* first, size_t count) {
  cdr.serializeArray(static_cast<const T*>(first), count);
}

// Primitive elements stored one after the other (std::array, std::vector other than bool).
void write_contiguous_primitives(Cdr& cdr, uint8_t type_id, const void* first, size_t count) {
  switch (type_id) {
    case its::ROS_TYPE_FLOAT: return write_contiguous<float>(cdr, first, count);
    case its::ROS_TYPE_DOUBLE: return write_contiguous<double>(cdr, first, count);
    case its::ROS_TYPE_CHAR:
    case its::ROS_TYPE_OCTET:
    case its::ROS_TYPE_UINT8: return write_contiguous<uint8_t>(cdr, first, count);
    case its::ROS_TYPE_INT8: return write_contiguous<int8_t>(cdr, first, count);
    case its::ROS_TYPE_BOOLEAN: return write_contiguous<bool>(cdr, first, count);
    case its::ROS_TYPE_UINT16:
    case its::ROS_TYPE_WCHAR: return write_contiguous<uint16_t>(cdr, first, count);
    case its::ROS_TYPE_INT16: return write_contiguous<int16_t>(cdr, first, count);
    case its::ROS_TYPE_UINT32: return write_contiguous<uint32_t>(cdr, first, count);
    case its::ROS_TYPE_INT32: return write_contiguous<int32_t>(cdr, first, count);
    case its::ROS_TYPE_UINT64: return write_contiguous<uint64_t>(cdr, first, count);
    case its::ROS_TYPE_INT64: return write_contiguous<int64_t>(cdr, first, count);
    default: throw std::logic_error("unsupported primitive field type");
  }
}

// std::vector<bool> has no element pointers; its introspection offers fetch/assign only.
bool is_bool_sequence(const its::MessageMember& member) {
  // The encoder checks the const accessor, the counterpart of the decoder's get_function test.
  return member.type_id_ == its::ROS_TYPE_BOOLEAN && member.get_const_function == nullptr;
}

}  // namespace

CdrEncoder::CdrEncoder(const Members* members) : members_(members) {}

void CdrEncoder::encode(const void* message, std::vector<uint8_t>& out, size_t start_size) const {
  // A start_size of 0 becomes 8, then 16, 32 and so on, until the message fits.
  out.assign(std::max<size_t>(start_size, 8), 0);  // never zero: doubling must grow it
  while (!try_encode(message, out)) {
    // assign throws away the partial output, so each retry starts from an empty, larger buffer.
    out.assign(out.size() * 2, 0);
  }
}

bool CdrEncoder::try_encode(const void* message, std::vector<uint8_t>& out) const {
  // The buffer is zero-filled: Fast CDR skips over padding without writing it.
  FastBuffer buffer(reinterpret_cast<char*>(out.data()), out.size());
  // The payload is always little-endian. The header written next records this, so a reader of
  // either byte order can decode it.
  Cdr cdr(buffer, Cdr::LITTLE_ENDIANNESS, Cdr::DDS_CDR);
  try {
    cdr.serialize_encapsulation();
    write_message(cdr, members_, message);
  } catch (const eprosima::fastcdr::exception::NotEnoughMemoryException&) {
    return false;
  }
  // out is trimmed to the bytes actually written, header included.
  out.resize(cdr.getSerializedDataLength());
  return true;
}

void CdrEncoder::write_message(Cdr& cdr, const Members* members, const void* message) const {
  const auto* base = static_cast<const uint8_t*>(message);
  for (uint32_t i = 0; i < members->member_count_; ++i) {
    const Member& member = members->members_[i];
    write_member(cdr, member, base + member.offset_);
  }
}

void CdrEncoder::write_member(Cdr& cdr, const Member& member, const void* field) const {
  if (member.is_array_) {
    write_array(cdr, member, field);
  } else {
    write_single(cdr, member, field);
  }
}

void CdrEncoder::write_array(Cdr& cdr, const Member& member, const void* field) const {
  const bool fixed = member.array_size_ > 0 && !member.is_upper_bound_;
  // A fixed array writes no count. A sequence writes its size_function count as uint32 first,
  // which is what read_sequence_length expects.
  const size_t count = fixed ? member.array_size_ : member.size_function(field);
  if (!fixed) {
    cdr << static_cast<uint32_t>(count);
  }
  // For an empty sequence only the count is written, and get_const_function(field, 0) is never
  // called on empty storage.
  if (count == 0) {
    return;
  }
  if (is_bool_sequence(member)) {
    for (size_t i = 0; i < count; ++i) {
      bool value = false;
      member.fetch_function(field, i, &value);
      cdr << value;
    }
    return;
  }
  // Primitive elements other than a bool sequence are written in one block from the first element.
  if (primitive_size(member.type_id_) > 0) {
    write_contiguous_primitives(cdr, member.type_id_, member.get_const_function(field, 0), count);
    return;
  }
  // Strings and nested messages are written element by element.
  for (size_t i = 0; i < count; ++i) {
    write_single(cdr, member, member.get_const_function(field, i));
  }
}

void CdrEncoder::write_single(Cdr& cdr, const Member& member, const void* value) const {
  switch (member.type_id_) {
    case its::ROS_TYPE_FLOAT: return write_value<float>(cdr, value);
    case its::ROS_TYPE_DOUBLE: return write_value<double>(cdr, value);
    case its::ROS_TYPE_CHAR:
    case its::ROS_TYPE_OCTET:
    case its::ROS_TYPE_UINT8: return write_value<uint8_t>(cdr, value);
    case its::ROS_TYPE_INT8: return write_value<int8_t>(cdr, value);
    case its::ROS_TYPE_BOOLEAN: return write_value<bool>(cdr, value);
    case its::ROS_TYPE_UINT16:
    case its::ROS_TYPE_WCHAR: return write_value<uint16_t>(cdr, value);
    case its::ROS_TYPE_INT16: return write_value<int16_t>(cdr, value);
    case its::ROS_TYPE_UINT32: return write_value<uint32_t>(cdr, value);
    case its::ROS_TYPE_INT32: return write_value<int32_t>(cdr, value);
    case its::ROS_TYPE_UINT64: return write_value<uint64_t>(cdr, value);
    case its::ROS_TYPE_INT64: return write_value<int64_t>(cdr, value);
    case its::ROS_TYPE_STRING:
    case its::ROS_TYPE_WSTRING: return write_string(cdr, member, value);
    case its::ROS_TYPE_MESSAGE:
      return write_message(cdr, static_cast<const Members*>(member.members_->data), value);
    default: throw std::logic_error("unsupported field type");
  }
}

// A narrow string like "abc" is written as length 4, then the three bytes, then a 0 that the
// decoder strips. A wide string writes its count of UTF-16 units with no terminator, each unit as
// a uint16.
void CdrEncoder::write_string(Cdr& cdr, const Member& member, const void* value) const {
  if (member.type_id_ == its::ROS_TYPE_STRING) {
    const auto& text = *static_cast<const std::string*>(value);
    // The length counts the terminating NUL, as every DDS implementation writes it.
    cdr << static_cast<uint32_t>(text.size() + 1);
    cdr.serializeArray(text.data(), text.size());
    cdr << static_cast<char>(0);
    return;
  }
  const auto& text = *static_cast<const std::u16string*>(value);
  cdr << static_cast<uint32_t>(text.size());
  for (char16_t c : text) {
    cdr << static_cast<uint16_t>(c);
  }
}

}  // namespace ros2_transport
