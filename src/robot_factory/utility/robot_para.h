/*
 * Plain records for the robot parameter file: modified DH values per link, per-axis limits with
 * the axis motor, Cartesian speed limits, joint/motor mapping matrices, dynamics values, control
 * I/O devices with their mount transforms, and remote-control values. LoadRobotPara::loadRobotPara
 * fills one RobotPara, and the motor and device handles are shared_ptr, so copies of the record
 * reach the same objects.
 */
#pragma once

#include <Eigen/Dense>

#include <map>
#include <memory>
#include <vector>

#include "ctrl_io_interface.h"
#include "motor_interface.h"

struct MdhPara {
  std::vector<double> zds;     // link offsets d
  std::vector<double> xas;     // link lengths a
  std::vector<double> alphas;  // link twists, radians
  std::vector<double> qzeros;  // joint zero offsets, radians
};

struct AxisPara {
  double min_joint_pos = 0.0;
  double max_joint_pos = 0.0;
  double max_joint_vel = 0.0;
  double max_joint_acc = 0.0;
  double reduction_ratio = 0.0;
  // Device factory output; FakeMotor and other MotorInterface implementations can be swapped in
  // here after loading.
  std::shared_ptr<MotorInterface> motor;
  double max_motor_vel = 0.0;
  double max_motor_acc = 0.0;
  double joint_pos_error_threshold = 0.0;
  // Not read from the file: LoadRobotPara::computeMotorPosLimit derives this and max_motor_pos
  // from the joint limits through joint2motor_pos_matrix.
  double min_motor_pos = 0.0;
  double max_motor_pos = 0.0;
  double emergency_stop_acc = 0.0;
};

struct CartesianPara {
  double max_line_v = 0.0;
  double max_rotation_w = 0.0;
};

struct DynamicsPara {
  std::vector<double> inertial_para;
  std::vector<double> friction_para;
};

struct DynamicsApplicationPara {
  std::vector<double> signal_bound_para;
  std::vector<double> admittance_para;
};

struct CtrlIoDevice {
  Eigen::MatrixXd mount_transform;  // 4x4
  std::shared_ptr<CtrlIoInterface> device;
};

struct JoyRemotePara {
  std::vector<double> joint_space_para;
  std::vector<double> cartesian_space_para;
};

// The robot parameter record read from the YAML parameter file. Copies share the device objects.
struct RobotPara {
  int axis_num = 0;
  MdhPara mdh_para;
  // Expected to hold axis_num entries; loadRobotPara returns kNotDefined when a count differs from
  // axis_num.
  std::vector<AxisPara> axis_paras;
  CartesianPara cartesian_para;
  Eigen::MatrixXd motor2joint_matrix;
  Eigen::MatrixXd motor2joint_pos_matrix;
  Eigen::MatrixXd motor2joint_torque_matrix;
  Eigen::MatrixXd joint2motor_pos_matrix;
  Eigen::MatrixXd joint2motor_torque_matrix;
  DynamicsPara dynamics_para;
  DynamicsApplicationPara dynamics_application_para;
  std::map<int, CtrlIoDevice> ctrl_io_map_;
  int cur_ctrl_io_id = 0;
  JoyRemotePara joy_remote_para;
};
