/*
 * Drives an arm's motors from joint-space commands and reports their state, with the arm's
 * parameters loaded from a file when the Robot is built. Joint vectors become motor vectors
 * through the square matrices in robot_para_. Commands are sized, clamped to the joint limits and
 * checked for finite values before each axis's motor is called in axis order, and readings come
 * back the same way. Work mode and tele space each sit behind their own mutex, and tool devices
 * are looked up by id in ctrl_io_map_. The destructor drains the device owners from both parameter
 * records and releases them in one call.
 */
#include "robot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "collision_detector_interface.h"
#include "dynamics_interface.h"
#include "force_ctrl_function.h"
#include "kinematics_interface.h"
#include "load_robot_para.h"
#include "logger.h"
#include "release_together.h"
#include "status_logger.h"

namespace {

// Per-thread scratch vectors: the joint commands run every control cycle (and on executor
// threads), and must not allocate once warmed up.
struct Scratch {
  std::vector<double> joints;
  std::vector<double> motors;
  std::vector<double> velocities;
  std::vector<double> motor_velocities;
};

// Hands out this thread's scratch vectors set to n zeros; assign keeps existing capacity, so once
// the largest n has been seen no call allocates. Every call zeroes all four, so a caller takes the
// reference once and must not call scratch again while it still needs the values.
Scratch& scratch(std::size_t n) {
  thread_local Scratch s;
  s.joints.assign(n, 0.0);
  s.motors.assign(n, 0.0);
  s.velocities.assign(n, 0.0);
  s.motor_velocities.assign(n, 0.0);
  return s;
}

// Values above upper become upper and values below lower become lower; a NaN fails both tests and
// passes through, and the allFinite check in the motor loops then refuses it.
double clampToRange(double value, double lower, double upper) {
  if (value > upper) return upper;
  if (value < lower) return lower;
  return value;
}

bool allFinite(const std::vector<double>& values) {
  for (double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// Prints a size line and returns the printed character count (never 0).
int sizeMismatch(const char* format, std::size_t input, std::size_t output) {
  // printf returns a negative value on output failure and the character count otherwise; mapping
  // anything not positive to 1 keeps the result a nonzero code, so callers testing for nonzero
  // always see the mismatch.
  const int printed = std::printf(format, static_cast<unsigned long>(input),
                                  static_cast<unsigned long>(output));
  return printed > 0 ? printed : 1;
}

int refuse(const char* line) {
  std::printf("%s\n", line);
  return -1;
}

}  // namespace

// Loads the parameter file into a shared record; on failure it logs a fatal status and ends the
// process with exit code 1, so a constructed Robot always holds loaded parameters.
Robot::Robot(std::string robot_para_file) {
  auto loader = std::make_shared<LoadRobotPara>();
  robot_para_ptr_ = std::make_shared<RobotPara>();
  if (loader->loadRobotPara(robot_para_file, *robot_para_ptr_) != 0) {
    StatusLogger::instance()->log(RobotStatus::FATAL, 2, __FILE__, __LINE__,
                                  "load yaml file failed\n");
    std::exit(1);
  }
  // The motor and tool-device calls below all go through this copy, not the shared record.
  robot_para_ = *robot_para_ptr_;
  {
    // Starts in NORMALMODE and NOSPACE, the same values resetWorkMode and resetTeleSpace restore.
    std::lock_guard<std::mutex> lock(work_mode_mutex_);
    work_mode_ = NORMALMODE;
    std::printf("The robot workmode is NORMALMODE.\n");
  }
  {
    std::lock_guard<std::mutex> lock(tele_space_mutex_);
    tele_space_ = NOSPACE;
    std::printf("The robot telespace is NOSPACE.\n");
  }
}

namespace {

// Moves the record's device owners out, so the robot's copies no longer keep them.
void takeDevices(RobotPara* para, std::vector<std::shared_ptr<void>>* owners) {
  // Each axis motor owner and each control-IO device owner is moved into owners, leaving the
  // record's entries empty.
  for (AxisPara& axis : para->axis_paras) owners->push_back(std::move(axis.motor));
  for (auto& entry : para->ctrl_io_map_) owners->push_back(std::move(entry.second.device));
}

}  // namespace

// Motors and tool devices close together: each bus's bounded wait for its queued frames runs
// beside the others' instead of after them.
Robot::~Robot() {
  // Both records are drained because robot_para_ is a copy of *robot_para_ptr_ and each holds its
  // own owners of the same devices; draining only one would leave the devices held by the other.
  std::vector<std::shared_ptr<void>> owners;
  takeDevices(&robot_para_, &owners);
  if (robot_para_ptr_) takeDevices(robot_para_ptr_.get(), &owners);
  releaseTogether(std::move(owners));
}

// ---------------------------------------------------------------- joint/motor mapping

namespace {

// Computes output = matrix * input for a square matrix of axis_num rows. Any size mismatch of
// input, output or matrix returns the positive count from sizeMismatch and leaves output
// unchanged; 0 means success.
int multiply(const Eigen::MatrixXd& matrix, int axis_num, const std::vector<double>& input,
             std::vector<double>& output, const char* size_format) {
  const std::size_t n = static_cast<std::size_t>(axis_num);
  if (input.size() != n || output.size() != n || matrix.rows() != axis_num ||
      matrix.cols() != axis_num) {
    return sizeMismatch(size_format, input.size(), output.size());
  }
  // When input and output are one vector, writing output[i] would change a value that later rows
  // still read. With the swap matrix [[0,1],[1,0]] on (1, 2) the result is (2, 1), but in place it
  // would be (2, 2). This path copies, so it allocates.
  if (&input == &output) {
    const std::vector<double> copy = input;
    return multiply(matrix, axis_num, copy, output, size_format);
  }
  for (int i = 0; i < axis_num; ++i) {
    double sum = 0.0;
    for (int j = 0; j < axis_num; ++j) sum += matrix(i, j) * input[static_cast<std::size_t>(j)];
    output[static_cast<std::size_t>(i)] = sum;
  }
  return 0;
}

// The two %lu receive the input size and then the output size.
constexpr const char* kPosSizeLine = "pos size()!=robot_para_.axis_num,%lu,%lu\n";
constexpr const char* kTorqueSizeLine = "torque size()!=robot_para_.axis_num,%lu,%lu\n";

}  // namespace

// motor must already hold axis_num entries; it is not resized.
int Robot::convertJointToMotor(const std::vector<double>& joint, std::vector<double>& motor) {
  return multiply(robot_para_.joint2motor_pos_matrix, robot_para_.axis_num, joint, motor,
                  kPosSizeLine);
}

int Robot::convertMotorToJoint(const std::vector<double>& motor, std::vector<double>& joint) {
  return multiply(robot_para_.motor2joint_pos_matrix, robot_para_.axis_num, motor, joint,
                  kPosSizeLine);
}

int Robot::convertJointTorqueToMotorTorque(const std::vector<double>& joint_torque,
                                           std::vector<double>& motor_torque) {
  return multiply(robot_para_.joint2motor_torque_matrix, robot_para_.axis_num, joint_torque,
                  motor_torque, kTorqueSizeLine);
}

int Robot::convertMotorTorqueToJointTorque(const std::vector<double>& motor_torque,
                                           std::vector<double>& joint_torque) {
  return multiply(robot_para_.motor2joint_torque_matrix, robot_para_.axis_num, motor_torque,
                  joint_torque, kTorqueSizeLine);
}

// ---------------------------------------------------------------- motor loops

int Robot::setMotorVelocity(const std::vector<double>& motor_velocity) {
  // Axes are sent in order and the loop stops at the first motor that returns nonzero, passing its
  // code back; axes before it already run at the new velocity and those after keep the old one.
  // The printed axis number counts from 1.
  const std::size_t n = static_cast<std::size_t>(robot_para_.axis_num);
  if (motor_velocity.size() != n) return refuse("motor_velocity.size()!=robot_para_.axis_num");
  // Last check before the motors: nothing non-finite reaches them.
  if (!allFinite(motor_velocity)) return refuse("motor_velocity holds a non-finite value");
  for (std::size_t i = 0; i < n; ++i) {
    const int result = robot_para_.axis_paras[i].motor->setMotorVelocity(motor_velocity[i]);
    if (result != 0) {
      std::printf("%d (start from 1) axis setMotorVelocity error! error code=<%d>\n",
                  static_cast<int>(i + 1), result);
      return result;
    }
  }
  return 0;
}

int Robot::setMotorPosition(const std::vector<double>& motor_positions) {
  // Same order and early stop as setMotorVelocity: a failing axis leaves the axes after it at
  // their old targets.
  const std::size_t n = static_cast<std::size_t>(robot_para_.axis_num);
  if (motor_positions.size() != n) return refuse("motor_positions.size()!=robot_para_.axis_num");
  if (!allFinite(motor_positions)) return refuse("motor_positions holds a non-finite value");
  for (std::size_t i = 0; i < n; ++i) {
    const int result = robot_para_.axis_paras[i].motor->setMotorPosition(motor_positions[i]);
    if (result != 0) {
      std::printf("%d (start from 1) axis setMotorPosition error! error code=<%d>\n",
                  static_cast<int>(i + 1), result);
      return result;
    }
  }
  return 0;
}

int Robot::setMotorPosition(const std::vector<double>& motor_positions,
                            const std::vector<double>& motor_velocities) {
  // Each axis gets its position and velocity in one motor call; both vectors must be exactly
  // axis_num long and finite.
  const std::size_t n = static_cast<std::size_t>(robot_para_.axis_num);
  if (motor_positions.size() != n) return refuse("motor_positions.size()!=robot_para_.axis_num");
  if (motor_velocities.size() != n) {
    return refuse("motor_velocities.size()!=robot_para_.axis_num");
  }
  if (!allFinite(motor_positions) || !allFinite(motor_velocities)) {
    return refuse("motor_positions or motor_velocities holds a non-finite value");
  }
  for (std::size_t i = 0; i < n; ++i) {
    const int result = robot_para_.axis_paras[i].motor->setMotorPosition(motor_positions[i],
                                                                         motor_velocities[i]);
    if (result != 0) {
      std::printf("%d (start from 1) axis setMotorPosition error! error code=<%d>\n",
                  static_cast<int>(i + 1), result);
      return result;
    }
  }
  return 0;
}

int Robot::setEveryMotorPosition(const std::vector<double>& motor_positions,
                                 const std::vector<double>* motor_velocities,
                                 std::vector<int>& results) {
  const std::size_t n = static_cast<std::size_t>(robot_para_.axis_num);
  // Filled with -1 before any check, so after a size or finite-value refusal every axis reads -1,
  // meaning it was not attempted.
  results.assign(n, -1);
  if (motor_positions.size() != n) return refuse("motor_positions.size()!=robot_para_.axis_num");
  if (motor_velocities != nullptr && motor_velocities->size() != n) {
    return refuse("motor_velocities.size()!=robot_para_.axis_num");
  }
  if (!allFinite(motor_positions) || (motor_velocities != nullptr && !allFinite(*motor_velocities))) {
    return refuse("motor_positions or motor_velocities holds a non-finite value");
  }
  // Unlike setMotorPosition, every axis is tried even after a failure; results holds each axis's
  // code and the return is the first nonzero code in axis order, or 0.
  int first_failure = 0;
  for (std::size_t i = 0; i < n; ++i) {
    MotorInterface& motor = *robot_para_.axis_paras[i].motor;
    // A null velocity pointer selects the position-only motor call for every axis.
    const int result = motor_velocities != nullptr
                           ? motor.setMotorPosition(motor_positions[i], (*motor_velocities)[i])
                           : motor.setMotorPosition(motor_positions[i]);
    results[i] = result;
    if (result == 0) continue;
    std::printf("%d (start from 1) axis setMotorPosition error! error code=<%d>\n",
                static_cast<int>(i + 1), result);
    if (first_failure == 0) first_failure = result;
  }
  return first_failure;
}

int Robot::setEveryMotorVelocity(const std::vector<double>& motor_velocities,
                                 std::vector<int>& results) {
  const std::size_t n = static_cast<std::size_t>(robot_para_.axis_num);
  results.assign(n, -1);
  if (motor_velocities.size() != n) return refuse("motor_velocity.size()!=robot_para_.axis_num");
  if (!allFinite(motor_velocities)) return refuse("motor_velocity holds a non-finite value");
  // Every axis is tried; the return is the first nonzero code in axis order, or 0.
  int first_failure = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int result = robot_para_.axis_paras[i].motor->setMotorVelocity(motor_velocities[i]);
    results[i] = result;
    if (result == 0) continue;
    std::printf("%d (start from 1) axis setMotorVelocity error! error code=<%d>\n",
                static_cast<int>(i + 1), result);
    if (first_failure == 0) first_failure = result;
  }
  return first_failure;
}

int Robot::getMotorPosition(std::vector<double>& motor_positions) {
  // The caller sizes the vector to axis_num; on a failing axis the earlier entries already hold
  // new readings while the later ones keep their old values.
  const std::size_t n = static_cast<std::size_t>(robot_para_.axis_num);
  if (motor_positions.size() != n) return refuse("motor_positions.size()!=robot_para_.axis_num");
  for (std::size_t i = 0; i < n; ++i) {
    const int result = robot_para_.axis_paras[i].motor->getMotorPosition(&motor_positions[i]);
    if (result != 0) {
      std::printf("%d (start from 1) axis getMotorPosition error! error code=<%d>\n",
                  static_cast<int>(i + 1), result);
      return result;
    }
  }
  return 0;
}

int Robot::getMotorVelocity(std::vector<double>& motor_velocitys) {
  // Same sizing and early-stop rules as getMotorPosition.
  const std::size_t n = static_cast<std::size_t>(robot_para_.axis_num);
  if (motor_velocitys.size() != n) return refuse("motor_velocitys.size()!=robot_para_.axis_num");
  for (std::size_t i = 0; i < n; ++i) {
    const int result = robot_para_.axis_paras[i].motor->getVelocity(&motor_velocitys[i]);
    if (result != 0) {
      std::printf("%d (start from 1) axis getVelocity error! error code=<%d>\n",
                  static_cast<int>(i + 1), result);
      return result;
    }
  }
  return 0;
}

int Robot::getMotorTorque(std::vector<double>& motor_torques) {
  // Same sizing and early-stop rules as getMotorPosition.
  const std::size_t n = static_cast<std::size_t>(robot_para_.axis_num);
  if (motor_torques.size() != n) return refuse("motor_torques.size()!=robot_para_.axis_num");
  for (std::size_t i = 0; i < n; ++i) {
    const int result = robot_para_.axis_paras[i].motor->getTorque(&motor_torques[i]);
    if (result != 0) {
      std::printf("%d (start from 1) axis getTorque error! error code=<%d>\n",
                  static_cast<int>(i + 1), result);
      return result;
    }
  }
  return 0;
}

// ---------------------------------------------------------------- joint commands

int Robot::setJointVelocity(const std::vector<double>& joint_velocities) {
  const std::size_t n = static_cast<std::size_t>(robot_para_.axis_num);
  // Longer vectors are accepted and only the first axis_num values used; each velocity is clamped
  // to plus or minus max_joint_vel, so -1.5 with a limit of 1.0 becomes -1.0.
  if (joint_velocities.size() < n) return refuse("joint_velocities.size()<robot_para_.axis_num");
  // The scratch vectors already hold axis_num entries, the size convertJointToMotor requires of
  // both input and output.
  Scratch& s = scratch(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double limit = robot_para_.axis_paras[i].max_joint_vel;
    s.joints[i] = clampToRange(joint_velocities[i], -limit, limit);
  }
  convertJointToMotor(s.joints, s.motors);
  return setMotorVelocity(s.motors);
}

int Robot::setJointPosition(const std::vector<double>& joint_positions) {
  const std::size_t n = static_cast<std::size_t>(robot_para_.axis_num);
  // Each position is clamped into [min_joint_pos, max_joint_pos] before mapping, so 3.5 with a
  // maximum of 3.0 is sent as the motor value of 3.0.
  if (joint_positions.size() < n) return refuse("joint_positions.size()<robot_para_.axis_num");
  Scratch& s = scratch(n);
  for (std::size_t i = 0; i < n; ++i) {
    const AxisPara& axis = robot_para_.axis_paras[i];
    s.joints[i] = clampToRange(joint_positions[i], axis.min_joint_pos, axis.max_joint_pos);
  }
  convertJointToMotor(s.joints, s.motors);
  return setMotorPosition(s.motors);
}

int Robot::setJointPositionVelocity(const std::vector<double>& joint_positions,
                                    const std::vector<double>& joint_velocities) {
  const std::size_t n = static_cast<std::size_t>(robot_para_.axis_num);
  // A short velocity vector must not turn into zero velocities on the missing axes.
  if (joint_positions.size() < n) return refuse("joint_positions.size()<robot_para_.axis_num");
  if (joint_velocities.size() < n) {
    return refuse("joint_velocities.size()<robot_para_.axis_num");
  }
  Scratch& s = scratch(n);
  for (std::size_t i = 0; i < n; ++i) {
    const AxisPara& axis = robot_para_.axis_paras[i];
    s.joints[i] = clampToRange(joint_positions[i], axis.min_joint_pos, axis.max_joint_pos);
    // Velocities are copied unclamped; only positions are limited, and both go through the
    // position matrix.
    s.velocities[i] = joint_velocities[i];
  }
  convertJointToMotor(s.joints, s.motors);
  convertJointToMotor(s.velocities, s.motor_velocities);
  return setMotorPosition(s.motors, s.motor_velocities);
}

// Moves each joint by offset from where it is now: reads the motor positions, maps them to joints,
// adds and clamps, then maps back. Joint 0.2 with offset 0.3 and maximum 0.4 goes to 0.4, and each
// motor is then sent its position with velocity 0.5.
int Robot::setJointPositionOffset(const std::vector<double>& offset) {
  const std::size_t n = static_cast<std::size_t>(robot_para_.axis_num);
  if (offset.size() < n) return refuse("offset.size()<robot_para_.axis_num");
  Scratch& s = scratch(n);
  // Offsets from positions that could not be read would move the arm to garbage.
  if (const int result = getMotorPosition(s.motors)) return result;
  convertMotorToJoint(s.motors, s.joints);
  for (std::size_t i = 0; i < n; ++i) {
    const AxisPara& axis = robot_para_.axis_paras[i];
    s.joints[i] = clampToRange(s.joints[i] + offset[i], axis.min_joint_pos, axis.max_joint_pos);
  }
  convertJointToMotor(s.joints, s.motors);
  // This path calls the motors directly rather than through setMotorPosition, so the finite check
  // is repeated here.
  if (!allFinite(s.motors)) return refuse("motor_positions holds a non-finite value");
  for (std::size_t i = 0; i < n; ++i) {
    // Stops at the first failing axis, as setMotorPosition does.
    const int result = robot_para_.axis_paras[i].motor->setMotorPosition(s.motors[i], 0.5);
    if (result != 0) {
      std::printf("%d (start from 1) axis setMotorPosition error! error code=<%d>\n",
                  static_cast<int>(i + 1), result);
      return result;
    }
  }
  return 0;
}

int Robot::setSingleMotorPosition(int axis, double position) {
  // axis counts from 0 here, while the motor loops print axes counting from 1; position is a motor
  // position, with no joint mapping or limit clamping.
  if (axis < 0 || axis >= robot_para_.axis_num) {
    std::printf("setSingleMotorPosition: axis %d is not between 0 and %d\n", axis,
                robot_para_.axis_num - 1);
    return -1;
  }
  if (!std::isfinite(position)) return refuse("setSingleMotorPosition: position is not finite");
  return robot_para_.axis_paras[static_cast<std::size_t>(axis)].motor->setMotorPosition(position);
}

// ---------------------------------------------------------------- enable status

int Robot::getEnableStatus(bool* all_enabled) {
  // Only all_enabled reaches the caller; any_enabled is discarded.
  bool any_enabled = false;
  return getEnableStatus(all_enabled, &any_enabled);
}

int Robot::getEnableStatus(bool* all_enabled, bool* any_enabled) {
  // The per-axis flags are collected into a local vector and discarded.
  std::vector<char> each_enabled;
  return getEnableStatus(all_enabled, any_enabled, each_enabled);
}

int Robot::getEnableStatus(bool* all_enabled, bool* any_enabled,
                           std::vector<char>& each_enabled) {
  if (all_enabled == nullptr || any_enabled == nullptr) return -1;
  // each_enabled only grows to axis_num entries and never shrinks; a longer vector keeps its extra
  // entries.
  if (each_enabled.size() < static_cast<std::size_t>(std::max(robot_para_.axis_num, 0))) {
    each_enabled.resize(static_cast<std::size_t>(robot_para_.axis_num), 0);
  }
  *all_enabled = true;
  *any_enabled = false;
  bool enabled = true;
  for (int i = 0; i < robot_para_.axis_num; ++i) {
    const int result =
        robot_para_.axis_paras[static_cast<std::size_t>(i)].motor->getEnableStatus(&enabled);
    // On a failing axis the call returns that code at once with all_enabled false, while
    // any_enabled and each_enabled keep what earlier axes set. With no axes the result is
    // all_enabled true and any_enabled false.
    if (result != 0) {
      *all_enabled = false;
      LOG_WARN("The <{}> axis return error_code=<{}> when getEnableStatus.", i + 1, result);
      return result;
    }
    // The flag is not reset between motors: one that leaves it alone answers as the one before.
    each_enabled[static_cast<std::size_t>(i)] = enabled ? 1 : 0;
    if (enabled) {
      *any_enabled = true;
    } else {
      *all_enabled = false;
    }
  }
  return 0;
}

// ---------------------------------------------------------------- work mode, tele space

int Robot::getWorkMode() {
  std::lock_guard<std::mutex> lock(work_mode_mutex_);
  return work_mode_;
}

int Robot::setWorkMode(int mode) {
  std::lock_guard<std::mutex> lock(work_mode_mutex_);
  // Any value from NORMALMODE to DUALARMSLAVEMODE inclusive is taken; others log a warning and
  // leave the mode unchanged.
  if (mode < NORMALMODE || mode > DUALARMSLAVEMODE) {
    LOG_WARN("WorkMode set input is error.");
    return -1;
  }
  work_mode_ = mode;
  return 0;
}

int Robot::getTeleSpace() {
  std::lock_guard<std::mutex> lock(tele_space_mutex_);
  return tele_space_;
}

int Robot::setTeleSpace(int space) {
  std::lock_guard<std::mutex> lock(tele_space_mutex_);
  // Only NOSPACE, JOINTSPACE and CARTESIANSPACE are stored, each logged by name under the lock;
  // any other value returns -1 and leaves tele space unchanged.
  switch (space) {
    case NOSPACE:
      LOG_INFO("The robot telespace is NOSPACE.");
      break;
    case JOINTSPACE:
      LOG_INFO("The robot telespace is JOINTSPACE.");
      break;
    case CARTESIANSPACE:
      LOG_INFO("The robot telespace is CARTESIANSPACE.");
      break;
    default:
      LOG_INFO("TeleSpace set input is error.");
      return -1;
  }
  tele_space_ = space;
  return 0;
}

int Robot::resetWorkMode() {
  // Takes the same mutex as setWorkMode, so a reset never interleaves with a set.
  std::lock_guard<std::mutex> lock(work_mode_mutex_);
  work_mode_ = NORMALMODE;
  std::printf("The robot workmode is NORMALMODE.\n");
  return 0;
}

int Robot::resetTeleSpace() {
  std::lock_guard<std::mutex> lock(tele_space_mutex_);
  tele_space_ = NOSPACE;
  std::printf("The robot telespace is NOSPACE.\n");
  return 0;
}

// ---------------------------------------------------------------- tool devices

int Robot::getCtrlIoStatus(int ctrl_io_id, int* status) {
  const auto entry = robot_para_.ctrl_io_map_.find(ctrl_io_id);
  // Returns -1 when the id is absent, the device owner is empty or status is null; otherwise it
  // returns the device's own code.
  if (entry == robot_para_.ctrl_io_map_.end() || !entry->second.device || status == nullptr) {
    return -1;
  }
  return entry->second.device->getIoStatus(status);
}

int Robot::setCtrlIoCmd(int ctrl_io_id, int io_cmd) {
  const auto entry = robot_para_.ctrl_io_map_.find(ctrl_io_id);
  if (entry == robot_para_.ctrl_io_map_.end() || !entry->second.device) return -1;
  return entry->second.device->setIoCmd(io_cmd);
}

void Robot::cancelCtrlIoCmd(int ctrl_io_id) {
  const auto entry = robot_para_.ctrl_io_map_.find(ctrl_io_id);
  // Unknown ids and empty device owners are ignored without any message.
  if (entry != robot_para_.ctrl_io_map_.end() && entry->second.device) {
    entry->second.device->cancelIoCmd();
  }
}

int Robot::checkCtrlIo(int ctrl_io_id) {
  // Only checks that the id is in the map; an entry whose device owner is empty still answers 0.
  return robot_para_.ctrl_io_map_.count(ctrl_io_id) != 0 ? 0 : -1;
}

void Robot::deleteCtrlIo(int ctrl_io_id) {
  // An empty map and an absent id each print their own line; neither case is reported to the
  // caller.
  if (robot_para_.ctrl_io_map_.empty()) {
    std::printf("ctrl_io_map_ is empty!\n");
    return;
  }
  if (robot_para_.ctrl_io_map_.erase(ctrl_io_id) == 0) {
    std::printf("can not find %d io!\n", ctrl_io_id);
  }
}

// ---------------------------------------------------------------- accessors

RobotPara& Robot::getRobotPara() { return robot_para_; }
// These accessors return references to the members themselves, so callers can replace or reset the
// kinematics, dynamics, collision detector and force-control objects in place.
std::shared_ptr<KinematicsInterface>& Robot::getKinematics() { return kinematics_; }
std::shared_ptr<DynamicsInterface>& Robot::getDynamics() { return dynamics_; }
std::shared_ptr<CollisionDetectorInterface>& Robot::getCollisionDetector() {
  return collision_detector_;
}
std::shared_ptr<ForceCtrlFunction>& Robot::getForceCtrlFunction() { return force_ctrl_function_; }

std::vector<double> Robot::computeJointTorque(const std::vector<double>& q,
                                              const std::vector<double>& qd,
                                              const std::vector<double>& qdd, double t) {
  // Returns an empty vector when no dynamics object is set, or when it throws
  // std::invalid_argument, which is logged; any other exception passes on to the caller.
  if (!dynamics_) return {};
  try {
    return dynamics_->computeJointTorque(q, qd, qdd, t);
  } catch (const std::invalid_argument& error) {
    LOG_WARN("computeJointTorque refused: {}", error.what());
    return {};
  }
}
