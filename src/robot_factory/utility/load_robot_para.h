#pragma once

#include <string>

#include "robot_para.h"

// Results of LoadRobotPara::loadRobotPara.
namespace load_result {
constexpr int kOk = 0;
constexpr int kNotDefined = -1;  // file missing, section missing, count differs from axis_num
constexpr int kBadContent = -2;  // matrix shape, value counts, singular or non-finite values
constexpr int kYamlError = -3;   // malformed document, missing or unconvertible scalar
constexpr int kMotorInit = -4;   // a motor failed its initialisation tries
constexpr int kNoDevice = -5;    // a device factory could not build a motor or tool device
}  // namespace load_result

// Reads the robot parameter file into a RobotPara record, creates the motors and tool
// devices, derives the joint/motor mapping matrices and initialises every motor.
// Every failure prints one line and returns a load_result code.
class LoadRobotPara {
 public:
  int loadRobotPara(std::string path, RobotPara& robot_para);

  // Fills min_motor_pos/max_motor_pos: the exact motor interval reachable inside the joint
  // limits through joint2motor_pos_matrix.
  void computeMotorPosLimit(RobotPara& robot_para);

  // Up to three initMotor tries per axis, in axis order; the first axis that fails all three
  // is recorded as FATAL with code 3 and gives kMotorInit, leaving later axes untouched.
  int initMotors(RobotPara& robot_para);
};
