/*
 * Decodes a CDR payload into a message whose layout comes from introspection type support. decode
 * first checks the payload against the type's size bound and the encapsulation header, then wraps
 * the bytes in a Fast CDR reader and calls read_message. read_message walks the members by offset
 * and sends each one to read_array or read_single; a nested message recurses back into
 * read_message. A Cursor pairs the reader with the payload size, so sequence and string lengths
 * are checked against the bytes left before any storage is resized. Bad input is reported as
 * MalformedMessage, including a payload that Fast CDR finds too short.
 */
#include "ros2_transport/cdr_decoder.hpp"

#include <fastcdr/Cdr.h>
#include <fastcdr/FastBuffer.h>
#include <fastcdr/exceptions/Exception.h>
#include <rosidl_typesupport_introspection_cpp/field_types.hpp>
#include <rosidl_typesupport_introspection_cpp/message_introspection.hpp>

#include <string>
#include <vector>

#include "ros2_transport/malformed_message.hpp"
#include "ros2_transport/wire_size.hpp"

namespace ros2_transport {

namespace its = rosidl_typesupport_introspection_cpp;
using eprosima::fastcdr::Cdr;
using eprosima::fastcdr::FastBuffer;

// size is the whole payload, header included. getSerializedDataLength also counts from the buffer
// start, so remaining() gives the bytes still unread, clamped at 0 so the subtraction cannot wrap.
struct CdrDecoder::Cursor {
  Cdr& cdr;
  size_t size;

  size_t remaining() const {
    size_t used = cdr.getSerializedDataLength();
    return used < size ? size - used : 0;
  }
};

namespace {

template <typename T>
void read_value(Cdr& cdr, void* value) {
  cdr >> *static_cast<T*>(value);
}

template <typename T>
void read_contiguous(Cdr& cdr, void* first, size_t count) {
  cdr.deserializeArray(static_cast<T*>(first), count);
}

// Reads count elements straight into storage that starts at first; the caller must already have
// sized it to hold count elements. char and octet share the uint8 layout, and wchar shares uint16.
void read_contiguous_primitives(Cdr& cdr, uint8_t type_id, void* first, size_t count) {
  switch (type_id) {
    case its::ROS_TYPE_FLOAT: return read_contiguous<float>(cdr, first, count);
    case its::ROS_TYPE_DOUBLE: return read_contiguous<double>(cdr, first, count);
    case its::ROS_TYPE_CHAR:
    case its::ROS_TYPE_OCTET:
    case its::ROS_TYPE_UINT8: return read_contiguous<uint8_t>(cdr, first, count);
    case its::ROS_TYPE_INT8: return read_contiguous<int8_t>(cdr, first, count);
    case its::ROS_TYPE_BOOLEAN: return read_contiguous<bool>(cdr, first, count);
    case its::ROS_TYPE_UINT16:
    case its::ROS_TYPE_WCHAR: return read_contiguous<uint16_t>(cdr, first, count);
    case its::ROS_TYPE_INT16: return read_contiguous<int16_t>(cdr, first, count);
    case its::ROS_TYPE_UINT32: return read_contiguous<uint32_t>(cdr, first, count);
    case its::ROS_TYPE_INT32: return read_contiguous<int32_t>(cdr, first, count);
    case its::ROS_TYPE_UINT64: return read_contiguous<uint64_t>(cdr, first, count);
    case its::ROS_TYPE_INT64: return read_contiguous<int64_t>(cdr, first, count);
    default: throw MalformedMessage("unsupported primitive field type");
  }
}

// The decoder spots a bool sequence by its missing get_function: std::vector<bool> has no element
// pointers, so each element has to go through assign_function.
bool is_bool_sequence(const its::MessageMember& member) {
  return member.type_id_ == its::ROS_TYPE_BOOLEAN && member.get_function == nullptr;
}

std::string field_error(const its::MessageMember& member, const char* what) {
  return std::string("field '") + member.name_ + "': " + what;
}

}  // namespace

// The bound is computed once per type. A value of 0 means some field is unbounded, and it turns
// off the length check in decode.
CdrDecoder::CdrDecoder(const Members* members)
    : members_(members), maximum_size_(maximum_payload_size(*members)) {}

void CdrDecoder::decode(const uint8_t* data, size_t size, void* message) const {
  // A bounded type's payload cannot be longer than its bound: ROS 2's own readers refuse it too.
  if (maximum_size_ > 0 && size > maximum_size_) {
    throw MalformedMessage("payload of " + std::to_string(size) + " bytes exceeds the " +
                           std::to_string(maximum_size_) + " bytes its type can take");
  }
  // Any payload of 4 bytes or fewer is refused here, so data[0] and data[1] below are always
  // within the buffer.
  if (size < kEncapsulationSize + 1) {
    throw MalformedMessage("payload of " + std::to_string(size) + " bytes is too short");
  }
  // Plain CDR only (00 00 big-endian, 00 01 little-endian): what ROS 2 peers send.
  if (data[0] != 0 || data[1] > 1) {
    throw MalformedMessage("unsupported encapsulation");
  }
  // Fast CDR's buffer wants a non-const pointer, but the decoder only reads through it.
  FastBuffer buffer(reinterpret_cast<char*>(const_cast<uint8_t*>(data)), size);
  // read_encapsulation replaces this endianness with the one named in the header's second byte.
  Cdr cdr(buffer, Cdr::DEFAULT_ENDIAN, Cdr::DDS_CDR);
  Cursor in{cdr, size};
  try {
    cdr.read_encapsulation();
    read_message(in, members_, message);
  } catch (const eprosima::fastcdr::exception::Exception& e) {
    throw MalformedMessage(std::string("payload ends early: ") + e.what());
  }
}

void CdrDecoder::read_message(Cursor& in, const Members* members, void* message) const {
  auto* base = static_cast<uint8_t*>(message);
  // Members are read in declaration order, which is the order the encoder writes them. Each
  // field's address is the message base plus its offset.
  for (uint32_t i = 0; i < members->member_count_; ++i) {
    const Member& member = members->members_[i];
    read_member(in, member, base + member.offset_);
  }
}

void CdrDecoder::read_member(Cursor& in, const Member& member, void* field) const {
  if (member.is_array_) {
    read_array(in, member, field);
  } else {
    read_single(in, member, field);
  }
}

// Two checks run before any allocation. First, a bounded sequence may not exceed array_size_.
// Second, the count must fit the remaining bytes at the element's minimum size. For example, a
// count of 1,000,000 int32 with 100 bytes left fails because 1,000,000 > 100/4 = 25. Dividing
// instead of multiplying keeps the comparison from overflowing.
uint32_t CdrDecoder::read_sequence_length(Cursor& in, const Member& member) const {
  uint32_t count = 0;
  in.cdr >> count;
  if (member.is_upper_bound_ && count > member.array_size_) {
    throw MalformedMessage(field_error(member, "sequence longer than its bound"));
  }
  const size_t element = minimum_element_wire_size(member);
  // When the minimum element size is 0, the payload check is skipped and only the bound check
  // applies.
  if (element > 0 && count > in.remaining() / element) {
    throw MalformedMessage(field_error(member, "sequence length exceeds the payload"));
  }
  return count;
}

void CdrDecoder::read_array(Cursor& in, const Member& member, void* field) const {
  // Only unbounded-free fixed arrays have no count on the wire. A bounded sequence has array_size_
  // > 0 but still carries a uint32 count.
  const bool fixed = member.array_size_ > 0 && !member.is_upper_bound_;
  size_t count = member.array_size_;
  if (!fixed) {
    count = read_sequence_length(in, member);
    // The sequence is resized before any element is read, so get_function and assign_function
    // address storage of the right length.
    member.resize_function(field, count);
  }
  // An empty array has nothing left on the wire, and get_function(field, 0) would point at no
  // element.
  if (count == 0) {
    return;
  }
  if (is_bool_sequence(member)) {
    for (size_t i = 0; i < count; ++i) {
      bool value = false;
      in.cdr >> value;
      member.assign_function(field, i, &value);
    }
    return;
  }
  // Other primitive element types are read in one block from the first element's address, which
  // relies on contiguous storage.
  if (primitive_size(member.type_id_) > 0) {
    read_contiguous_primitives(in.cdr, member.type_id_, member.get_function(field, 0), count);
    return;
  }
  // Strings and nested messages are read one element at a time through their element pointers.
  for (size_t i = 0; i < count; ++i) {
    read_single(in, member, member.get_function(field, i));
  }
}

void CdrDecoder::read_single(Cursor& in, const Member& member, void* value) const {
  Cdr& cdr = in.cdr;
  switch (member.type_id_) {
    case its::ROS_TYPE_FLOAT: return read_value<float>(cdr, value);
    case its::ROS_TYPE_DOUBLE: return read_value<double>(cdr, value);
    case its::ROS_TYPE_CHAR:
    case its::ROS_TYPE_OCTET:
    case its::ROS_TYPE_UINT8: return read_value<uint8_t>(cdr, value);
    case its::ROS_TYPE_INT8: return read_value<int8_t>(cdr, value);
    case its::ROS_TYPE_BOOLEAN: return read_value<bool>(cdr, value);
    case its::ROS_TYPE_UINT16:
    case its::ROS_TYPE_WCHAR: return read_value<uint16_t>(cdr, value);
    case its::ROS_TYPE_INT16: return read_value<int16_t>(cdr, value);
    case its::ROS_TYPE_UINT32: return read_value<uint32_t>(cdr, value);
    case its::ROS_TYPE_INT32: return read_value<int32_t>(cdr, value);
    case its::ROS_TYPE_UINT64: return read_value<uint64_t>(cdr, value);
    case its::ROS_TYPE_INT64: return read_value<int64_t>(cdr, value);
    case its::ROS_TYPE_STRING:
    case its::ROS_TYPE_WSTRING: return read_string(in, member, value);
    case its::ROS_TYPE_MESSAGE:
      return read_message(in, static_cast<const Members*>(member.members_->data), value);
    default: throw MalformedMessage(field_error(member, "unsupported field type"));
  }
}

// The length is checked against the remaining bytes, at 2 bytes per unit for wide strings, before
// the text is allocated. Wide strings carry no terminator and get no bound check here.
void CdrDecoder::read_string(Cursor& in, const Member& member, void* value) const {
  uint32_t length = 0;
  in.cdr >> length;
  const bool wide = member.type_id_ == its::ROS_TYPE_WSTRING;
  const size_t unit = wide ? 2 : 1;
  if (length > in.remaining() / unit) {
    throw MalformedMessage(field_error(member, "string length exceeds the payload"));
  }
  if (wide) {
    std::u16string text(length, u'\0');
    for (uint32_t i = 0; i < length; ++i) {
      uint16_t c = 0;
      in.cdr >> c;
      text[i] = static_cast<char16_t>(c);
    }
    *static_cast<std::u16string*>(value) = std::move(text);
    return;
  }
  // For a narrow string the length includes the NUL that the encoder writes. For example, "abc"
  // arrives with length 4 and the trailing 0 is dropped. A length of 0 gives an empty string.
  std::string text(length, '\0');
  if (length > 0) {
    in.cdr.deserializeArray(text.data(), length);
    if (text.back() == '\0') {
      text.pop_back();
    }
  }
  // The bound is checked after the NUL is removed, so a bound of 3 still accepts "abc" sent with
  // length 4.
  if (member.string_upper_bound_ > 0 && text.size() > member.string_upper_bound_) {
    throw MalformedMessage(field_error(member, "string longer than its bound"));
  }
  *static_cast<std::string*>(value) = std::move(text);
}

}  // namespace ros2_transport
