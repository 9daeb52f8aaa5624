#pragma once

#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>

#include "ros2_transport/topic_qos.hpp"

namespace ros2_transport {

// Endpoint QoS as ROS 2's default middleware sets it: the profile's policies on top of the
// XML defaults, reallocating payload pools, no data sharing, and synchronous publishing.
eprosima::fastdds::dds::DataWriterQos make_writer_qos(eprosima::fastdds::dds::DataWriterQos base,
                                                      const TopicQos& qos);
eprosima::fastdds::dds::DataReaderQos make_reader_qos(eprosima::fastdds::dds::DataReaderQos base,
                                                      const TopicQos& qos);

}  // namespace ros2_transport
