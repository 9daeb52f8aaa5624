/* An Eclipse Cyclone DDS program that speaks to our ROS 2 layer as a ROS 2 node would:
 * it answers each std_msgs/String on "rt/to_cyclone_string" with "cyclone: " + text on
 * "rt/from_cyclone_string", and each Float64MultiArray on "rt/to_cyclone_array" with the
 * values doubled on "rt/from_cyclone_array". Ends on SIGTERM/SIGINT or after 60 s. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dds/dds.h"
#include "ros_std_msgs.h"

/* Written only by on_signal and read by the main loop each tick; volatile sig_atomic_t is the type
   C allows a handler to write. */
static volatile sig_atomic_t stop_requested = 0;

static void on_signal(int signal_number) {
  (void)signal_number;
  stop_requested = 1;
}

/* Reliable, volatile, keep-last 10, the same as rclcpp's QoS(10) that the test node uses on the
   other side, so the endpoints match. */
static dds_qos_t* ros_default_qos(void) {
  dds_qos_t* qos = dds_create_qos();
  dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_SECS(1));
  dds_qset_durability(qos, DDS_DURABILITY_VOLATILE);
  dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, 10);
  return qos;
}

static dds_entity_t make_topic(dds_entity_t participant, const dds_topic_descriptor_t* type,
                               const char* name) {
  /* Any failure ends the program with status 2, which the test's stop then reports instead of 0. */
  dds_entity_t topic = dds_create_topic(participant, type, name, NULL, NULL);
  if (topic < 0) {
    fprintf(stderr, "cyclone peer: topic %s: %s\n", name, dds_strretcode(-topic));
    exit(2);
  }
  return topic;
}

static void answer_strings(dds_entity_t reader, dds_entity_t writer) {
  /* A NULL slot asks dds_take to lend its own sample, which dds_return_loan gives back; the slot
     is reset so the next take lends again. */
  void* samples[1] = {NULL};
  dds_sample_info_t infos[1];
  while (dds_take(reader, samples, infos, 1, 1) > 0) {
    const std_msgs_msg_dds__String_* in = samples[0];
    /* Samples without valid data, such as a writer's dispose or unregister notice, carry no fields
       to answer. */
    if (infos[0].valid_data) {
      char text[512];
      /* Input beyond 502 bytes is cut: the 9-byte prefix plus 502 fill 511, with the NUL at byte
         512. */
      snprintf(text, sizeof text, "cyclone: %s", in->data);
      std_msgs_msg_dds__String_ out = {.data = text};
      dds_write(writer, &out);
    }
    dds_return_loan(reader, samples, 1);
    samples[0] = NULL;
  }
}

static void answer_arrays(dds_entity_t reader, dds_entity_t writer) {
  void* samples[1] = {NULL};
  dds_sample_info_t infos[1];
  while (dds_take(reader, samples, infos, 1, 1) > 0) {
    const std_msgs_msg_dds__Float64MultiArray_* in = samples[0];
    if (infos[0].valid_data) {
      std_msgs_msg_dds__Float64MultiArray_ out;
      /* Zeroing leaves the layout's dimension sequence empty, so only data_offset is echoed. */
      memset(&out, 0, sizeof out);
      double doubled[64];
      /* At most 64 values are doubled; the rest of a longer input is dropped. */
      uint32_t count = in->data._length < 64 ? in->data._length : 64;
      for (uint32_t i = 0; i < count; ++i) doubled[i] = 2.0 * in->data._buffer[i];
      out.data._length = count;
      out.data._maximum = count;
      out.data._buffer = doubled;
      out.layout.data_offset = in->layout.data_offset;
      dds_write(writer, &out);
    }
    dds_return_loan(reader, samples, 1);
    samples[0] = NULL;
  }
}

int main(void) {
  signal(SIGTERM, on_signal);
  signal(SIGINT, on_signal);
  const char* domain_text = getenv("ROS_DOMAIN_ID");
  /* Same domain as the test, whose environment the peer inherits; an unset variable gives domain
     0. */
  const dds_domainid_t domain = domain_text ? (dds_domainid_t)atoi(domain_text) : 0;
  dds_entity_t participant = dds_create_participant(domain, NULL, NULL);
  if (participant < 0) {
    fprintf(stderr, "cyclone peer: participant: %s\n", dds_strretcode(-participant));
    return 2;
  }
  dds_qos_t* qos = ros_default_qos();
  dds_entity_t string_in = dds_create_reader(
      participant, make_topic(participant, &std_msgs_msg_dds__String__desc, "rt/to_cyclone_string"),
      qos, NULL);
  dds_entity_t string_out = dds_create_writer(
      participant, make_topic(participant, &std_msgs_msg_dds__String__desc, "rt/from_cyclone_string"),
      qos, NULL);
  dds_entity_t array_in = dds_create_reader(
      participant,
      make_topic(participant, &std_msgs_msg_dds__Float64MultiArray__desc, "rt/to_cyclone_array"), qos,
      NULL);
  dds_entity_t array_out = dds_create_writer(
      participant,
      make_topic(participant, &std_msgs_msg_dds__Float64MultiArray__desc, "rt/from_cyclone_array"),
      qos, NULL);
  dds_delete_qos(qos);
  /* 12000 ticks of 5 ms sleep bound the run to about 60 s; a signal is noticed at the next tick. */
  for (int tick = 0; tick < 60000 / 5 && !stop_requested; ++tick) {
    answer_strings(string_in, string_out);
    answer_arrays(array_in, array_out);
    dds_sleepfor(DDS_MSECS(5));
  }
  /* Deletes the readers, writers and topics made under it; returning 0 is what the test's
     stop(SIGTERM) expects. */
  dds_delete(participant);
  return 0;
}
