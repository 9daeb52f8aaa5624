#include "ros2_transport/wire_size.hpp"

#include <rosidl_typesupport_introspection_cpp/field_types.hpp>
#include <rosidl_typesupport_introspection_cpp/message_introspection.hpp>

namespace ros2_transport {

namespace its = rosidl_typesupport_introspection_cpp;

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

}  // namespace ros2_transport
