#include "dds_qos.hpp"

namespace ros2_transport {

namespace fdds = eprosima::fastdds::dds;

namespace {

template <typename EntityQos>
void apply_reliability(EntityQos& out, Reliability reliability) {
  if (reliability != Reliability::SystemDefault) {
    out.reliability().kind = reliability == Reliability::Reliable ? fdds::RELIABLE_RELIABILITY_QOS
                                                                  : fdds::BEST_EFFORT_RELIABILITY_QOS;
  }
}

template <typename EntityQos>
void apply_durability(EntityQos& out, Durability durability) {
  if (durability != Durability::SystemDefault) {
    out.durability().kind = durability == Durability::TransientLocal ? fdds::TRANSIENT_LOCAL_DURABILITY_QOS
                                                                     : fdds::VOLATILE_DURABILITY_QOS;
  }
}

template <typename EntityQos>
void apply_history(EntityQos& out, const TopicQos& qos) {
  if (qos.history == History::KeepAll) {
    out.history().kind = fdds::KEEP_ALL_HISTORY_QOS;
  } else if (qos.history == History::KeepLast) {
    out.history().kind = fdds::KEEP_LAST_HISTORY_QOS;
  }
  if (qos.depth > 0) {
    out.history().depth = static_cast<int32_t>(qos.depth);
  }
  if (out.history().depth < 1) {
    out.history().depth = 1;
  }
}

template <typename EntityQos>
void apply_profile(EntityQos& out, const TopicQos& qos) {
  apply_reliability(out, qos.reliability);
  apply_durability(out, qos.durability);
  apply_history(out, qos);
  out.endpoint().history_memory_policy =
      eprosima::fastrtps::rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
  out.data_sharing().off();
}

}  // namespace

fdds::DataWriterQos make_writer_qos(fdds::DataWriterQos base, const TopicQos& qos) {
  apply_profile(base, qos);
  base.publish_mode().kind = fdds::SYNCHRONOUS_PUBLISH_MODE;
  // With no suppression (the middleware's default) the suppression timer of every remote reader
  // expires right after each reliable write, so each write wakes the middleware's event thread,
  // which preempts the writer on a shared CPU and then waits for the writer's lock. At 1 ms the
  // timer is still armed for the next write of a quick exchange, and it has ended well before a
  // repair request comes (readers answer a heartbeat after 5 ms), so no repair waits for the
  // next heartbeat.
  base.reliable_writer_qos().times.nackSupressionDuration = eprosima::fastrtps::Duration_t(0, 1000000);
  return base;
}

fdds::DataReaderQos make_reader_qos(fdds::DataReaderQos base, const TopicQos& qos) {
  apply_profile(base, qos);
  return base;
}

}  // namespace ros2_transport
