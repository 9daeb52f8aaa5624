#pragma once

#include <Eigen/Dense>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "abstract_cmd_interface.h"
#include "arrival_clock.h"
#include "blockqueue.h"
#include "braking_events.h"
#include "homing_watch.h"
#include "joint_data.h"
#include "joint_write_stage.h"
#include "low_pass_filter.h"
#include "status_publisher_interface.h"

class Robot;
class SetIoCmd;
class MotorIoCmd;
class MotorInterface;

// Loop state: a command is being executed, or the loop is idle.
enum InterpolatorState : int { RUNNINGSTATE = 0, WAITINGSTATE = 1 };

// Status item numbers: each names one member published on the topic registered for it.
namespace StatusItem {
enum : int {
  ACTUAL_JOINT = 0,
  LAST_ACTUAL_JOINT = 1,
  REFERENCE_JOINT = 2,
  LAST_REFERENCE_JOINT = 3,
  MOTOR_DATA = 4,
  STATUS_JOINT5 = 5,
  STATUS_JOINT6 = 6,
  STATUS_JOINT7 = 7,
  DYNAMIC_TORQUE_ESTIMATE = 8,
  EXTERNAL_TORQUE = 9,
  IS_COLLISION_FLAG = 10,
  ENABLE_FLAG = 11,
  TCP_POSE = 12,
  COLLISION_DATA = 13,
  UNNORMAL_FLAG = 14,
  GRIPPER_TASK_STATE = 15,
  CTRL_IO_TOOL = 16,
  CUR_TCP_POSE = 17,
  REF_TCP_POSE = 18,
  CUR_TOOL_POSE = 19,
  REF_TOOL_POSE = 20,
  MOTOR_DOWNLINE = 21,
  ISAACSIM_JOINT_CMD = 22,
  ISAACSIM_GRIPPER_CMD = 23,
};
}  // namespace StatusItem

// The real-time core: owns the command queue, keeps the actual and reference joint states and
// runs one control cycle every 5 ms on its own thread (interpolate). The command node calls the
// public operations from executor threads; every one takes the lock of what it touches.
//
// Locks: state_mutex_ (loop state, current command, joint records, poses, admittance offsets,
// edge-clean window), stop_mutex_ (stop flags), isaacsim_mutex_ (simulated finger state), the
// queue's mutex. Order: state_mutex_ before the queue's mutex and before stop_mutex_; nothing
// takes state_mutex_ while holding stop_mutex_. The loop never holds a lock while it waits for
// a command's block flag.
class Interpolator {
 public:
  static constexpr std::size_t kQueueCapacity = 100;
  // Seconds a trajectory command may run; the command node refuses longer ones up front.
  static constexpr double kTrajectoryTimeLimit = 200.0;

  explicit Interpolator(std::shared_ptr<Robot> robot);
  ~Interpolator();

  Interpolator(const Interpolator&) = delete;
  Interpolator& operator=(const Interpolator&) = delete;

  // --- Control loop -------------------------------------------------------------------------
  // Thread body: one cycle, then sleep 5 minus the whole milliseconds used, until requestExit.
  void interpolate();
  // Has interpolate return after its current cycle. Called by main once the executor stopped.
  void requestExit();
  // One control cycle. Tests call it directly to step the loop.
  void interpolatorCallback();
  // Reads the motors and derives the joint state and poses; false on any motor error.
  bool updateRobotStatus();

  // --- Status topics ------------------------------------------------------------------------
  // Stores the topic for the item and, for items 0 to 23, creates its publisher.
  void addPublishTopic(int item, const std::string& topic);
  // Publishes every registered item from 0 to 21 (copied under state_mutex_ first).
  void publishStatus();

  // --- Commands and the queue ---------------------------------------------------------------
  // Takes ownership of cmd in every case; a command the full queue refuses is deleted (false).
  bool pushCmdIntoQueue(AbstractCmdInterface* cmd);
  bool isCmdQueueEmpty();
  std::size_t getCmdQueueCount();
  // Whether a command of this CmdType is queued (running or waiting).
  bool isCmdTypeQueued(int type);
  // CmdType of the newest queued command, -1 for an empty queue.
  int getLastQueuedCmdType();
  // Walks the queue from the newest command to the oldest, skipping commands whose type is above
  // highest_type, and copies the goals of the first plan command found into goals, all under the
  // queue's lock (the loop may delete a command as soon as the lock is released). False when no
  // such command is queued or its goals could not be read.
  bool copyLastJointPlanGoals(std::vector<double>* goals, int highest_type = 0);
  // The current command's execution state; CMD_EXE_WAIT (1) without a current command.
  int getCurCmdState();
  // Blocking commands the loop dropped before they ran (a stop or a motor read failure emptied
  // the queue); a producer notes the count before its push.
  std::uint64_t getDroppedBlockCmdCount();
  // Stop and emergency-stop requests so far, whether or not they braked anything.
  std::uint64_t getStopRequestCount() const { return stop_requests_.load(); }
  // When the latest stop or emergency stop arrived (arrival_clock.h).
  std::int64_t getLatestStopArrival() const { return latest_stop_arrival_ns_.load(); }
  // What a producer notes before its checks: the count now and the request's arrival.
  StopMark markStops(std::int64_t arrival_ns) const { return {stop_requests_.load(), arrival_ns}; }
  // A stop or emergency stop was requested after a producer noted stops_at_check before its
  // checks, or arrived after the request did (kNotChecked: never).
  bool stopCameAfter(const StopMark& stops_at_check) const;
  // getCurCmdState for a blocking producer: CMD_EXE_FAILED once a blocking command was dropped
  // since the count was dropped_before, so the waiting producer is told its command is gone.
  int getBlockCmdState(std::uint64_t dropped_before);
  double getCurCmdTime();
  // How many commands are queued (the running one included) and the CmdType of the newest
  // (-1 when empty), read together under the queue's lock.
  struct QueueTail {
    std::size_t count = 0;
    int last_type = -1;
  };
  QueueTail getQueueTail();
  // The control period in seconds.
  double getPeriod() const { return period_; }
  // Clears the current command's block flag so the loop may delete it.
  void unlockCurCmdBlock();
  bool isMotionFinished();
  bool getCollisionStopFlag();

  // --- Arm state ----------------------------------------------------------------------------
  std::vector<double> getCurrentActualJoint();
  JointData getCurrentReferenceJoint();
  // The joint values the motors were last written, or taken from the arm where position control
  // took over (motors enabled, homed, back from an outage, out of velocity mode, simulator link
  // switched): where the arm is headed now.
  std::vector<double> getWrittenJoints();
  // The motors were homed past the loop: the next status update takes the reference from them.
  void resyncReferenceWithArm() { reference_resync_requested_.store(true); }
  // Joint-wise homing past the queue. beginJointHoming before the motors are asked holds joint
  // targets off them; watchJointHoming then hands the motors asked to the loop, which looks for
  // their homing cycle by cycle and takes the arm once every one reports from its new zero.
  void beginJointHoming();
  void watchJointHoming(const std::vector<std::shared_ptr<MotorInterface>>& motors);
  // A homing is being requested, watched, or its take-over from the arm has not run yet: the
  // written joints are not where the arm is, so nothing may be planned from them.
  bool isHomingHandOver();
  // Position control is taking the motors over from the arm (velocity mode left, motors switched
  // on, an outage over) and some motor is not taken yet: a plan made now would start from a
  // record the motor has left.
  bool isTakingOver();
  Eigen::MatrixXd getTcpPose();

  // --- Direct joint commands (tele-operation, joint velocity) --------------------------------
  // Results: 0 done; -1 input refused (shorter than the axis count or not finite, a velocity sum
  // beyond max_joint_vel) or skipped while the joints are being taken from the arm (a homing);
  // -2 motors disabled (recorded as a warning status); -3 a stop came after the request's checks,
  // which noted the stops in stops_at_check or arrived after the request, or a braking runs, or
  // (a velocity that does not only slow down) ERROR is latched; -4 a
  // position in velocity mode. Joint positions from outside ("joint_direct_topic") take
  // setJointPositionCmd's way. A velocity taken is written by the loop in its next cycle, after
  // that cycle's stops and status update, so a stop or a motor off that the loop meets first
  // cancels it; the reference velocities add it up at once.
  int setJointOffsetCmd(const std::vector<double>& offsets,
                        const StopMark& stops_at_check = StopMark());
  int setJointPositionCmd(const std::vector<double>& positions,
                          const StopMark& stops_at_check = StopMark());
  int setJointVelocityCmd(const std::vector<double>& increments,
                          const StopMark& stops_at_check = StopMark());

  // --- Feature switches ---------------------------------------------------------------------
  void setCollisionEnable(bool on);
  void setDragTeachingEnable(bool on);
  void setFPHybridEnable(bool on);
  void setGraspFlexEnable(bool on);
  bool getFPHybridEnable() const { return fp_hybrid_enable_.load(); }
  bool getCollisionEnable() const { return collision_enable_.load(); }
  bool getDragTeachingEnable() const { return drag_teaching_enable_.load(); }
  bool getGraspFlexEnable() const { return grasp_flex_enable_.load(); }

  // --- Simulator link -----------------------------------------------------------------------
  void setIsaacsimEnable(bool on);
  bool getIsaacsimEnable();
  // Simulated joint state. 0 taken; -1 refused (positions or velocities shorter than the axis
  // count or not finite). Torques shorter than the axis count or not finite are ignored.
  int setIsaacsimJointState(const std::vector<double>& pos, const std::vector<double>& vel,
                            const std::vector<double>& torque);
  // Simulated finger positions (left, right). 0 taken; -1 refused (empty or not finite).
  int setIsaacsimGripperState(const std::vector<double>& fingers);

  // --- Edge-clean window --------------------------------------------------------------------
  bool getEdgeCleanFlag();
  void startEdgeClean();
  // 0 taken; -1 refused (shorter than the axis count or not finite).
  int setEdgeCleanPoints(const std::vector<double>& points);
  std::vector<double> getEdgeCleanPoints();

  // --- Stop ---------------------------------------------------------------------------------
  // These hand the loop an event; the loop takes the events at the start of its next cycle, in
  // arrival order, and alone sets and clears the braking state. The getters below answer as the
  // loop will once it has taken what is pending.
  // arrival_ns: when the request that asks for the stop arrived (arrival_clock.h); requests
  // that arrived before it are refused whenever they run.
  void stopMove(std::int64_t arrival_ns = arrivalClockNowNs());
  // with_event runs in the same step as the hand-over, under the stop lock (the press's ERROR
  // latch, the release's lengthening of it): a decision taken in decideOnBraking sees the event
  // and its latch together or neither. It must not call the stop operations.
  void setEmergencyStop(bool on, std::int64_t arrival_ns = arrivalClockNowNs(),
                        const std::function<void()>& with_event = nullptr);
  // Runs decide with the stop flag and the emergency stop as they will be once pending events are
  // taken, under the stop lock: no stop or emergency stop is handed over while it decides. It
  // must not call the stop operations. Returns what decide returned.
  bool decideOnBraking(const std::function<bool(int stop, bool emergency)>& decide);
  bool getEmergencyStop();
  bool getStopMoveFlag();
  // Clears the stop-move flag of the stops that arrived up to arrival_ns (a recover's, or a mode
  // change's own stop); a stop that arrived later stands, and so does a pressed emergency stop.
  // A braking requested or in progress runs to rest whatever the reset.
  void resetStopFlags(std::int64_t arrival_ns = arrivalClockNowNs());
  // A work-mode change that gave up: its stop, arrived at arrival_ns, no longer refuses later
  // stops; a braking in progress goes on.
  void endStopMove(std::int64_t arrival_ns);
  // Braking events handed over so far, and whether the loop has taken the first `count`.
  std::uint64_t brakingEventsHandedOver();
  bool brakingEventsTaken(std::uint64_t count);
  // The loop runs on its own thread (interpolate), so a handed-over event is taken within a
  // cycle; a stepped loop takes it at its next step.
  bool loopThreadRunning() const { return loop_thread_running_.load(); }

  // --- Operations no command-node path uses -------------------------------------------------
  bool isStopPlanReady();
  bool isReferenceAtRest();
  void setAdmittanceOffset(const std::vector<double>& offsets);
  bool checkCollision();

  // --- Read-only views (tests, diagnostics) -------------------------------------------------
  // The loop state and stop flag are safe from any thread; the motor-offline, gripper, tool-IO,
  // admittance and braking views read loop-owned values: call them between cycles (stepped loop).
  int getLoopState();
  int getStopFlag();
  bool getEnableFlag() const { return enable_flag_.load(); }
  bool getMotorDownline();
  int getDownlineCount();
  int getGripperTaskState();
  std::vector<int> getCtrlIoTool();
  std::vector<double> getAdmittanceOffset();
  std::vector<double> getStopDecel();
  int axisNum() const { return axis_num_; }

  // The status node, assigned by main before any topic is registered; may stay empty.
  std::shared_ptr<StatusPublisherInterface> status_publisher_;

 private:
  // Outcome of one trajectory step, acted on after state_mutex_ is released.
  enum class TrajectoryStep {
    kMoving,
    kHolding,
    kSucceeded,
    kTimedOut,
    kMotorsDisabled,
    kPlanError,
    kOverVelocity,
    kSendFailed,
  };

  // The published items, copied under state_mutex_ and published from the copy.
  struct StatusCopy {
    JointData actual_joint, last_actual_joint, reference_joint, last_reference_joint, motor_data;
    JointData status_joint5, status_joint6, status_joint7;
    std::vector<double> dynamic_torque_estimate, external_torque, collision_data;
    bool is_collision_flag = false, enable_flag = false, unnormal_flag = false;
    bool motor_downline = false;
    int gripper_task_state = 0;
    std::vector<int> ctrl_io_tool;
    Eigen::MatrixXd tcp_pose, cur_tcp_pose, ref_tcp_pose, cur_tool_pose, ref_tool_pose;
  };

  // Cycle pieces.
  void handleMotorOffline();
  void recoverFromMotorOffline();
  void copyStatusItems();
  void publishCopiedItem(int item, const std::string& topic);
  template <typename T>
  void publishItemNow(int item, const T& value);

  // Command execution.
  bool getCurCmdFromQueue();
  bool takeQueueHead();
  void processWaiting();
  void followDrag();
  void processRunning();
  void trajectoryFollowing();
  TrajectoryStep stepTrajectory(AbstractCmdInterface* cmd);
  bool isOverVelocity();
  bool isPlannedStepTooFast(const std::vector<double>& target);
  void discardStopPlan();
  void updateReferenceDerivatives();
  void deleteCurrentCommand();
  void endFailedCommand(AbstractCmdInterface* cmd);
  // With `outage`, each dropped command is named in the log, and the start-up enable is kept
  // (keepsThroughOutage).
  void dropAllCommands(bool outage = false);
  // No enable has ended since start and the motors have not failed too long: an enable that no
  // producer waits for waits through an outage for the motors to answer (it starts again then).
  bool keepsThroughOutage(const AbstractCmdInterface* cmd) const;
  void setCmdState(AbstractCmdInterface* cmd, int state);
  void advanceCmdTime();
  void waitForBlockRelease(AbstractCmdInterface* cmd);

  // Motor writes: every joint target passes the write stage here, with state_mutex_ held.
  // Positions are clamped and clipped in place; -1 when the stage refuses them, else the first
  // failing motor's code (every motor is written).
  int sendJointPositions(std::vector<double>& positions);
  int sendJointPositionVelocity(std::vector<double>& positions,
                                const std::vector<double>& velocities);
  // Velocities as limited by the stage, measured against the actual joints.
  int sendJointVelocity(const std::vector<double>& velocities);
  // Zero velocity to every motor, so one that fails does not spare the others.
  void stopEachMotor();
  // The reference starts from where the arm is, at rest, and each motor's written record from
  // its own reading once it rests (state_mutex_ held).
  void holdReferenceAtArm();
  // Each motor that switched on since the last status update is taken again (state_mutex_ held).
  void beginTakeOverOfMotorsSwitchedOn();
  // Velocity mode was left and the loop has not yet begun to take the arm (state_mutex_ held).
  bool velocityModeLeftUntaken();
  // Takes the motors whose take-over waited and that now rest; the reference follows them.
  void takeRestingMotors();
  void takeMotorsRestingFromVelocity();
  // Loop thread: a plan command at the head of the idle queue is not taken while a take-over is
  // pending, for at most the take-over's own bound; after that it is taken (and refused).
  bool planWaitsForTakeOver();
  // Some motor's take-over waits (it still turns or owes its stop); takes state_mutex_.
  bool motorTakeOverPending();
  // After a status update: a pending re-sync, or the velocity mode's reference positions.
  void keepReferenceWithArm();
  // In velocity mode: slows joints heading for their limits (loop thread).
  void keepVelocitiesInsideLimits();
  // Loop thread: writes the reference velocities that requests changed since the last cycle.
  void writeDueVelocities();
  void settleReference();
  // An axis whose motor missed the last position write stays where it was last written, at
  // rest: nothing may drive it on from there at the speed it had (state_mutex_ held).
  void restAxesThatMissedTheirWrite();

  // Stop.
  // The braking flags, as the loop keeps them or as they will be after pending events.
  struct BrakingFlags {
    int stop = 0;
    bool stop_move = false;
    bool emergency = false;
    // The latest arrival of a stop the flags hold (a reset that arrived before it leaves them).
    std::int64_t stop_arrival_ns = std::numeric_limits<std::int64_t>::min();
  };
  // What an event makes of the flags; motors_enabled: every motor answered enabled.
  static BrakingFlags afterEvent(BrakingFlags flags, const BrakingEvent& event,
                                 bool motors_enabled);
  BrakingFlags currentFlagsLocked() const;       // stop_mutex_ held
  BrakingFlags projectedFlags();                 // takes stop_mutex_
  BrakingFlags projectedFlagsLocked() const;     // stop_mutex_ held
  // Start of a cycle: takes the pending events in arrival order and acts on each (loop thread).
  void takeBrakingEvents();
  void actOnBrakingEvent(const BrakingEvent& event, bool motors_enabled);
  // Velocity mode: a path that stops zeroes every velocity in its own cycle (loop thread).
  void zeroVelocitiesInVelocityMode();
  // A motor that switched itself off in velocity mode: the others must not turn on.
  void stopVelocitiesAfterMotorOff();
  // ERROR latched in velocity mode: the command node refuses every velocity request from now on,
  // so no motor may keep turning on its last command.
  void stopVelocitiesWhenErrorLatched();
  void processStop();
  // A stop or emergency stop was requested after cmd's producer last checked it.
  bool stopCameAfterCheck(const AbstractCmdInterface& cmd) const;
  // Keeps the latest arrival of a stop (stop_mutex_ held).
  void noteStopArrival(std::int64_t arrival_ns);
  // A command failed while the arm moved: the stop's braking takes over in the same cycle.
  void brakeAfterFailure(AbstractCmdInterface* cmd);
  bool exeStopOperate();
  void computeStopPeriods(const JointData& ref, double period);
  bool stopPlanReadyLocked() const;
  // A stop that finds the motors not all enabled has nothing to brake: it drops the motion
  // commands waiting in the queue (not the running one), so none runs once they are on.
  void dropQueuedMotionCmds();
  // A stop or emergency stop that finds a motor off: the queued moves go and, in velocity mode,
  // every motor that answers is told to stop.
  void haltWithoutBraking();

  // Tool device, motors, force control.
  void setIOProcessing();
  void realIoStep(SetIoCmd* cmd);
  void endIoCmdWithError(SetIoCmd* cmd, int code);
  bool deviceKnown(int id);
  void simulatedGripperStep(SetIoCmd* cmd);
  void holdGrip();
  // A new gripping hold starts from what the motors were last written; from the reference of the
  // gripping hold that wrote them, where nothing wrote since.
  void takeGripBaseFromWritten();
  void noteGripWrite();
  void pushGripperSample(double x);
  double gripperSampleVariance() const;
  void motorIOProcessing();
  void endMotorCmdWithError(MotorIoCmd* cmd, int code);
  void setHomeStep(MotorIoCmd* cmd);
  // Once per cycle, before the status update: looks at the watched homings; when they have
  // ended, that update takes the arm.
  void pollHomings();
  bool homingHandOverLocked();  // state_mutex_ held
  void forceControlProcessing();

  // Input checks for outside vectors.
  bool isValidJointVector(const std::vector<double>& v, const char* what) const;
  // Every axis's reference velocity moves toward zero, none past it (state_mutex_ held).
  bool onlySlowsDown(const std::vector<double>& increments) const;
  int checkDirectCommand(const std::vector<double>& v, const char* what, const char* disabled_text);
  // Moves the reference position by (add_to_current) or to the given values, then hands it to the
  // simulator or to the robot.
  // -3 (logged) when a stop came after the checks, -1 while the written values are being taken
  // from the arm, or refuseOutsidePositionControl's code; else 0.
  int writeReferencePosition(const std::vector<double>& values, bool add_to_current,
                             const StopMark& stops_at_check);
  // -3 while a braking runs, -4 in velocity mode (logged); else 0. state_mutex_ held.
  int refuseOutsidePositionControl();

  static double systemSeconds();

  // Loop-thread state.
  bool new_cmd_flag_ = false;
  bool edge_clean_flag_ = false;
  int edge_clean_count_ = 0;
  std::vector<double> edge_clean_points_;
  std::shared_ptr<LowPassFilter> torque_filter_;
  std::shared_ptr<Robot> robot_;
  BlockQueue<AbstractCmdInterface*> cmd_queue_;
  std::map<int, std::string> publish_topics_;
  int axis_num_ = 0;
  int downline_count_ = 0;
  std::atomic<bool> isaacsim_enable_{false};
  std::mutex isaacsim_mutex_;
  JointData isaacsim_joint_cmd_;
  JointData isaacsim_gripper_cmd_;
  std::vector<double> isaacsim_gripper_state_;
  std::array<double, 20> gripper_samples_{};
  std::uint64_t gripper_sample_head_ = 0;
  std::uint64_t gripper_sample_tail_ = 0;
  std::uint64_t gripper_sample_count_ = 0;
  std::mutex state_mutex_;
  std::mutex stop_mutex_;
  bool is_collision_flag_ = false;
  const double period_ = 0.005;
  int state_ = WAITINGSTATE;
  std::atomic<int> stop_flag_{0};
  std::atomic<bool> drag_teaching_enable_{true};
  double elapsed_time_ = 0.0;
  std::atomic<bool> enable_flag_{false};
  bool unnormal_flag_ = false;
  bool collision_stop_flag_ = false;
  bool motor_downline_ = false;
  double start_time_ = 0.0;
  int gripper_task_state_ = 0;
  std::vector<int> ctrl_io_tool_;
  JointData status_joint6_;
  JointData status_joint7_;
  JointData motor_data_;
  JointData status_joint5_;
  JointData reference_joint_;
  JointData last_reference_joint_;
  JointData actual_joint_;
  JointData last_actual_joint_;
  std::vector<double> dynamic_torque_estimate_;
  std::vector<double> admittance_offset_;
  std::vector<double> external_torque_;
  std::vector<double> tcp_force_;
  std::atomic<bool> fp_hybrid_enable_{false};
  std::atomic<bool> grasp_flex_enable_{true};
  Eigen::MatrixXd tcp_pose_;
  Eigen::MatrixXd cur_tcp_pose_;
  Eigen::MatrixXd ref_tcp_pose_;
  Eigen::MatrixXd cur_tool_pose_;
  Eigen::MatrixXd ref_tool_pose_;
  std::vector<double> collision_data_;
  std::vector<double> stop_decel_;
  AbstractCmdInterface* cur_cmd_ = nullptr;
  double cur_cmd_time_ = 0.0;
  std::atomic<bool> collision_enable_{false};
  bool emergency_stop_flag_ = false;
  bool stop_move_flag_ = false;
  // Braking events handed over and not yet taken (stop_mutex_), the loop's buffer to take them
  // into, and the arrival of the latest stop the flags hold (stop_mutex_, written by the loop).
  BrakingEventList braking_events_;
  std::vector<BrakingEvent> taken_events_;
  std::int64_t stop_flags_arrival_ns_ = std::numeric_limits<std::int64_t>::min();
  std::atomic<bool> loop_thread_running_{false};
  // Some motor switched off since the last good status update with every motor on (loop).
  bool motor_switched_off_ = false;
  // The robot status was at ERROR or above when the loop last looked (loop).
  bool error_seen_ = false;

  // Additions of this implementation.
  std::atomic<bool> exit_requested_{false};
  bool bad_stop_acc_reported_ = false;
  Eigen::MatrixXd tool_transform_;
  // Per-axis limits, copied once from the parameters (which never change after start-up).
  std::vector<double> max_joint_vel_;
  std::vector<double> joint_pos_error_threshold_;
  std::vector<double> emergency_stop_acc_;
  // Scratch buffers sized once so a cycle allocates nothing.
  std::vector<double> motor_torque_buf_;
  std::vector<double> plan_start_;
  std::vector<double> plan_goal_;
  std::vector<double> actual_pos_copy_;
  std::vector<double> grip_targets_;
  // Per motor, what the last gripping hold it took left written (NaN where it took none) and the
  // reference that hold wrote from. Used under state_mutex_.
  std::vector<double> grip_written_;
  std::vector<double> grip_base_;
  std::vector<AbstractCmdInterface*> drop_buffer_;
  std::vector<AbstractCmdInterface*> keep_buffer_;
  // Loop thread: no enable command has ended since start, and the failed status updates since.
  bool startup_enable_open_ = true;
  int startup_outage_cycles_ = 0;
  bool startup_wait_reported_ = false;
  std::vector<double> plan_target_;
  // Blocking commands dropped unreleased; under state_mutex_.
  std::uint64_t dropped_block_cmds_ = 0;
  std::atomic<std::uint64_t> stop_requests_{0};
  // When the latest stop or emergency stop arrived (arrival_clock.h); written with the count.
  std::atomic<std::int64_t> latest_stop_arrival_ns_{std::numeric_limits<std::int64_t>::min()};
  StatusCopy status_copy_;
  // The last step of every joint target write; used under state_mutex_.
  std::unique_ptr<JointWriteStage> write_stage_;
  // The previous good cycle ran in velocity mode: leaving it hands the arm back to positions.
  bool velocity_mode_last_cycle_ = false;
  // Velocity requests changed the reference velocities; the loop writes them in its next cycle,
  // after taking that cycle's stops and the motors' status (state_mutex_).
  bool velocity_write_due_ = false;
  // The reference was taken from the arm: a running tool command's grip hold starts again from
  // the motors' record (state_mutex_).
  bool grip_rebase_ = false;
  // Cycles a plan command has waited at the head of the queue for a take-over.
  int takeover_wait_cycles_ = 0;
  // Some motor answered enabled in the last status update (not necessarily all).
  bool some_motor_enabled_ = false;
  // Each motor's answer in the last status update (1 enabled): a motor that switches on is
  // taken from its own reading, whatever the others do.
  std::vector<char> motor_enabled_;
  std::vector<char> motor_enabled_before_;
  // The arm may be away from the reference (motors enabled, homed): the next good status update
  // takes the reference from the arm. Loop thread only.
  bool reference_resync_pending_ = false;
  std::atomic<bool> reference_resync_requested_{false};
  // Homings: motors being asked (under state_mutex_), the motors the loop looks for, and the
  // take-over from the arm after the watch ended (under state_mutex_), with its outcome.
  bool homing_requests_open_ = false;
  HomingWatch homing_watch_{600};  // cycles: the 3 s of a motor command
  bool homing_takeover_pending_ = false;
  bool homing_failed_ = false;
  // The simulator link came on and no simulator state has come since.
  std::atomic<bool> simulator_state_awaited_{false};
  // The motors' own joint positions and velocities of the last status update, whatever the
  // actual joints are read from: the write stage guards each motor by these.
  std::vector<double> motor_joint_pos_;
  std::vector<double> motor_joint_vel_;
  // Per joint, the smaller of its motor's speed reading and its position's change over the last
  // cycle: a reading may hold the velocity last sent with a position the motor has reached.
  std::vector<double> motor_joint_speed_;
  std::vector<double> motor_joint_last_pos_;
  // The last step before every target published to the simulator, its record taken from the
  // simulator's own state (state_mutex_).
  std::unique_ptr<JointWriteStage> simulator_stage_;
  // A target went to the simulator since its record was taken; until then the record follows
  // the simulator's state (state_mutex_).
  bool simulator_targets_sent_ = false;
};
