/*
 * Converts between this code's 16-byte Guid and SampleIdentity and Fast DDS's GUID_t and
 * SampleIdentity. In both directions the first 12 bytes are the GUID prefix and the last 4 are the
 * entity id.
 */
#pragma once

#include <fastdds/rtps/common/Guid.h>
#include <fastdds/rtps/common/SampleIdentity.h>

#include <cstring>

#include "ros2_transport/sample_identity.hpp"

namespace ros2_transport {

inline Guid to_guid(const eprosima::fastrtps::rtps::GUID_t& dds) {
  Guid guid{};
  std::memcpy(guid.data(), dds.guidPrefix.value, 12);
  std::memcpy(guid.data() + 12, dds.entityId.value, 4);
  return guid;
}

inline eprosima::fastrtps::rtps::GUID_t to_dds_guid(const Guid& guid) {
  eprosima::fastrtps::rtps::GUID_t dds;
  std::memcpy(dds.guidPrefix.value, guid.data(), 12);
  std::memcpy(dds.entityId.value, guid.data() + 12, 4);
  return dds;
}

inline SampleIdentity to_identity(const eprosima::fastrtps::rtps::SampleIdentity& dds) {
  SampleIdentity identity;
  identity.writer = to_guid(dds.writer_guid());
  identity.sequence = dds.sequence_number().to64long();
  return identity;
}

inline eprosima::fastrtps::rtps::SampleIdentity to_dds_identity(const SampleIdentity& identity) {
  eprosima::fastrtps::rtps::SampleIdentity dds;
  dds.writer_guid(to_dds_guid(identity.writer));
  // The 64-bit sequence is split into a signed high half and an unsigned low half. For example,
  // 0x0000000100000002 becomes high 1 and low 2, the inverse of to64long.
  dds.sequence_number(eprosima::fastrtps::rtps::SequenceNumber_t(
      static_cast<int32_t>(identity.sequence >> 32), static_cast<uint32_t>(identity.sequence)));
  return dds;
}

}  // namespace ros2_transport
