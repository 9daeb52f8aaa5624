// Operations the command node calls from executor threads, and status publication.
#include <algorithm>
#include <cmath>

#include "abstract_cmd_interface.h"
#include "all_axises_joint_plan_cmd.h"
#include "collision_detector_interface.h"
#include "dynamics_interface.h"
#include "general_cartesian_plan_cmd.h"
#include "interpolator.h"
#include "logger.h"
#include "robot.h"
#include "status_logger.h"

namespace {

constexpr double kMotionRestVelocity = 1e-4;
constexpr double kRestVelocity = 1e-5;
constexpr double kAdmittanceLimit = 1000.0;

}  // namespace

// ---- Commands and the queue ------------------------------------------------------------------

bool Interpolator::pushCmdIntoQueue(AbstractCmdInterface* cmd) {
  if (cmd == nullptr) {
    LOG_WARN("The new cmd push queue failure.");
    return false;
  }
  if (cmd_queue_.enqueue(cmd)) {
    LOG_INFO("The new cmd push queue.");
    return true;
  }
  LOG_WARN("The new cmd push queue failure.");
  delete cmd;
  return false;
}

bool Interpolator::isCmdQueueEmpty() {
  std::lock_guard<std::mutex> queue_lock(cmd_queue_.mutex_);
  return cmd_queue_.queue_.empty();
}

std::size_t Interpolator::getCmdQueueCount() {
  std::lock_guard<std::mutex> queue_lock(cmd_queue_.mutex_);
  return cmd_queue_.count_;
}

bool Interpolator::isCmdTypeQueued(int type) {
  std::lock_guard<std::mutex> queue_lock(cmd_queue_.mutex_);
  return std::any_of(cmd_queue_.queue_.begin(), cmd_queue_.queue_.end(),
                     [type](const AbstractCmdInterface* cmd) { return cmd->cmd_type_ == type; });
}

int Interpolator::getLastQueuedCmdType() {
  std::lock_guard<std::mutex> queue_lock(cmd_queue_.mutex_);
  if (cmd_queue_.queue_.empty()) return -1;
  return cmd_queue_.queue_.back()->cmd_type_;
}

bool Interpolator::copyLastJointPlanGoals(std::vector<double>* goals, int highest_type) {
  if (goals == nullptr) return false;
  std::vector<double> starts;
  // The loop deletes a command only after taking it off the queue under this lock, so every
  // command read here stays alive until the lock is released.
  std::lock_guard<std::mutex> queue_lock(cmd_queue_.mutex_);
  for (auto it = cmd_queue_.queue_.rbegin(); it != cmd_queue_.queue_.rend(); ++it) {
    AbstractCmdInterface* cmd = *it;
    const int type = cmd->cmd_type_;
    if (type > highest_type) continue;
    if (type == ALLAXISESJOINTPLANCMD) {
      return static_cast<AllAxisesJointPlanCmd*>(cmd)->getAllJointsStartAndGoal(starts, *goals) == 0;
    }
    if (type == GENERALCARTESIANPLANCMD) {
      return static_cast<GeneralCartesianPlanCmd*>(cmd)->getAllJointsStartAndGoal(starts, *goals) == 0;
    }
  }
  return false;
}

int Interpolator::getCurCmdState() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return cur_cmd_ != nullptr ? static_cast<int>(cur_cmd_->cmd_state_) : CMD_EXE_WAIT;
}

std::uint64_t Interpolator::getDroppedBlockCmdCount() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return dropped_block_cmds_;
}

int Interpolator::getBlockCmdState(std::uint64_t dropped_before) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (cur_cmd_ != nullptr) return static_cast<int>(cur_cmd_->cmd_state_);
  return dropped_block_cmds_ != dropped_before ? CMD_EXE_FAILED : CMD_EXE_WAIT;
}

double Interpolator::getCurCmdTime() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return cur_cmd_time_;
}

void Interpolator::unlockCurCmdBlock() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (cur_cmd_ != nullptr) cur_cmd_->block_flag_ = false;
}

bool Interpolator::isMotionFinished() {
  // A stop not yet taken by the loop counts as pending.
  const int stop_flag = projectedFlags().stop;
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (stop_flag != 0) return false;
  {
    std::lock_guard<std::mutex> queue_lock(cmd_queue_.mutex_);
    if (!cmd_queue_.queue_.empty()) return false;
  }
  if (state_ != WAITINGSTATE) return false;
  for (double v : reference_joint_.vel) {
    if (std::fabs(v) > kMotionRestVelocity) return false;
  }
  // A motor that still turns or owes its stop has not come to rest, whatever was commanded.
  return write_stage_->pendingAxis() < 0;
}

bool Interpolator::getCollisionStopFlag() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return collision_stop_flag_;
}

// ---- Arm state --------------------------------------------------------------------------------

std::vector<double> Interpolator::getCurrentActualJoint() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return actual_joint_.pos;
}

JointData Interpolator::getCurrentReferenceJoint() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return reference_joint_;
}

Eigen::MatrixXd Interpolator::getTcpPose() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return tcp_pose_;
}

// ---- Direct joint commands --------------------------------------------------------------------

bool Interpolator::isValidJointVector(const std::vector<double>& v, const char* what) const {
  if (v.size() < static_cast<std::size_t>(axis_num_)) {
    LOG_WARN("{} needs {} values, got {}; refused.", what, axis_num_, v.size());
    return false;
  }
  for (int i = 0; i < axis_num_; ++i) {
    if (!std::isfinite(v[i])) {
      LOG_WARN("{} value {} is not a finite number; refused.", what, i + 1);
      return false;
    }
  }
  return true;
}

int Interpolator::checkDirectCommand(const std::vector<double>& v, const char* what,
                                     const char* disabled_text) {
  if (!isValidJointVector(v, what)) return -1;
  if (!enable_flag_.load()) {
    StatusLogger::instance()->log(RobotStatus::WARN, 14, __FILE__, __LINE__, "%s", disabled_text);
    return -2;
  }
  return 0;
}

// Shared by the joint offset and joint position commands.
int Interpolator::writeReferencePosition(const std::vector<double>& values, bool add_to_current,
                                         const StopMark& stops_at_check) {
  bool simulated = isaacsim_enable_.load();
  JointData published;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // Under the lock the loop clears a stop under: a stop counted after this look is taken by
    // the loop after this write.
    if (stopCameAfter(stops_at_check)) {
      LOG_INFO("A stop came after the cmd was checked, command rejected.");
      return -3;
    }
    // After homing (arm-wide or joint by joint) the reference and the written values still hold
    // the positions before it until the next status update takes them from the arm.
    // Velocity mode left but not yet taken by the loop: the motors still follow velocities and
    // the reference still holds where the last velocity cycle put it, not the arm.
    if (reference_resync_pending_ || reference_resync_requested_.load() ||
        homingHandOverLocked() || velocityModeLeftUntaken()) {
      LOG_INFO("The joints are being taken from the arm, the joint cmd is skipped.");
      return -1;
    }
    const int refused = refuseOutsidePositionControl();
    if (refused != 0) return refused;
    // The simulator's targets are measured from its own state; the motors' from each motor's.
    if (simulated && simulator_state_awaited_.load()) {
      LOG_INFO("No simulator state has come since the link came on, the joint cmd is skipped.");
      return -1;
    }
    const int pending = simulated ? -1 : write_stage_->pendingAxis();
    if (pending >= 0) {
      LOG_INFO("The axis {} still turns or owes its stop, it is not yet taken from the arm; the "
               "joint cmd is skipped.",
               pending + 1);
      return -1;
    }
    for (int i = 0; i < axis_num_; ++i) {
      if (add_to_current) {
        reference_joint_.pos[i] += values[i];
      } else {
        reference_joint_.pos[i] = values[i];
      }
    }
    if (!simulated) {
      sendJointPositions(reference_joint_.pos);
    } else if (simulator_stage_->admitAsWritten(reference_joint_.pos)) {
      // Clamped and clipped in place, as the motors' targets are.
      published = reference_joint_;
      simulator_targets_sent_ = true;
    } else {
      simulated = false;  // refused, with the stage's line: nothing goes out
    }
  }
  if (simulated) publishItemNow(StatusItem::ISAACSIM_JOINT_CMD, published);
  return 0;
}

int Interpolator::refuseOutsidePositionControl() {
  // A braking writes from the values last written each cycle, a step between them would jerk
  // it; in velocity mode the motors follow velocities, and a position would take them over.
  if (stop_flag_.load() == 1) {
    LOG_INFO("The arm is braking, the joint cmd is rejected.");
    return -3;
  }
  if (robot_->getWorkMode() == VELOCITYMODE) {
    LOG_INFO("Robot work mode is VELOCITYMODE, the joint position cmd is rejected.");
    return -4;
  }
  return 0;
}

int Interpolator::setJointOffsetCmd(const std::vector<double>& offsets,
                                    const StopMark& stops_at_check) {
  const int check = checkDirectCommand(offsets, "setJointOffsetCmd",
                                       "enable is OFF, the pos_offset cmd can not be executed!\n");
  if (check != 0) return check;
  return writeReferencePosition(offsets, true, stops_at_check);
}

int Interpolator::setJointPositionCmd(const std::vector<double>& positions,
                                      const StopMark& stops_at_check) {
  const int check = checkDirectCommand(positions, "setJointPositionCmd",
                                       "enable is OFF, the pos_offset cmd can not be executed!\n");
  if (check != 0) return check;
  return writeReferencePosition(positions, false, stops_at_check);
}

int Interpolator::setJointVelocityCmd(const std::vector<double>& increments,
                                      const StopMark& stops_at_check) {
  if (!isValidJointVector(increments, "setJointVelocityCmd")) return -1;
  std::lock_guard<std::mutex> lock(state_mutex_);
  // With a motor off the others may still turn: a request that only slows them is taken.
  if (!enable_flag_.load() && !onlySlowsDown(increments)) {
    StatusLogger::instance()->log(RobotStatus::WARN, 14, __FILE__, __LINE__, "%s",
                                  "enable is OFF, the vel cmd can not be executed!\n");
    return -2;
  }
  if (stopCameAfter(stops_at_check)) {
    LOG_INFO("A stop came after the cmd was checked, command rejected.");
    return -3;
  }
  // The loop has stopped every velocity for a homing or a latched ERROR; a request checked
  // before either must not set the motors turning again. Judged under the lock the loop stops
  // them under, so a latch after this check still has its zeros follow the increment.
  if (!onlySlowsDown(increments)) {
    if (homingHandOverLocked()) {
      LOG_INFO("The joints are being taken from the arm, the vel cmd is skipped.");
      return -1;
    }
    if (ROBOTSTATUS() >= RobotStatus::ERROR) {
      LOG_INFO("ERROR is latched, the vel cmd is skipped.");
      return -3;
    }
  }
  // The reference is a velocity the joint may have: a sum beyond max_joint_vel would be cut on
  // its way out while later increments went on from it, and one that overflows would stop every
  // velocity write with the motor turning as it last did.
  for (int i = 0; i < axis_num_; ++i) {
    const double sum = reference_joint_.vel[i] + increments[i];
    const double limit = max_joint_vel_[i] * (1.0 + kVelocityLimitTolerance);
    if (!std::isfinite(sum) || !(std::fabs(sum) <= limit)) {
      LOG_WARN("setJointVelocityCmd: the axis {} velocity would be {}, beyond its max_joint_vel "
               "{}; refused.", i + 1, sum, max_joint_vel_[i]);
      return -1;
    }
  }
  for (int i = 0; i < axis_num_; ++i) reference_joint_.vel[i] += increments[i];
  // The loop writes it in its next cycle, after that cycle's stops and the motors' status: a
  // stop, a motor switching off or a latch that the loop meets first cancels it.
  velocity_write_due_ = true;
  return 0;
}

bool Interpolator::onlySlowsDown(const std::vector<double>& increments) const {
  for (int i = 0; i < axis_num_; ++i) {
    const double now = reference_joint_.vel[i];
    const double next = now + increments[i];
    // Toward zero, never past it.
    if (!(std::fabs(next) <= std::fabs(now)) || next * now < 0.0) return false;
  }
  return true;
}

// ---- Feature switches -------------------------------------------------------------------------

void Interpolator::setCollisionEnable(bool on) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  collision_enable_.store(on);
}

void Interpolator::setDragTeachingEnable(bool on) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  drag_teaching_enable_.store(on);
}

void Interpolator::setFPHybridEnable(bool on) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  fp_hybrid_enable_.store(on);
  admittance_offset_.resize(static_cast<std::size_t>(axis_num_), 0.0);
}

void Interpolator::setGraspFlexEnable(bool on) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  grasp_flex_enable_.store(on);
  admittance_offset_.resize(static_cast<std::size_t>(axis_num_), 0.0);
}

// ---- Simulator link ---------------------------------------------------------------------------

void Interpolator::setIsaacsimEnable(bool on) {
  std::lock_guard<std::mutex> sim_lock(isaacsim_mutex_);
  // The actual joints change their source: targets start afresh from the arm as it now reads.
  if (isaacsim_enable_.exchange(on) != on) {
    if (on) simulator_state_awaited_.store(true);
    reference_resync_requested_.store(true);
  }
}

bool Interpolator::getIsaacsimEnable() {
  std::lock_guard<std::mutex> sim_lock(isaacsim_mutex_);
  return isaacsim_enable_.load();
}

int Interpolator::setIsaacsimJointState(const std::vector<double>& pos,
                                        const std::vector<double>& vel,
                                        const std::vector<double>& torque) {
  if (!isValidJointVector(pos, "isaac joint positions") ||
      !isValidJointVector(vel, "isaac joint velocities")) {
    return -1;
  }
  // Torques are replaced by the motor torques every good cycle; a missing list is no error.
  const bool take_torque = torque.size() >= static_cast<std::size_t>(axis_num_) &&
                           std::all_of(torque.begin(), torque.begin() + axis_num_,
                                       [](double t) { return std::isfinite(t); });
  std::lock_guard<std::mutex> lock(state_mutex_);
  std::copy(pos.begin(), pos.begin() + axis_num_, actual_joint_.pos.begin());
  std::copy(vel.begin(), vel.begin() + axis_num_, actual_joint_.vel.begin());
  if (take_torque) std::copy(torque.begin(), torque.begin() + axis_num_, actual_joint_.torque.begin());
  const bool first = simulator_state_awaited_.exchange(false);
  if (first) {
    // The reference follows the simulator, which now gives the actual joints.
    reference_resync_requested_.store(true);
    simulator_targets_sent_ = false;
  }
  // Until a target goes to it, the simulator's record follows where it reports itself.
  if (!simulator_targets_sent_) simulator_stage_->takeFromArm(actual_joint_.pos);
  return 0;
}

int Interpolator::setIsaacsimGripperState(const std::vector<double>& fingers) {
  if (fingers.empty() ||
      !std::all_of(fingers.begin(), fingers.end(), [](double x) { return std::isfinite(x); })) {
    LOG_WARN("isaac gripper state needs finite finger positions; refused.");
    return -1;
  }
  std::lock_guard<std::mutex> sim_lock(isaacsim_mutex_);
  isaacsim_gripper_state_ = fingers;
  return 0;
}

// ---- Edge-clean window ------------------------------------------------------------------------

bool Interpolator::getEdgeCleanFlag() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return edge_clean_flag_;
}

void Interpolator::startEdgeClean() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  edge_clean_flag_ = true;
  edge_clean_count_ = 0;
}

int Interpolator::setEdgeCleanPoints(const std::vector<double>& points) {
  if (!isValidJointVector(points, "edge clean points")) return -1;
  std::copy(points.begin(), points.begin() + axis_num_, edge_clean_points_.begin());
  return 0;
}

std::vector<double> Interpolator::getEdgeCleanPoints() { return edge_clean_points_; }

// ---- Operations no command-node path uses -----------------------------------------------------

bool Interpolator::isReferenceAtRest() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  for (double v : reference_joint_.vel) {
    if (std::fabs(v) > kRestVelocity) return false;
  }
  return true;
}

void Interpolator::setAdmittanceOffset(const std::vector<double>& offsets) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  const std::size_t n = std::min(offsets.size(), admittance_offset_.size());
  for (std::size_t i = 0; i < n; ++i) {
    admittance_offset_[i] = std::fabs(offsets[i]) < kAdmittanceLimit ? offsets[i] : 0.0;
  }
}

bool Interpolator::checkCollision() {
  const std::shared_ptr<CollisionDetectorInterface>& detector = robot_->getCollisionDetector();
  if (!detector) return false;
  std::lock_guard<std::mutex> lock(state_mutex_);
  const int b =
      detector->detectCollision(dynamic_torque_estimate_, actual_joint_.torque, actual_joint_.pos,
                                actual_joint_.vel, actual_joint_.acc, elapsed_time_);
  const std::vector<double> a = detector->calAdmittanceOutput(new_cmd_flag_);
  const std::size_t n = std::min(a.size(), admittance_offset_.size());
  for (std::size_t i = 0; i < n; ++i) {
    admittance_offset_[i] = std::fabs(a[i]) < kAdmittanceLimit ? a[i] : 0.0;
  }
  collision_data_ = detector->getCollisionData();
  if (const std::shared_ptr<DynamicsInterface>& dynamics = robot_->getDynamics()) {
    const std::vector<double> torque = dynamics->getJointTorque();
    collision_data_.insert(collision_data_.end(), torque.begin(), torque.end());
  }
  if (!collision_enable_.load()) return false;
  if (b == 1) {
    StatusLogger::instance()->latchError(ErrorCause::kFailure, 7, __FILE__, __LINE__,
                                         "The arm get collision.\n");
  } else {
    StatusLogger::instance()->log(RobotStatus::WARN, 0, __FILE__, __LINE__, "%s", "");
  }
  return b != 0;
}

// ---- Status publication -----------------------------------------------------------------------

void Interpolator::addPublishTopic(int item, const std::string& topic) {
  publish_topics_[item] = topic;
  if (item < 0 || item > StatusItem::ISAACSIM_GRIPPER_CMD || !status_publisher_) return;
  StatusPublisherInterface& node = *status_publisher_;
  switch (item) {
    case StatusItem::ACTUAL_JOINT: node.createPublisher(topic, actual_joint_); break;
    case StatusItem::LAST_ACTUAL_JOINT: node.createPublisher(topic, last_actual_joint_); break;
    case StatusItem::REFERENCE_JOINT: node.createPublisher(topic, reference_joint_); break;
    case StatusItem::LAST_REFERENCE_JOINT: node.createPublisher(topic, last_reference_joint_); break;
    case StatusItem::MOTOR_DATA: node.createPublisher(topic, motor_data_); break;
    case StatusItem::STATUS_JOINT5: node.createPublisher(topic, status_joint5_); break;
    case StatusItem::STATUS_JOINT6: node.createPublisher(topic, status_joint6_); break;
    case StatusItem::STATUS_JOINT7: node.createPublisher(topic, status_joint7_); break;
    case StatusItem::DYNAMIC_TORQUE_ESTIMATE: node.createPublisher(topic, dynamic_torque_estimate_); break;
    case StatusItem::EXTERNAL_TORQUE: node.createPublisher(topic, external_torque_); break;
    case StatusItem::IS_COLLISION_FLAG: node.createPublisher(topic, is_collision_flag_); break;
    case StatusItem::ENABLE_FLAG: node.createPublisher(topic, enable_flag_.load()); break;
    case StatusItem::TCP_POSE: node.createPublisher(topic, tcp_pose_); break;
    case StatusItem::COLLISION_DATA: node.createPublisher(topic, collision_data_); break;
    case StatusItem::UNNORMAL_FLAG: node.createPublisher(topic, unnormal_flag_); break;
    case StatusItem::GRIPPER_TASK_STATE: node.createPublisher(topic, gripper_task_state_); break;
    case StatusItem::CTRL_IO_TOOL: node.createPublisher(topic, ctrl_io_tool_); break;
    case StatusItem::CUR_TCP_POSE: node.createPublisher(topic, cur_tcp_pose_); break;
    case StatusItem::REF_TCP_POSE: node.createPublisher(topic, ref_tcp_pose_); break;
    case StatusItem::CUR_TOOL_POSE: node.createPublisher(topic, cur_tool_pose_); break;
    case StatusItem::REF_TOOL_POSE: node.createPublisher(topic, ref_tool_pose_); break;
    case StatusItem::MOTOR_DOWNLINE: node.createPublisher(topic, motor_downline_); break;
    case StatusItem::ISAACSIM_JOINT_CMD: node.createPublisher(topic, isaacsim_joint_cmd_); break;
    case StatusItem::ISAACSIM_GRIPPER_CMD: node.createPublisher(topic, isaacsim_gripper_cmd_); break;
    default: break;
  }
}

void Interpolator::copyStatusItems() {
  StatusCopy& c = status_copy_;
  c.actual_joint = actual_joint_;
  c.last_actual_joint = last_actual_joint_;
  c.reference_joint = reference_joint_;
  c.last_reference_joint = last_reference_joint_;
  c.motor_data = motor_data_;
  c.status_joint5 = status_joint5_;
  c.status_joint6 = status_joint6_;
  c.status_joint7 = status_joint7_;
  c.dynamic_torque_estimate = dynamic_torque_estimate_;
  c.external_torque = external_torque_;
  c.collision_data = collision_data_;
  c.is_collision_flag = is_collision_flag_;
  c.enable_flag = enable_flag_.load();
  c.unnormal_flag = unnormal_flag_;
  c.motor_downline = motor_downline_;
  c.gripper_task_state = gripper_task_state_;
  c.ctrl_io_tool = ctrl_io_tool_;
  c.tcp_pose = tcp_pose_;
  c.cur_tcp_pose = cur_tcp_pose_;
  c.ref_tcp_pose = ref_tcp_pose_;
  c.cur_tool_pose = cur_tool_pose_;
  c.ref_tool_pose = ref_tool_pose_;
}

void Interpolator::publishStatus() {
  if (publish_topics_.empty() || !status_publisher_) return;
  {
    // Executor threads write the joint records under this lock; publish a consistent copy.
    std::lock_guard<std::mutex> lock(state_mutex_);
    copyStatusItems();
  }
  for (const auto& entry : publish_topics_) {
    if (entry.first < 0) continue;
    if (entry.first > StatusItem::MOTOR_DOWNLINE) break;
    publishCopiedItem(entry.first, entry.second);
  }
}

void Interpolator::publishCopiedItem(int item, const std::string& topic) {
  StatusPublisherInterface& node = *status_publisher_;
  const StatusCopy& c = status_copy_;
  switch (item) {
    case StatusItem::ACTUAL_JOINT: node.publishMsg(topic, c.actual_joint); break;
    case StatusItem::LAST_ACTUAL_JOINT: node.publishMsg(topic, c.last_actual_joint); break;
    case StatusItem::REFERENCE_JOINT: node.publishMsg(topic, c.reference_joint); break;
    case StatusItem::LAST_REFERENCE_JOINT: node.publishMsg(topic, c.last_reference_joint); break;
    case StatusItem::MOTOR_DATA: node.publishMsg(topic, c.motor_data); break;
    case StatusItem::STATUS_JOINT5: node.publishMsg(topic, c.status_joint5); break;
    case StatusItem::STATUS_JOINT6: node.publishMsg(topic, c.status_joint6); break;
    case StatusItem::STATUS_JOINT7: node.publishMsg(topic, c.status_joint7); break;
    case StatusItem::DYNAMIC_TORQUE_ESTIMATE: node.publishMsg(topic, c.dynamic_torque_estimate); break;
    case StatusItem::EXTERNAL_TORQUE: node.publishMsg(topic, c.external_torque); break;
    case StatusItem::IS_COLLISION_FLAG: node.publishMsg(topic, c.is_collision_flag); break;
    case StatusItem::ENABLE_FLAG: node.publishMsg(topic, c.enable_flag); break;
    case StatusItem::TCP_POSE: node.publishMsg(topic, c.tcp_pose); break;
    case StatusItem::COLLISION_DATA: node.publishMsg(topic, c.collision_data); break;
    case StatusItem::UNNORMAL_FLAG: node.publishMsg(topic, c.unnormal_flag); break;
    case StatusItem::GRIPPER_TASK_STATE: node.publishMsg(topic, c.gripper_task_state); break;
    case StatusItem::CTRL_IO_TOOL: node.publishMsg(topic, c.ctrl_io_tool); break;
    case StatusItem::CUR_TCP_POSE: node.publishMsg(topic, c.cur_tcp_pose); break;
    case StatusItem::REF_TCP_POSE: node.publishMsg(topic, c.ref_tcp_pose); break;
    case StatusItem::CUR_TOOL_POSE: node.publishMsg(topic, c.cur_tool_pose); break;
    case StatusItem::REF_TOOL_POSE: node.publishMsg(topic, c.ref_tool_pose); break;
    case StatusItem::MOTOR_DOWNLINE: node.publishMsg(topic, c.motor_downline); break;
    default: break;
  }
}

template <typename T>
void Interpolator::publishItemNow(int item, const T& value) {
  if (!status_publisher_) return;
  const auto it = publish_topics_.find(item);
  if (it == publish_topics_.end()) return;
  status_publisher_->publishMsg(it->second, value);
}

template void Interpolator::publishItemNow<bool>(int, const bool&);
template void Interpolator::publishItemNow<JointData>(int, const JointData&);

Interpolator::QueueTail Interpolator::getQueueTail() {
  std::lock_guard<std::mutex> queue_lock(cmd_queue_.mutex_);
  QueueTail tail;
  tail.count = cmd_queue_.queue_.size();
  if (!cmd_queue_.queue_.empty()) tail.last_type = cmd_queue_.queue_.back()->cmd_type_;
  return tail;
}
