#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "robot_para.h"

class KinematicsInterface;
class DynamicsInterface;
class CollisionDetectorInterface;
class ForceCtrlFunction;

// Operating modes; the robot only stores them, the control loop and command node act on them.
enum WorkMode : int {
  NORMALMODE = 0,
  VELOCITYMODE = 1,
  FORCEMODE = 2,
  LEARNMODE = 3,
  TELEOPERATORJOYSTICKMODE = 4,
  DUALARMMASTERMODE = 5,
  DUALARMSLAVEMODE = 6,
};

// Space the joystick samples are interpreted in.
enum TeleSpace : int {
  NOSPACE = 0,
  JOINTSPACE = 1,
  CARTESIANSPACE = 2,
};

// The one object through which the rest of the controller reaches the arm: parameters, motors,
// tool devices, model objects and operating mode.
//
// Result codes: 0 success; -1 a refused input (wrong length, non-finite value, unknown id);
// a motor's own code when a motor fails; the mapping operations return the length of their
// printed size line on a length mismatch. No operation throws after construction.
class Robot {
 public:
  // Loads the parameter file; on failure records a FATAL status and ends the process with
  // exit status 1.
  explicit Robot(std::string robot_para_file);
  virtual ~Robot();

  Robot(const Robot&) = delete;
  Robot& operator=(const Robot&) = delete;

  // Joint <-> motor mapping through the matrices of RobotPara. Both vectors must hold axis_num
  // values; the output is left untouched otherwise.
  virtual int convertJointToMotor(const std::vector<double>& joint, std::vector<double>& motor);
  virtual int convertMotorToJoint(const std::vector<double>& motor, std::vector<double>& joint);
  virtual int convertJointTorqueToMotorTorque(const std::vector<double>& joint_torque,
                                              std::vector<double>& motor_torque);
  virtual int convertMotorTorqueToJointTorque(const std::vector<double>& motor_torque,
                                              std::vector<double>& joint_torque);

  // All-axes motor loops: axes in order, the first failing motor stops the loop.
  int setMotorVelocity(const std::vector<double>& motor_velocity);
  int setMotorPosition(const std::vector<double>& motor_positions);
  int setMotorPosition(const std::vector<double>& motor_positions,
                       const std::vector<double>& motor_velocities);
  // Every motor is sent its value even when an earlier one fails, so that a braking reaches
  // them all; results[i] becomes motor i's code. The first failing motor's code is returned, 0
  // when every motor took its value; each failure prints the loop's error line. Without
  // velocities each motor gets the position-only command.
  int setEveryMotorPosition(const std::vector<double>& motor_positions,
                            const std::vector<double>* motor_velocities, std::vector<int>& results);
  int setEveryMotorVelocity(const std::vector<double>& motor_velocities, std::vector<int>& results);
  int getMotorPosition(std::vector<double>& motor_positions);
  int getMotorVelocity(std::vector<double>& motor_velocitys);
  int getMotorTorque(std::vector<double>& motor_torques);

  // Joint commands: clamp to the axis limits, map to motor values, send.
  int setJointVelocity(const std::vector<double>& joint_velocities);
  int setJointPosition(const std::vector<double>& joint_positions);
  int setJointPositionVelocity(const std::vector<double>& joint_positions,
                               const std::vector<double>& joint_velocities);
  int setJointPositionOffset(const std::vector<double>& offset);
  int setSingleMotorPosition(int axis, double position);

  int getEnableStatus(bool* all_enabled);
  // The same, also telling whether any motor answered enabled (before a failing one).
  int getEnableStatus(bool* all_enabled, bool* any_enabled);
  // The same, also giving each motor's own answer (1 enabled) in each_enabled, sized axis_num;
  // the motors after a failing one keep their last answers there.
  int getEnableStatus(bool* all_enabled, bool* any_enabled, std::vector<char>& each_enabled);

  int getWorkMode();
  int setWorkMode(int mode);
  int getTeleSpace();
  int setTeleSpace(int space);
  int resetWorkMode();
  int resetTeleSpace();

  // Tool devices of robot_para_.ctrl_io_map_.
  int getCtrlIoStatus(int ctrl_io_id, int* status);
  int setCtrlIoCmd(int ctrl_io_id, int io_cmd);
  // Tells the device its last command was given up on; an unknown id is ignored.
  void cancelCtrlIoCmd(int ctrl_io_id);
  int checkCtrlIo(int ctrl_io_id);
  void deleteCtrlIo(int ctrl_io_id);

  RobotPara& getRobotPara();
  std::shared_ptr<KinematicsInterface>& getKinematics();
  std::shared_ptr<DynamicsInterface>& getDynamics();
  std::shared_ptr<CollisionDetectorInterface>& getCollisionDetector();
  std::shared_ptr<ForceCtrlFunction>& getForceCtrlFunction();

  // Rigid-body plus friction torque of the dynamics model; empty when the model is missing or
  // refuses the input.
  std::vector<double> computeJointTorque(const std::vector<double>& q,
                                         const std::vector<double>& qd,
                                         const std::vector<double>& qdd, double t);

 protected:
  RobotPara robot_para_;
  std::shared_ptr<RobotPara> robot_para_ptr_;
  std::shared_ptr<KinematicsInterface> kinematics_;
  std::shared_ptr<DynamicsInterface> dynamics_;
  std::shared_ptr<CollisionDetectorInterface> collision_detector_;
  std::shared_ptr<ForceCtrlFunction> force_ctrl_function_;

 private:
  int work_mode_ = NORMALMODE;
  int tele_space_ = NOSPACE;
  std::mutex work_mode_mutex_;
  std::mutex tele_space_mutex_;
};
