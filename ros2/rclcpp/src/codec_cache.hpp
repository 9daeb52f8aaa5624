#pragma once

#include <ros2_transport/message_codec.hpp>

#include <memory>

namespace rclcpp {
namespace detail {

// One codec per message type for the whole process.
std::shared_ptr<const ros2_transport::MessageCodec> codec_for(
    const rosidl_message_type_support_t* type_support);

}  // namespace detail
}  // namespace rclcpp
