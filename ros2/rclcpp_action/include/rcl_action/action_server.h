#pragma once

#include <stdint.h>

#include "rmw/qos_profiles.h"

typedef struct rcl_duration_s {
  int64_t nanoseconds;
} rcl_duration_t;

// How an action server's endpoints are set up and how long results of ended goals are kept.
typedef struct rcl_action_server_options_s {
  rmw_qos_profile_t goal_service_qos;
  rmw_qos_profile_t cancel_service_qos;
  rmw_qos_profile_t result_service_qos;
  rmw_qos_profile_t feedback_topic_qos;
  rmw_qos_profile_t status_topic_qos;
  rcl_duration_t result_timeout;
} rcl_action_server_options_t;

static const rmw_qos_profile_t rcl_action_qos_profile_status_default = {
    RMW_QOS_POLICY_HISTORY_KEEP_LAST, 1, RMW_QOS_POLICY_RELIABILITY_RELIABLE,
    RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL};

// Services default QoS, default topic QoS for feedback, the status profile, results kept 15 min.
static inline rcl_action_server_options_t rcl_action_server_get_default_options(void) {
  rcl_action_server_options_t options;
  options.goal_service_qos = rmw_qos_profile_services_default;
  options.cancel_service_qos = rmw_qos_profile_services_default;
  options.result_service_qos = rmw_qos_profile_services_default;
  options.feedback_topic_qos = rmw_qos_profile_default;
  options.status_topic_qos = rcl_action_qos_profile_status_default;
  options.result_timeout.nanoseconds = 15LL * 60 * 1000 * 1000 * 1000;
  return options;
}
