/*
 * Lets Fast DDS carry bytes that are already CDR-encoded. serialize copies a SerializedSample's
 * bytes into the payload and deserialize copies them back out. The type reports itself as unkeyed
 * and without type objects.
 */
#include "serialized_topic_type.hpp"

#include <fastdds/rtps/common/SerializedPayload.h>

#include <cstring>

namespace ros2_transport {

namespace {
// Initial payload allocation; larger samples make Fast DDS reallocate.
constexpr uint32_t kInitialPayloadSize = 512;
}  // namespace

SerializedTopicType::SerializedTopicType(const std::string& dds_type_name) {
  setName(dds_type_name.c_str());
  m_typeSize = kInitialPayloadSize;
  m_isGetKeyDefined = false;
  auto_fill_type_object(false);
  auto_fill_type_information(false);
}

bool SerializedTopicType::serialize(void* data,
                                    eprosima::fastrtps::rtps::SerializedPayload_t* payload) {
  const auto& sample = *static_cast<const SerializedSample*>(data);
  // A sample longer than the payload's max_size is refused, not truncated.
  if (sample.bytes.size() > payload->max_size) {
    return false;
  }
  std::memcpy(payload->data, sample.bytes.data(), sample.bytes.size());
  payload->length = static_cast<uint32_t>(sample.bytes.size());
  // The encapsulation field comes from the sample's second byte: a zero there sets 0, while any
  // other value, or a sample under two bytes, sets 1.
  payload->encapsulation = sample.bytes.size() > 1 && sample.bytes[1] == 0 ? 0 : 1;
  return true;
}

bool SerializedTopicType::deserialize(eprosima::fastrtps::rtps::SerializedPayload_t* payload,
                                      void* data) {
  auto& sample = *static_cast<SerializedSample*>(data);
  sample.bytes.assign(payload->data, payload->data + payload->length);
  return true;
}

std::function<uint32_t()> SerializedTopicType::getSerializedSizeProvider(void* data) {
  const auto* sample = static_cast<const SerializedSample*>(data);
  // The lambda holds a pointer to the sample, so it is only valid while that sample lives.
  return [sample]() { return static_cast<uint32_t>(sample->bytes.size()); };
}

void* SerializedTopicType::createData() { return new SerializedSample(); }

void SerializedTopicType::deleteData(void* data) { delete static_cast<SerializedSample*>(data); }

bool SerializedTopicType::getKey(void*, eprosima::fastrtps::rtps::InstanceHandle_t*, bool) {
  return false;
}

}  // namespace ros2_transport
