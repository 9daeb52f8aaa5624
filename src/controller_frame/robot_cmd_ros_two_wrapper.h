#pragma once

#include <Eigen/Dense>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <geometry_msgs/msg/twist.hpp>
#include <quillrun_protocol/action/follow_joint_trajectory.hpp>
#include <quillrun_protocol/msg/robot_info_level_zero.hpp>
#include <quillrun_arm_perception_srvs/srv/arm_perception_common.hpp>
#include <quillrun_protocol/srv/armdh_paras.hpp>
#include <quillrun_protocol/srv/ctrl_tool.hpp>
#include <quillrun_protocol/srv/one_objective_joint.hpp>
#include <rclcpp/rclcpp.hpp>

// The node's services and its action server are part of it: a ROS 2 layer without them fails
// the build rather than yield a node that lacks entities.
#include <rclcpp/service.hpp>
#include <rclcpp_action/rclcpp_action.hpp>
#include <sensor_msgs/msg/joint_state.hpp>
#include <std_msgs/msg/bool.hpp>
#include <std_msgs/msg/float64_multi_array.hpp>
#include <std_msgs/msg/int32.hpp>
#include <std_msgs/msg/int32_multi_array.hpp>
#include <std_msgs/msg/string.hpp>

#include "abstract_cmd_interface.h"

class AllAxisesJointPlanCmd;
class Interpolator;
class Robot;
struct CubicSplinePara;

// The command node "robot_cmd_processor": turns requests on its topics, services and action into
// commands for the control loop or direct calls on the robot, after checking them against the
// robot's state (emergency stop, robot status, work mode, pending commands).
//
// Handlers run on executor threads. The node's default callback group is mutually exclusive, so
// a handler that waits (blocking move, recover, work-mode change, joint enable) holds back every
// other default-group handler; stop requests, the level-zero robot info and simulator joint
// states have a group of their own and are served meanwhile.
class RobotCmdRosTwoWrapper : public rclcpp::Node {
 public:
  // Waits of the handlers go through this; tests replace it to step the control loop instead.
  using SleepFunction = std::function<void(std::chrono::microseconds)>;
  using ProgressCallback = std::function<void(double)>;
  // Looks at a request again once it has waited; true (refusal logged and answered) when it
  // must not run after all.
  using AdmissionCheck = std::function<bool()>;
  // Latches a blocking command's failure; run before the loop is released from the command, so
  // the loop sees the failure in the cycle that ended it.
  using FailureLatch = std::function<void()>;

  // computeTrajCmd results.
  static constexpr int kMoveOk = 0;
  static constexpr int kMovePlanFailed = -1;
  static constexpr int kMoveExecutionFailed = -2;
  static constexpr int kMoveQueueFull = -3;
  static constexpr int kMoveRefused = -4;
  // dealBlockCmd: the request was refused after its wait (refusal logged and answered), its
  // command could not be made, or a stop that arrived after the request came while it waited
  // (logged, not answered); nothing was queued.
  static constexpr int kBlockCmdRefused = -2;
  static constexpr int kBlockCmdNotBuilt = -3;
  static constexpr int kBlockCmdStoppedWhileWaiting = -4;

  // interpolator must outlive every handler call; the node never deletes it. robot is the
  // robot the interpolator drives.
  RobotCmdRosTwoWrapper(Interpolator* interpolator, std::shared_ptr<Robot> robot,
                        SleepFunction sleep = {});
  ~RobotCmdRosTwoWrapper() override;

  RobotCmdRosTwoWrapper(const RobotCmdRosTwoWrapper&) = delete;
  RobotCmdRosTwoWrapper& operator=(const RobotCmdRosTwoWrapper&) = delete;

  rclcpp::CallbackGroup::SharedPtr ownCallbackGroup() const { return callback_group_; }

  // ---- Work mode, stop, recovery, emergency stop ----
  void stopCallback(const std_msgs::msg::String& msg) const;
  void recoverCallback(const std_msgs::msg::Bool& msg) const;
  void onRobotInfoUpdateCallback(const quillrun_protocol::msg::RobotInfoLevelZero& msg) const;
  void setRobotWorkModeCallback(const std_msgs::msg::Int32& msg) const;

  // ---- Motor power and homing ----
  void serveOnCallback(const std_msgs::msg::Bool& msg) const;
  void setHomeCallback(const std_msgs::msg::String& msg) const;
  void jointEnableCallback(const std_msgs::msg::Int32MultiArray& msg) const;
  void jointSethomeCallback(const std_msgs::msg::Int32MultiArray& msg) const;
  void jointDirectCallback(const std_msgs::msg::Float64MultiArray& msg) const;

  // ---- Joint moves ----
  void movjCallback(const std_msgs::msg::Float64MultiArray& msg) const;
  void OneObjectiveJointCmdSrvCallback(
      const std::shared_ptr<quillrun_protocol::srv::OneObjectiveJoint::Request> request,
      std::shared_ptr<quillrun_protocol::srv::OneObjectiveJoint::Response> response) const;

  // ---- Spline moves and edge cleaning ----
  void movsCallback(std::shared_ptr<const std_msgs::msg::Float64MultiArray> msg) const;
  // Each point is a pose (x, y, z, qx, qy, qz, qw) and a time; the joints come from the inverse
  // kinematics, nearest the previous point's joints.
  void movStcpCallback(std::shared_ptr<const std_msgs::msg::Float64MultiArray> msg) const;
  void edgeCleanCallback(std::shared_ptr<const std_msgs::msg::Float64MultiArray> msg) const;

  // ---- Pose and velocity moves ----
  void movjToPoseCallback(const std_msgs::msg::Float64MultiArray& msg) const;
  void movLtcpCallback(const std_msgs::msg::Float64MultiArray& msg) const;
  void movjVelCallback(const std_msgs::msg::Float64MultiArray& msg) const;
  // Members no entity is bound to.
  void movjcontinueCallback() const;
  void movCtcpCallback(const std_msgs::msg::Float64MultiArray& msg) const;
  void movtcpToPoseCallback(const std_msgs::msg::Float64MultiArray& msg) const;

  // ---- Tele-operation ----
  void TeleopSpaceExchangeCallback(const std_msgs::msg::Bool& msg) const;
  void movTeleopCallback(const geometry_msgs::msg::Twist& msg) const;
  // Members no entity is bound to.
  void movjToJointTeleopCallback(const std_msgs::msg::Float64MultiArray& msg) const;
  void movjToPoseTeleopCallback(const geometry_msgs::msg::Twist& msg) const;

  // ---- Feature switches and simulator link ----
  void collisionCallback(const std_msgs::msg::Bool& msg) const;
  void dragTeachingCallback(const std_msgs::msg::Bool& msg) const;
  void FPHybridCallback(const std_msgs::msg::Bool& msg) const;
  void GraspFlexCallback(const std_msgs::msg::Bool& msg) const;
  void IsaacsimCallback(const std_msgs::msg::Bool& msg) const;
  // Passes on only a command the collision detector can read (mode in data[0]).
  void setCollisionSensitivityCallback(const std_msgs::msg::Float64MultiArray& msg) const;
  // In simulator mode: each of "joint1".."jointN" exactly once, arrays as long as the names.
  void IsaacsimRobotStateCallback(const sensor_msgs::msg::JointState& msg) const;
  // No entity is bound to it.
  void TcpWrenchCallback(const std_msgs::msg::Float64MultiArray& msg) const;

  // ---- Tool devices ----
  void ctrlIOCallback(const std_msgs::msg::Int32MultiArray& msg) const;
  // Answers once the command has ended (no time limit of its own; the loop's applies).
  void CtrlIOCmdCallback(const std::shared_ptr<quillrun_protocol::srv::CtrlTool::Request> request,
                         std::shared_ptr<quillrun_protocol::srv::CtrlTool::Response> response);

  // ---- Parameter and speed services ----
  void getDHParaCallback(const std::shared_ptr<quillrun_protocol::srv::ArmdhParas::Request> request,
                         std::shared_ptr<quillrun_protocol::srv::ArmdhParas::Response> response);
  // YAML in, YAML out; the speed is validated and not used.
  void SetDefaultSpeedCallBack(
      const std::shared_ptr<quillrun_arm_perception_srvs::srv::ArmPerceptionCommon::Request>
          request,
      std::shared_ptr<quillrun_arm_perception_srvs::srv::ArmPerceptionCommon::Response> response);

  // ---- Trajectory action "follow_joint_trajectory" ----
  using FollowJointTrajectory = quillrun_protocol::action::FollowJointTrajectory;
  // Told the index of the trajectory point reached.
  using TrajectoryFeedback = std::function<void(int)>;
  // Ends the goal as succeeded or aborted with the result; false when it was not ended now
  // (ROS 2 no longer runs, or it was ended before: a goal is ended once).
  using TrajectoryGoalEnd =
      std::function<bool(bool succeeded, const FollowJointTrajectory::Result& result)>;
  using TrajectoryGoalHandle = rclcpp_action::ServerGoalHandle<FollowJointTrajectory>;
  rclcpp_action::GoalResponse handle_goal(const rclcpp_action::GoalUUID& uuid,
                                          std::shared_ptr<const FollowJointTrajectory::Goal> goal);
  rclcpp_action::CancelResponse handle_cancel(std::shared_ptr<TrajectoryGoalHandle> goal_handle);
  void handle_accepted(std::shared_ptr<TrajectoryGoalHandle> goal_handle);
  void execute(std::shared_ptr<TrajectoryGoalHandle> goal_handle);
  // The whole goal on the calling thread: checks, one cubic per axis through the points, the
  // motion to its end, and the goal ended through end_goal.
  void executeTrajectoryGoal(const FollowJointTrajectory::Goal& goal,
                             const TrajectoryFeedback& feedback,
                             const TrajectoryGoalEnd& end_goal) const;
  // The motion part of executeTrajectoryGoal, for splines (one per axis) that passed the checks:
  // begun where the arm will start, refused when too fast, run once the queue is free.
  void runTrajectoryMotion(std::vector<CubicSplinePara> axis_splines,
                           const std::vector<double>& point_times,
                           const TrajectoryFeedback& feedback,
                           const TrajectoryGoalEnd& end_goal) const;

  // ---- Shared by the move handlers ----
  // Makes the command once the request knows where the arm will be when it runs (start); null,
  // with the reason logged, when it cannot be made.
  using CmdBuilder = std::function<AbstractCmdInterface*(const std::vector<double>& start)>;
  // A motion request on its one way to the loop.
  struct MotionRequest {
    CmdBuilder build;
    bool block = false;
    // The stops as noted before the request's checks: the loop refuses the command when a stop
    // came after them or arrived after the request.
    StopMark stops_at_check;
    // Looks at the request again after a wait; true (refusal logged and answered) when it must
    // not run after all.
    AdmissionCheck refuse_after_wait;
    int timeout_ms = 0;  // blocking only; 0 or less: no limit
    ProgressCallback progress;
    FailureLatch latch_failure;  // blocking only
  };
  // The loop's stop count and the request's arrival, to note before a motion request's checks.
  StopMark noteStops() const;
  // Every motion request goes through here. Where the start is not known yet it waits first (a
  // blocking request until the queue is empty; any request while a motor command is queued, as
  // homing or enabling moves the reference) and then looks at the request again. It builds the
  // command from the start (getCurMotionCmdStartJointAngle), stamps it with the stop count and
  // queues it; a blocking one is followed to its end. kMoveOk, kMovePlanFailed (not built),
  // kMoveExecutionFailed (a blocking move ended failed), kMoveQueueFull or kMoveRefused.
  int submitMotion(const MotionRequest& request) const;
  // Waits until the queue is empty, looks at the request again (refuse_after_wait), builds the
  // command from the start joints, pushes it and polls it every 50 ms until it ends;
  // timeout_ms <= 0 means no limit. 0 on success, -1 when it failed, kBlockCmdRefused when the
  // look refused it, kBlockCmdNotBuilt when the builder gave nothing,
  // kBlockCmdStoppedWhileWaiting when a stop that arrived after the request came during the wait.
  int dealBlockCmd(const CmdBuilder& build, int timeout_ms, const ProgressCallback& progress,
                   const AdmissionCheck& refuse_after_wait = AdmissionCheck(),
                   const FailureLatch& latch_failure = FailureLatch()) const;
  // One trapezoid per axis from start to target, all re-timed to the slowest, planned; null
  // (logged) when planning failed.
  AllAxisesJointPlanCmd* planJointMove(const std::vector<double>& start_joints,
                                       const std::vector<double>& target_joints,
                                       double velocity_scale, double acceleration_scale) const;
  // A joint move to target_joints from where the arm will be when it runs, queued or run to its
  // end (block). stops: noted before the request's checks. Results as submitMotion.
  int computeTrajCmd(const std::vector<double>& target_joints, bool block, double velocity_scale,
                     double acceleration_scale, const StopMark& stops,
                     const AdmissionCheck& refuse_after_wait = AdmissionCheck()) const;
  // When the failure of a request whose checks noted stops arrived: with the stop or emergency
  // stop requested after those checks (never before the request), else now. A recover sent right after that stop clears the
  // failure, although it is handled only once the failed request's handler has returned.
  std::int64_t failureArrival(const StopMark& stops) const;
  // Latches a blocking command's failure `line` ("block cmd FAILED!\n", "ctrl_io cmd FAILED!\n"),
  // dated by failureArrival.
  void latchCmdFailed(const StopMark& stops, const char* line) const;
  // Where a new motion starts: the goals of the newest queued joint-plan command, or the joint
  // values last written to the motors when none is queued.
  std::vector<double> getCurMotionCmdStartJointAngle() const;
  // Start position and velocity per axis for a new motion: one control period ahead of the
  // reference while a single motion runs, else at rest where getCurMotionCmdStartJointAngle
  // says. 0, or -1 with both outputs untouched while a motion waits behind the running command.
  int getNewMotionCmdStartJointState(std::vector<double>& start_pos,
                                     std::vector<double>& start_vel) const;
  // Its second half, given how many commands the queue held and the type of the newest when it
  // was read. The queue and the reference record are two reads; public so that tests can let
  // the loop run between them.
  int newMotionStartStateFor(std::size_t queued, int last_type, std::vector<double>& start_pos,
                             std::vector<double>& start_vel) const;

 private:
  void createEntities();
  void sleepFor(std::chrono::microseconds duration) const;
  // Waits (bounded) until the control loop has taken every braking event handed over so far.
  void awaitBrakingEventsTaken() const;

  // Admission checks: each logs its refusal and returns true when the request must be refused.
  bool refuseInEmergencyStop() const;
  bool refuseAtErrorStatus(const char* text) const;
  bool refuseAtFatalStatus() const;
  bool refuseOutsideWorkMode(int mode, const char* text) const;
  bool refuseWhileQueueBusy(const char* text) const;
  // The checks of the joint moves: emergency stop, status (with the handler's text), NORMALMODE.
  bool refuseJointMove(const char* status_text) const;
  // The trajectory action's checks before its motion (emergency stop, status, work mode); a
  // refusal aborts the goal through end_goal with its code.
  bool refuseTrajectoryGoal(const TrajectoryGoalEnd& end_goal) const;

  // Scale checks of the joint moves: records the out-of-range text and returns 0.5 in that case.
  double checkedVelocityScale(double scale) const;
  double checkedAccelerationScale(double scale) const;

  // Motors of joints 1..5 picked by the selectors (exactly 1 selects); joints the arm lacks are
  // never picked.
  std::vector<int> selectedJoints(const std::vector<int>& selectors) const;
  bool jointsReportEnable(const std::vector<int>& joints, bool enable) const;

  // Spline moves: one cubic per axis through the given joint rows, begun at start, planned and
  // checked for speed; null (logged) when planning failed, the spline would not start where the
  // arm starts, or it is too fast.
  AllAxisesJointPlanCmd* buildCubicSpline(const std::vector<std::vector<double>>& joints_per_point,
                                          const std::vector<double>& times,
                                          const std::vector<double>& start) const;
  // One cubic planner per axis through its knots, planned; null (logged) when planning failed.
  AllAxisesJointPlanCmd* planCubicSplines(const std::vector<CubicSplinePara>& axis_splines) const;
  // False (logged with the distance) when an axis's first knot lies farther than its
  // joint_pos_error_threshold from start. Otherwise the splines begin at start at t = 0: start
  // takes the first knot's place when that knot is due within the first period, or comes before
  // it as a knot of its own.
  bool beginSplinesAt(const std::vector<double>& start,
                      std::vector<CubicSplinePara>* axis_splines) const;
  // True (logged with axis, speed and time) when the plan, stepped as the loop steps it, moves
  // an axis faster than its max_joint_vel.
  bool refuseTooFastPlan(AllAxisesJointPlanCmd* cmd) const;
  // The admission checks of the spline moves and of edge cleaning.
  bool refuseSplineMove() const;
  bool refuseEdgeClean() const;
  // The pose points of a movj_s_pose message as joints, each nearest the point before (the first
  // nearest start); false (logged) when a pose has no solution within the joint limits.
  bool solvePosePoints(const std_msgs::msg::Float64MultiArray& msg, int n,
                       const std::vector<double>& start, std::vector<std::vector<double>>* points,
                       std::vector<double>* times) const;
  // The edge-clean segment from start to target, planned; *moves tells whether any axis moves
  // more than 0.01. Null (logged) when too fast or not planned.
  AllAxisesJointPlanCmd* buildEdgeCleanSegment(const std::vector<double>& start,
                                               const std::vector<double>& target,
                                               bool* moves) const;
  // True (logged) when the edge-clean segment from start to target would peak above an axis's
  // max_joint_vel; the loop would abort it.
  bool refuseEdgeCleanTooFast(const std::vector<double>& start,
                              const std::vector<double>& target) const;
  // Tele-operation steps of movTeleopCallback; stops: noted before its checks.
  void teleopJointStep(const geometry_msgs::msg::Twist& msg, const StopMark& stops) const;
  void teleopCartesianStep(const geometry_msgs::msg::Twist& msg, const StopMark& stops) const;
  // Entering joystick mode: the next Cartesian step starts from the measured pose, not from a
  // target left from an earlier visit.
  void noteWorkModeSet(int mode) const;
  // Feature switches: emergency-stop check, first line with the value, setter, second line.
  void applySwitch(const std_msgs::msg::Bool& msg, const char* first_line,
                   void (Interpolator::*setter)(bool), const char* second_line) const;

  // Entities, one per ROS 2 endpoint, kept for the node's whole life.
  rclcpp_action::Server<FollowJointTrajectory>::SharedPtr trajectory_action_server_;
  rclcpp::Subscription<std_msgs::msg::String>::SharedPtr stop_sub_;
  rclcpp::Subscription<std_msgs::msg::Bool>::SharedPtr serve_on_sub_;
  rclcpp::Subscription<std_msgs::msg::Bool>::SharedPtr recover_sub_;
  rclcpp::Subscription<std_msgs::msg::String>::SharedPtr set_home_sub_;
  rclcpp::Subscription<std_msgs::msg::Int32MultiArray>::SharedPtr joint_enable_sub_;
  rclcpp::Subscription<std_msgs::msg::Int32MultiArray>::SharedPtr joint_sethome_sub_;
  rclcpp::Subscription<std_msgs::msg::Int32>::SharedPtr set_work_mode_sub_;
  rclcpp::Subscription<std_msgs::msg::Float64MultiArray>::SharedPtr joint_direct_sub_;
  rclcpp::Subscription<std_msgs::msg::Float64MultiArray>::SharedPtr movj_sub_;
  rclcpp::Subscription<std_msgs::msg::Float64MultiArray>::SharedPtr movj_to_pose_sub_;
  rclcpp::Subscription<std_msgs::msg::Float64MultiArray>::SharedPtr movj_s_sub_;
  rclcpp::Subscription<std_msgs::msg::Float64MultiArray>::SharedPtr movj_s_pose_sub_;
  rclcpp::Subscription<std_msgs::msg::Float64MultiArray>::SharedPtr movl_sub_;
  rclcpp::Subscription<std_msgs::msg::Float64MultiArray>::SharedPtr movj_vel_sub_;
  rclcpp::Subscription<std_msgs::msg::Int32MultiArray>::SharedPtr ctrl_io_sub_;
  rclcpp::Subscription<std_msgs::msg::Bool>::SharedPtr collision_enable_sub_;
  rclcpp::Subscription<std_msgs::msg::Bool>::SharedPtr drag_teaching_enable_sub_;
  rclcpp::Subscription<std_msgs::msg::Float64MultiArray>::SharedPtr collision_sensitivity_sub_;
  rclcpp::Subscription<std_msgs::msg::Bool>::SharedPtr fp_hybrid_enable_sub_;
  rclcpp::Subscription<std_msgs::msg::Bool>::SharedPtr grasp_flex_enable_sub_;
  rclcpp::Subscription<std_msgs::msg::Bool>::SharedPtr isaacsim_enable_sub_;
  rclcpp::Subscription<sensor_msgs::msg::JointState>::SharedPtr isaac_joint_states_sub_;
  rclcpp::Subscription<std_msgs::msg::Bool>::SharedPtr teleop_space_exchange_sub_;
  rclcpp::Subscription<geometry_msgs::msg::Twist>::SharedPtr teleop_mov_sub_;
  rclcpp::Subscription<quillrun_protocol::msg::RobotInfoLevelZero>::SharedPtr robot_info_sub_;
  rclcpp::Subscription<std_msgs::msg::Float64MultiArray>::SharedPtr edge_clean_sub_;
  rclcpp::Service<quillrun_protocol::srv::CtrlTool>::SharedPtr ctrl_tool_service_;
  rclcpp::Service<quillrun_protocol::srv::ArmdhParas>::SharedPtr dh_para_service_;
  rclcpp::Service<quillrun_protocol::srv::OneObjectiveJoint>::SharedPtr movj_service_;
  rclcpp::Service<quillrun_arm_perception_srvs::srv::ArmPerceptionCommon>::SharedPtr
      set_speed_service_;

  rclcpp::CallbackGroup::SharedPtr callback_group_;
  Interpolator* interpolator_;
  std::shared_ptr<Robot> robot_;
  std::vector<double> joint_space_para_;
  std::vector<double> cartesian_space_para_;
  // Tele-operation state, touched only by default-group handlers.
  mutable bool teleop_ref_pose_reset_ = true;
  mutable Eigen::Matrix4d teleop_ref_pose_ = Eigen::Matrix4d::Identity();
  int axis_num_ = 0;
  double teleop_cartesian_step_ = 0.005;
  double teleop_radius_limit_ = 0.6;

  SleepFunction sleep_;
};
