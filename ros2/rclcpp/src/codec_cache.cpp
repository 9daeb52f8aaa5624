/*
 * Builds each message type's codec on first request and returns the same shared instance
 * afterwards, keyed by the type-support pointer under one process-wide mutex.
 */
#include "codec_cache.hpp"

#include <map>
#include <mutex>

namespace rclcpp {
namespace detail {

std::shared_ptr<const ros2_transport::MessageCodec> codec_for(
    const rosidl_message_type_support_t* type_support) {
  static std::mutex mutex;
  static std::map<const rosidl_message_type_support_t*,
                  std::shared_ptr<const ros2_transport::MessageCodec>>
      codecs;
  std::lock_guard<std::mutex> lock(mutex);
  // operator[] inserts an empty pointer for a new key, which the check below fills.
  auto& codec = codecs[type_support];
  if (!codec) {
    codec = std::make_shared<ros2_transport::MessageCodec>(type_support);
  }
  return codec;
}

}  // namespace detail
}  // namespace rclcpp
