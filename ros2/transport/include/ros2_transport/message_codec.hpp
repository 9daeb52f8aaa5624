#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ros2_transport/cdr_decoder.hpp"
#include "ros2_transport/cdr_encoder.hpp"

struct rosidl_message_type_support_t;

namespace ros2_transport {

// Everything the transport needs to know about one message type: its DDS type name
// (pkg::msg::dds_::Name_) and how to turn it into CDR bytes and back.
class MessageCodec {
 public:
  // `type_support` is the C++ introspection type support of the message.
  explicit MessageCodec(const rosidl_message_type_support_t* type_support);

  const std::string& dds_type_name() const { return dds_type_name_; }

  void encode(const void* message, std::vector<uint8_t>& out,
              size_t start_size = CdrEncoder::kDefaultStartSize) const {
    encoder_.encode(message, out, start_size);
  }
  // Throws MalformedMessage. `message` is a constructed message; every field is overwritten, so
  // one that held an earlier sample may be reused.
  void decode(const uint8_t* data, size_t size, void* message) const {
    decoder_.decode(data, size, message);
  }

  // Largest payload a message of this type can take; 0 when the type has an unbounded field.
  size_t maximum_payload_size() const { return decoder_.maximum_size(); }

  // Type-erased construction, for code that handles messages it does not know statically.
  void* create_message() const;
  void destroy_message(void* message) const;

 private:
  const CdrEncoder::Members* members_;
  std::string dds_type_name_;
  CdrEncoder encoder_;
  CdrDecoder decoder_;
};

}  // namespace ros2_transport
