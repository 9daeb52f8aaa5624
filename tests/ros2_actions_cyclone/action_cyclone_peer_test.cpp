/*
 * Checks that an action server built here decodes send-goal requests written by a separate Cyclone
 * DDS process, and that this process decodes the status arrays the server publishes. SetUp creates
 * the server, whose goal callback counts each request and stores a copy by id, and whose accepted
 * callback stores the handle; both take mutex_. The node then spins on a background
 * SpinningThread. The test waits for both handles, compares the decoded goals with the values the
 * peer writes, then ends A as succeeded and B as aborted. The peer must see that status array to
 * exit with 0.
 */
#include <gtest/gtest.h>

#include <quillrun_protocol/action/follow_joint_trajectory.hpp>
#include <rclcpp/rclcpp.hpp>
#include <rclcpp_action/rclcpp_action.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "child_process.hpp"
#include "ros2_test_env.hpp"
#include "spinning_thread.h"

namespace {

using namespace std::chrono_literals;
using Action = quillrun_protocol::action::FollowJointTrajectory;
using GoalHandle = rclcpp_action::ServerGoalHandle<Action>;

// Fills the id with consecutive bytes starting at first: goal_id(0x10) gives 0x10, 0x11, ... 0x1f,
// and goal_id(0xa0) gives 0xa0 ... 0xaf. These are the ids the peer writes for goals A and B.
rclcpp_action::GoalUUID goal_id(uint8_t first) {
  rclcpp_action::GoalUUID uuid;
  for (size_t i = 0; i < uuid.size(); ++i) uuid[i] = static_cast<uint8_t>(first + i);
  return uuid;
}

builtin_interfaces::msg::Duration duration(int32_t sec, uint32_t nanosec) {
  builtin_interfaces::msg::Duration d;
  d.sec = sec;
  d.nanosec = nanosec;
  return d;
}

control_msgs::msg::JointTolerance tolerance(const std::string& name, double p, double v, double a) {
  control_msgs::msg::JointTolerance t;
  t.name = name;
  t.position = p;
  t.velocity = v;
  t.acceleration = a;
  return t;
}

// Copies `which` into the component field unchanged; values such as 5 and 1 are passed through as
// given.
control_msgs::msg::JointComponentTolerance component(const std::string& name, uint16_t which, double p,
                                                     double v, double a) {
  control_msgs::msg::JointComponentTolerance t;
  t.joint_name = name;
  t.component = which;
  t.position = p;
  t.velocity = v;
  t.acceleration = a;
  return t;
}

// The goal the Cyclone peer writes as goal A, field for field.
Action::Goal full_goal() {
  Action::Goal goal;
  goal.trajectory.header.stamp.sec = 1700000000;
  goal.trajectory.header.stamp.nanosec = 123456789;
  goal.trajectory.header.frame_id = "base_link";
  goal.trajectory.joint_names = {"joint_1", "joint_2", "joint_3", "joint_4", "joint_5", "joint_6"};
  goal.trajectory.points.resize(2);
  goal.trajectory.points[0].positions = {0.1, -0.2, 0.3, -0.4, 0.5, -0.6};
  goal.trajectory.points[0].velocities = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  goal.trajectory.points[0].time_from_start = duration(1, 500000000);
  goal.trajectory.points[1].positions = {1.0, -1.5, 2.25, 0.0, 3.5, -3.125};
  goal.trajectory.points[1].velocities = {0.01, 0.02, 0.03, 0.04, 0.05, 0.06};
  // These sequences have two entries and one entry rather than six, so each sequence length must
  // be decoded on its own for the equality check below to hold.
  goal.trajectory.points[1].accelerations = {-9.5, 9.5};
  goal.trajectory.points[1].effort = {42.0};
  goal.trajectory.points[1].time_from_start = duration(3, 0);

  goal.multi_dof_trajectory.header.stamp.sec = 7;
  goal.multi_dof_trajectory.header.frame_id = "world";
  goal.multi_dof_trajectory.joint_names = {"virtual_base"};
  goal.multi_dof_trajectory.points.resize(1);
  auto& point = goal.multi_dof_trajectory.points[0];
  point.transforms.resize(1);
  point.transforms[0].translation.x = 1.0;
  point.transforms[0].translation.y = 2.0;
  point.transforms[0].translation.z = 3.0;
  point.transforms[0].rotation.x = 0.0;
  point.transforms[0].rotation.y = 0.0;
  point.transforms[0].rotation.z = 0.6;
  point.transforms[0].rotation.w = 0.8;
  point.velocities.resize(1);
  point.velocities[0].linear.x = 0.5;
  point.velocities[0].angular.z = -0.25;
  point.time_from_start = duration(2, 250);

  goal.path_tolerance = {tolerance("joint_1", 0.01, 0.1, 1.0)};
  goal.component_path_tolerance = {component("wrist", 5, 0.02, 0.2, 2.0),
                                    component("el", 1, 0.03, 0.3, 3.0)};
  // The negative acceleration must round-trip exactly; the test compares whole goals, not just
  // signs.
  goal.goal_tolerance = {tolerance("joint_10", 0.001, 0.0, -1.0)};
  goal.component_goal_tolerance = {component("base", 4, 0.004, 0.04, 0.4)};
  goal.goal_time_tolerance = duration(0, 500000000);
  return goal;
}

// Goal B: one joint, one point, everything else empty.
Action::Goal small_goal() {
  Action::Goal goal;
  goal.trajectory.joint_names = {"solo"};
  goal.trajectory.points.resize(1);
  goal.trajectory.points[0].positions = {-1.5};
  goal.trajectory.points[0].time_from_start = duration(0, 1);
  return goal;
}

// A different DDS implementation, given only the ROS type names and field lists, acts as an
// action client: our server decodes the send-goal requests it encodes, and it decodes the status
// arrays our server publishes (reliable, transient local).
class CycloneActionPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* argv[] = {"action_cyclone_peer_test"};
    // SignalHandlerOptions::None keeps rclcpp from installing signal handlers in the test process.
    rclcpp::init(1, argv, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
    node_ = std::make_shared<rclcpp::Node>("cyclone_action_partner");
    server_ = rclcpp_action::create_server<Action>(
        node_, "cyclone_follow",
        [this](const rclcpp_action::GoalUUID& uuid, std::shared_ptr<const Action::Goal> goal) {
          std::lock_guard<std::mutex> lock(mutex_);
          ++goals_asked_;
          // A later request with the same uuid would overwrite this entry; goals_asked_ shows
          // whether such a call ever happened.
          goals_[uuid] = *goal;
          return rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
        },
        [](std::shared_ptr<GoalHandle>) { return rclcpp_action::CancelResponse::REJECT; },
        [this](std::shared_ptr<GoalHandle> handle) {
          std::lock_guard<std::mutex> lock(mutex_);
          handles_[handle->get_goal_id()] = handle;
        });
    executor_.add_node(node_);
    // The spinner starts only after the node is in the executor, so the server answers from its
    // first discovered request.
    spinner_.emplace(executor_);
  }
  // Spinning stops first so no callback touches handles_ or the server while they are released.
  // Handles are dropped before the server, and the node is dropped last before shutdown.
  void TearDown() override {
    spinner_.reset();
    executor_.remove_node(node_);
    handles_.clear();
    server_.reset();
    node_.reset();
    rclcpp::shutdown();
  }

  std::shared_ptr<rclcpp::Node> node_;
  rclcpp_action::Server<Action>::SharedPtr server_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::optional<SpinningThread> spinner_;
  std::mutex mutex_;
  int goals_asked_ = 0;
  std::map<rclcpp_action::GoalUUID, Action::Goal> goals_;
  std::map<rclcpp_action::GoalUUID, std::shared_ptr<GoalHandle>> handles_;
};

TEST_F(CycloneActionPeer, SendGoalRequestsInAndStatusArraysOut) {
  ros2_test::ChildProcess peer({CYCLONE_ACTION_PEER_PATH, "cyclone_follow"});
  ASSERT_TRUE(peer.started());
  const auto a = goal_id(0x10);
  const auto b = goal_id(0xa0);
  // The 30 s bound leaves room for the peer's rewrite loop, which resends both goals every 100 ms
  // until they are listed.
  ASSERT_TRUE(ros2_test::wait_until([&] {
    std::lock_guard<std::mutex> lock(mutex_);
    return handles_.count(a) == 1 && handles_.count(b) == 1;
  }, 30s)) << "the server did not accept both goals the peer sent";

  std::shared_ptr<GoalHandle> handle_a, handle_b;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The peer repeats its requests until the status lists them; repeats are refused as
    // duplicates before handle_goal.
    EXPECT_EQ(goals_asked_, 2);
    const Action::Goal& got = goals_[a];
    const Action::Goal expected = full_goal();
    EXPECT_EQ(got.trajectory.joint_names, expected.trajectory.joint_names);
    EXPECT_EQ(got.trajectory.points.size(), 2u);
    EXPECT_EQ(got.component_path_tolerance.size(), 2u);
    // The narrower checks above give a readable failure before this full-message equality, which
    // covers every field.
    EXPECT_TRUE(got == expected) << "goal A differs from what the peer wrote";
    EXPECT_TRUE(goals_[b] == small_goal()) << "goal B differs from what the peer wrote";
    handle_a = handles_[a];
    handle_b = handles_[b];
  }

  // A is succeeded with a default-constructed result; the same object then gets
  // PATH_TOLERANCE_VIOLATED before B is aborted with it.
  auto result = std::make_shared<Action::Result>();
  handle_a->succeed(result);
  result->error_code = Action::Result::PATH_TOLERANCE_VIOLATED;
  handle_b->abort(result);
  // The peer ends by itself once a status array shows A succeeded and B aborted.
  EXPECT_EQ(peer.wait_for_exit(30s), 0);
}

}  // namespace
