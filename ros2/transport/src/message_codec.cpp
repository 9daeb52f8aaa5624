/*
 * Builds a MessageCodec from a ROS 2 message type support by finding its C++ introspection tables.
 * It derives the DDS type name from those tables, and it allocates and frees message storage
 * through the init and fini functions they provide.
 */
#include "ros2_transport/message_codec.hpp"

#include <rosidl_runtime_c/message_type_support_struct.h>
#include <rosidl_typesupport_introspection_cpp/identifier.hpp>
#include <rosidl_typesupport_introspection_cpp/message_introspection.hpp>

#include <cstring>
#include <new>
#include <stdexcept>

namespace ros2_transport {

namespace its = rosidl_typesupport_introspection_cpp;

namespace {

const its::MessageMembers* introspection_members(const rosidl_message_type_support_t* type_support) {
  if (type_support == nullptr) {
    throw std::invalid_argument("no type support given");
  }
  const rosidl_message_type_support_t* handle = type_support;
  // A handle of another type support is asked, through its func, for the introspection one; a null
  // result is refused just below.
  if (std::strcmp(handle->typesupport_identifier, its::typesupport_identifier) != 0) {
    handle = handle->func(handle, its::typesupport_identifier);
  }
  if (handle == nullptr) {
    throw std::invalid_argument("type support has no C++ introspection");
  }
  return static_cast<const its::MessageMembers*>(handle->data);
}

// "std_msgs::msg" + "String" -> "std_msgs::msg::dds_::String_"
std::string dds_name_of(const its::MessageMembers& members) {
  return std::string(members.message_namespace_) + "::dds_::" + members.message_name_ + "_";
}

}  // namespace

MessageCodec::MessageCodec(const rosidl_message_type_support_t* type_support)
    : members_(introspection_members(type_support)),
      dds_type_name_(dds_name_of(*members_)),
      encoder_(members_),
      decoder_(members_) {}

void* MessageCodec::create_message() const {
  // Raw storage of size_of_ bytes is allocated, then every field is initialised; only
  // destroy_message may free it, because it finalises the message before deallocating.
  void* storage = ::operator new(members_->size_of_);
  members_->init_function(storage, rosidl_runtime_cpp::MessageInitialization::ALL);
  return storage;
}

void MessageCodec::destroy_message(void* message) const {
  if (message == nullptr) {
    return;
  }
  members_->fini_function(message);
  ::operator delete(message);
}

}  // namespace ros2_transport
