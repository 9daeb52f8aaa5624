#pragma once

#include <fastdds/dds/topic/TopicDataType.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace ros2_transport {

// The data handed to and taken from Fast DDS: an already encoded CDR payload.
struct SerializedSample {
  std::vector<uint8_t> bytes;
};

// A Fast DDS type that only moves encoded bytes. Encoding and decoding happen outside the
// middleware's locks (MessageCodec), so a malformed payload is refused by our code, not inside
// a Fast DDS call, and ROS topics stay unkeyed and without type objects, as ROS 2 sends them.
class SerializedTopicType : public eprosima::fastdds::dds::TopicDataType {
 public:
  explicit SerializedTopicType(const std::string& dds_type_name);

  bool serialize(void* data, eprosima::fastrtps::rtps::SerializedPayload_t* payload) override;
  bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t* payload, void* data) override;
  std::function<uint32_t()> getSerializedSizeProvider(void* data) override;
  void* createData() override;
  void deleteData(void* data) override;
  bool getKey(void* data, eprosima::fastrtps::rtps::InstanceHandle_t* handle,
              bool force_md5) override;
};

}  // namespace ros2_transport
