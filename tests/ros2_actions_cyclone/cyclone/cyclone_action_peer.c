/* An Eclipse Cyclone DDS program that plays an action client of the trajectory action named
 * in argv[1], as plain DDS (not as a Cyclone-based ROS node, which would add its own header to
 * service payloads):
 *   - it writes two send-goal requests on "rq/<action>/_action/send_goalRequest": goal A
 *     (id 10..1f, a full trajectory with every field set) and goal B (id a0..af, one joint),
 *     rewriting them until the status topic lists both;
 *   - it reads "rt/<action>/_action/status" (reliable, transient local, depth 1) until an array
 *     lists exactly A as SUCCEEDED and B as ABORTED, both with their acceptance stamps.
 * Exit status: 0 when that array arrived, 1 after 30 s without it, 2 on a setup error, 3 when
 * stopped by SIGTERM/SIGINT. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dds/dds.h"
#include "ros_action_msgs.h"

typedef quillrun_protocol_action_dds__FollowJointTrajectory_SendGoal_Request_ SendGoalRequest;
typedef action_msgs_msg_dds__GoalStatusArray_ GoalStatusArray;

enum { STATUS_SUCCEEDED = 4, STATUS_ABORTED = 6 };

static volatile sig_atomic_t stop_requested = 0;

static void on_signal(int signal_number) {
  (void)signal_number;
  stop_requested = 1;
}

/* Points a sequence at a static array (nothing is freed). */
#define SET_SEQUENCE(sequence, array)                                                       \
  ((sequence)._maximum = (sequence)._length = (uint32_t)(sizeof(array) / sizeof((array)[0])), \
   (sequence)._buffer = (array))

static void goal_id(uint8_t first, uint8_t uuid[16]) {
  for (int i = 0; i < 16; ++i) uuid[i] = (uint8_t)(first + i);
}

/* The test holds the same values; strings of several lengths put the padding before the
 * following uint16 and doubles in different places. */
static char* joint_names[] = {"joint_1", "joint_2", "joint_3", "joint_4", "joint_5", "joint_6"};
static double positions_0[] = {0.1, -0.2, 0.3, -0.4, 0.5, -0.6};
static double velocities_0[] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
static double positions_1[] = {1.0, -1.5, 2.25, 0.0, 3.5, -3.125};
static double velocities_1[] = {0.01, 0.02, 0.03, 0.04, 0.05, 0.06};
static double accelerations_1[] = {-9.5, 9.5};
static double effort_1[] = {42.0};
static trajectory_msgs_msg_dds__JointTrajectoryPoint_ points[2];
static char* multi_dof_names[] = {"virtual_base"};
static geometry_msgs_msg_dds__Transform_ transforms[] = {
    {.translation = {1.0, 2.0, 3.0}, .rotation = {0.0, 0.0, 0.6, 0.8}}};
static geometry_msgs_msg_dds__Twist_ twists[] = {{.linear = {0.5, 0.0, 0.0}, .angular = {0.0, 0.0, -0.25}}};
static trajectory_msgs_msg_dds__MultiDOFJointTrajectoryPoint_ multi_dof_points[1];
static control_msgs_msg_dds__JointTolerance_ path_tolerance[] = {{"joint_1", 0.01, 0.1, 1.0}};
static control_msgs_msg_dds__JointComponentTolerance_ component_path_tolerance[] = {
    {"wrist", 5, 0.02, 0.2, 2.0}, {"el", 1, 0.03, 0.3, 3.0}};
static control_msgs_msg_dds__JointTolerance_ goal_tolerance[] = {{"joint_10", 0.001, 0.0, -1.0}};
static control_msgs_msg_dds__JointComponentTolerance_ component_goal_tolerance[] = {
    {"base", 4, 0.004, 0.04, 0.4}};

static void full_goal(SendGoalRequest* request) {
  memset(request, 0, sizeof *request);
  goal_id(0x10, request->goal_id.uuid);
  quillrun_protocol_action_dds__FollowJointTrajectory_Goal_* goal = &request->goal;

  goal->trajectory.header.stamp.sec = 1700000000;
  goal->trajectory.header.stamp.nanosec = 123456789;
  goal->trajectory.header.frame_id = "base_link";
  SET_SEQUENCE(goal->trajectory.joint_names, joint_names);
  memset(points, 0, sizeof points);
  SET_SEQUENCE(points[0].positions, positions_0);
  SET_SEQUENCE(points[0].velocities, velocities_0);
  points[0].time_from_start.sec = 1;
  points[0].time_from_start.nanosec = 500000000;
  SET_SEQUENCE(points[1].positions, positions_1);
  SET_SEQUENCE(points[1].velocities, velocities_1);
  SET_SEQUENCE(points[1].accelerations, accelerations_1);
  SET_SEQUENCE(points[1].effort, effort_1);
  points[1].time_from_start.sec = 3;
  SET_SEQUENCE(goal->trajectory.points, points);

  goal->multi_dof_trajectory.header.stamp.sec = 7;
  goal->multi_dof_trajectory.header.frame_id = "world";
  SET_SEQUENCE(goal->multi_dof_trajectory.joint_names, multi_dof_names);
  memset(multi_dof_points, 0, sizeof multi_dof_points);
  SET_SEQUENCE(multi_dof_points[0].transforms, transforms);
  SET_SEQUENCE(multi_dof_points[0].velocities, twists);
  multi_dof_points[0].time_from_start.sec = 2;
  multi_dof_points[0].time_from_start.nanosec = 250;
  SET_SEQUENCE(goal->multi_dof_trajectory.points, multi_dof_points);

  SET_SEQUENCE(goal->path_tolerance, path_tolerance);
  SET_SEQUENCE(goal->component_path_tolerance, component_path_tolerance);
  SET_SEQUENCE(goal->goal_tolerance, goal_tolerance);
  SET_SEQUENCE(goal->component_goal_tolerance, component_goal_tolerance);
  goal->goal_time_tolerance.nanosec = 500000000;
}

static char* solo_name[] = {"solo"};
static double solo_position[] = {-1.5};
static trajectory_msgs_msg_dds__JointTrajectoryPoint_ solo_point[1];

static void small_goal(SendGoalRequest* request) {
  memset(request, 0, sizeof *request);
  goal_id(0xa0, request->goal_id.uuid);
  request->goal.trajectory.header.frame_id = "";
  request->goal.multi_dof_trajectory.header.frame_id = "";
  SET_SEQUENCE(request->goal.trajectory.joint_names, solo_name);
  memset(solo_point, 0, sizeof solo_point);
  SET_SEQUENCE(solo_point[0].positions, solo_position);
  solo_point[0].time_from_start.nanosec = 1;
  SET_SEQUENCE(request->goal.trajectory.points, solo_point);
}

static int same_id(const action_msgs_msg_dds__GoalStatus_* status, uint8_t first) {
  uint8_t uuid[16];
  goal_id(first, uuid);
  return memcmp(status->goal_info.goal_id.uuid, uuid, 16) == 0;
}

/* Returns 1 for the array the test drives the server to; prints every array for diagnosis. */
static int check_array(const GoalStatusArray* array, int* goals_listed) {
  fprintf(stderr, "cyclone action peer: status array of %u:", array->status_list._length);
  for (uint32_t i = 0; i < array->status_list._length; ++i) {
    const action_msgs_msg_dds__GoalStatus_* s = &array->status_list._buffer[i];
    fprintf(stderr, " [%02x.. status %d stamp %d.%09u]", s->goal_info.goal_id.uuid[0], s->status,
            s->goal_info.stamp.sec, s->goal_info.stamp.nanosec);
  }
  fprintf(stderr, "\n");
  if (array->status_list._length != 2) return 0;
  /* Listed in order of acceptance, which depends on which request arrived first. */
  const action_msgs_msg_dds__GoalStatus_* a = &array->status_list._buffer[0];
  const action_msgs_msg_dds__GoalStatus_* b = &array->status_list._buffer[1];
  if (same_id(a, 0xa0)) {
    const action_msgs_msg_dds__GoalStatus_* first = a;
    a = b;
    b = first;
  }
  if (!same_id(a, 0x10) || !same_id(b, 0xa0)) return 0;
  *goals_listed = 1;
  return a->status == STATUS_SUCCEEDED && b->status == STATUS_ABORTED && a->goal_info.stamp.sec > 0 &&
         b->goal_info.stamp.sec > 0;
}

static dds_entity_t make_topic(dds_entity_t participant, const dds_topic_descriptor_t* type,
                               const char* name) {
  dds_entity_t topic = dds_create_topic(participant, type, name, NULL, NULL);
  if (topic < 0) {
    fprintf(stderr, "cyclone action peer: topic %s: %s\n", name, dds_strretcode(-topic));
    exit(2);
  }
  return topic;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <action name without leading slash>\n", argv[0]);
    return 2;
  }
  signal(SIGTERM, on_signal);
  signal(SIGINT, on_signal);
  const char* domain_text = getenv("ROS_DOMAIN_ID");
  const dds_domainid_t domain = domain_text ? (dds_domainid_t)atoi(domain_text) : 0;
  dds_entity_t participant = dds_create_participant(domain, NULL, NULL);
  if (participant < 0) {
    fprintf(stderr, "cyclone action peer: participant: %s\n", dds_strretcode(-participant));
    return 2;
  }

  char name[256];
  /* Service requests: reliable, volatile, keep last 10. */
  dds_qos_t* qos = dds_create_qos();
  dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_SECS(1));
  dds_qset_durability(qos, DDS_DURABILITY_VOLATILE);
  dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, 10);
  snprintf(name, sizeof name, "rq/%s/_action/send_goalRequest", argv[1]);
  dds_entity_t goal_writer = dds_create_writer(
      participant,
      make_topic(participant, &quillrun_protocol_action_dds__FollowJointTrajectory_SendGoal_Request__desc, name),
      qos, NULL);
  /* The status topic keeps its last array for late joiners. */
  dds_qset_durability(qos, DDS_DURABILITY_TRANSIENT_LOCAL);
  dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, 1);
  snprintf(name, sizeof name, "rt/%s/_action/status", argv[1]);
  dds_entity_t status_reader = dds_create_reader(
      participant, make_topic(participant, &action_msgs_msg_dds__GoalStatusArray__desc, name), qos, NULL);
  dds_delete_qos(qos);
  if (goal_writer < 0 || status_reader < 0) {
    fprintf(stderr, "cyclone action peer: writer or reader could not be created\n");
    return 2;
  }

  SendGoalRequest goal_a, goal_b;
  full_goal(&goal_a);
  small_goal(&goal_b);
  int goals_listed = 0;
  int result = 1;
  for (int tick = 0; tick < 30000 / 5 && !stop_requested && result != 0; ++tick) {
    dds_publication_matched_status_t matched;
    /* Until the server lists both goals, rewrite them every 100 ms: a request written before the
     * server's reader has matched this writer may be missed. The server refuses repeats. */
    if (!goals_listed && tick % 20 == 0 && dds_get_publication_matched_status(goal_writer, &matched) == 0 &&
        matched.current_count > 0) {
      dds_write(goal_writer, &goal_a);
      dds_write(goal_writer, &goal_b);
    }
    void* samples[1] = {NULL};
    dds_sample_info_t infos[1];
    while (dds_take(status_reader, samples, infos, 1, 1) > 0) {
      if (infos[0].valid_data && check_array(samples[0], &goals_listed)) result = 0;
      dds_return_loan(status_reader, samples, 1);
      samples[0] = NULL;
    }
    if (result != 0) dds_sleepfor(DDS_MSECS(5));
  }
  if (stop_requested && result != 0) result = 3;
  dds_delete(participant);
  return result;
}
