/*
 * Reads the robot's YAML parameter file into a RobotPara, creates its motors and tool devices, and
 * initialises the motors. loadRobotPara checks the file, then readDocument parses the sections in
 * a fixed order; each step returns a load_result code, and the first nonzero code ends the load,
 * leaving whatever was already pushed into robot_para. axis_num is read first because every length
 * check compares with it, and the axis section comes before the matrix because the mapping steps
 * divide by the reduction ratios. Motors are allocated while parsing but initialised only after
 * the whole document is accepted and the motor position limits are derived.
 */
#include "load_robot_para.h"

#include <yaml-cpp/yaml.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>

#include "ctrl_io/ctrl_io_factory.h"
#include "ctrl_motor/common/motor_factory.h"
#include "damiao_motor.h"
#include "log_colors.h"
#include "status_logger.h"
#include "virtual_gripper.h"
#include "virtual_motor.h"

// The document is read through non-const nodes on purpose: an absent key then yields an
// undefined node of size 0 (a section "not defined") instead of an invalid node, so that
// every missing section gets its own message.

namespace {

// Each motor gets at most this many initMotor calls; the first call that returns 0 ends the tries.
constexpr int kMotorInitTries = 3;

void printError(const std::string& text) {
  std::cout << BOLD_RED << text << COLOR_RESET << std::endl;
}

void printSuccess(const std::string& text) {
  std::cout << BOLD_GREEN << text << COLOR_RESET << std::endl;
}

// A section is defined when it holds at least one element.
bool isDefined(const YAML::Node& node) { return node.size() > 0; }

bool allFinite(const std::vector<double>& values) {
  for (double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// Returns 0 (kOk) or kBadContent, so callers can test it in an if with initializer and stop at the
// first bad list.
int refuseNonFinite(const std::vector<double>& values, const std::string& what) {
  if (allFinite(values)) return load_result::kOk;
  printError("Error: " + what + " holds a value that is not a finite number.");
  return load_result::kBadContent;
}

// Every element must carry zd, xa, alpha and qzero: a missing or non-numeric one throws from
// as<double>() and loadRobotPara turns it into kYamlError. Each element pushes one value into each
// of the four lists, so checking the length of zds alone covers all four.
int readMdhPara(YAML::Node root, RobotPara& robot_para) {
  YAML::Node node = root["mdh_para"];
  if (!isDefined(node)) {
    printError("Error: mdh_para not defined.");
    return load_result::kNotDefined;
  }
  MdhPara& mdh = robot_para.mdh_para;
  for (YAML::Node element : node) {
    mdh.zds.push_back(element["zd"].as<double>());
    mdh.xas.push_back(element["xa"].as<double>());
    mdh.alphas.push_back(element["alpha"].as<double>());
    mdh.qzeros.push_back(element["qzero"].as<double>());
  }
  // A wrong link count is kNotDefined, not kBadContent, and is reported before any finiteness
  // problem.
  if (mdh.zds.size() != static_cast<size_t>(robot_para.axis_num)) {
    printError("robot_para.mdh_para.zds.size() does not equal robot_para.axis_num.");
    return load_result::kNotDefined;
  }
  for (const auto* values : {&mdh.zds, &mdh.xas, &mdh.alphas, &mdh.qzeros}) {
    if (const int result = refuseNonFinite(*values, "mdh_para")) return result;
  }
  return load_result::kOk;
}

// All nine numbers are required; the motor position limits are not read from the file but set
// later by computeMotorPosLimit.
AxisPara readAxisNumbers(YAML::Node element) {
  AxisPara axis;
  axis.min_joint_pos = element["min_joint_pos"].as<double>();
  axis.max_joint_pos = element["max_joint_pos"].as<double>();
  axis.max_joint_vel = element["max_joint_vel"].as<double>();
  axis.max_joint_acc = element["max_joint_acc"].as<double>();
  axis.reduction_ratio = element["reduction_ratio"].as<double>();
  axis.max_motor_vel = element["max_motor_vel"].as<double>();
  axis.max_motor_acc = element["max_motor_acc"].as<double>();
  axis.joint_pos_error_threshold = element["joint_pos_error_threshold"].as<double>();
  axis.emergency_stop_acc = element["emergency_stop_acc"].as<double>();
  return axis;
}

// The axis number only labels the message; the brace list becomes a temporary vector for
// refuseNonFinite.
int refuseNonFiniteAxis(const AxisPara& axis, int axis_number) {
  return refuseNonFinite(
      {axis.min_joint_pos, axis.max_joint_pos, axis.max_joint_vel, axis.max_joint_acc,
       axis.reduction_ratio, axis.max_motor_vel, axis.max_motor_acc, axis.joint_pos_error_threshold,
       axis.emergency_stop_acc},
      "axis_paras of axis " + std::to_string(axis_number));
}

// "0x" plus at most eight hex digits of a 32-bit value and the terminator fit in the 16-byte
// buffer.
std::string hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%X", value);
  return text;
}

// A damiao motor's feedback is told apart on its bus by the master id it answers on and the low
// four bits of its id: two motors that share both would take each other's feedback.
int refuseSharedDamiaoFeedback(const RobotPara& robot_para) {
  // Compares every pair of axes once; when axis i is not a damiao motor, the `a &&` condition
  // skips its inner loop.
  const auto& axes = robot_para.axis_paras;
  for (size_t i = 0; i < axes.size(); ++i) {
    const auto* a = dynamic_cast<const damiaoMotor*>(axes[i].motor.get());
    for (size_t j = i + 1; a && j < axes.size(); ++j) {
      const auto* b = dynamic_cast<const damiaoMotor*>(axes[j].motor.get());
      // For example ids 0x01 and 0x11 on the same device with the same master_id share the low
      // four bits 1 and are refused, while 0x01 and 0x02 pass. Only the first clashing pair found
      // is reported.
      if (!b || a->devName() != b->devName() || a->masterId() != b->masterId() ||
          (a->id() & 0xF) != (b->id() & 0xF)) {
        continue;
      }
      printError("Error: the damiao motors of axis " + std::to_string(i + 1) + " (id " +
                 hex(a->id()) + ") and axis " + std::to_string(j + 1) + " (id " + hex(b->id()) +
                 ") on " + a->devName() + " share master_id " + hex(a->masterId()) +
                 " and the low four bits of their ids, so their feedback cannot be told apart.");
      return load_result::kBadContent;
    }
  }
  return load_result::kOk;
}

int readAxisParas(YAML::Node root, bool is_real_robot, RobotPara& robot_para) {
  YAML::Node node = root["axis_paras"];
  if (!isDefined(node)) {
    printError("Error: axis_paras not defined.");
    return load_result::kNotDefined;
  }
  // Counts from 1; it is both the virtual motor's number and the axis number in messages.
  unsigned axis_number = 0;
  for (YAML::Node element : node) {
    ++axis_number;
    AxisPara axis = readAxisNumbers(element);
    // On the real robot the motor comes from motor_init_para; in simulation every axis gets a
    // virtual motor and motor_init_para is not read.
    if (is_real_robot) {
      axis.motor = MotorAllocate(element["motor_init_para"]);
    } else {
      axis.motor = std::make_shared<VirtualMotor>(axis_number, true);
    }
    // Stops at the first axis without a motor; axes read before it stay in robot_para.axis_paras.
    if (!axis.motor) {
      printError("Error: no motor could be created for axis " + std::to_string(axis_number) +
                 " from its motor_init_para.");
      return load_result::kNoDevice;
    }
    robot_para.axis_paras.push_back(axis);
  }
  // The count is checked only after every listed axis has been read and its motor allocated.
  if (robot_para.axis_paras.size() != static_cast<size_t>(robot_para.axis_num)) {
    printError("robot_para.axis_paras.size() does not equal robot_para.axis_num.");
    return load_result::kNotDefined;
  }
  for (size_t i = 0; i < robot_para.axis_paras.size(); ++i) {
    if (const int result = refuseNonFiniteAxis(robot_para.axis_paras[i], static_cast<int>(i) + 1))
      return result;
  }
  // Runs last, so it sees only axis lists of the right length with finite numbers.
  return refuseSharedDamiaoFeedback(robot_para);
}

// cartesian_para is a map whose two keys are both required.
int readCartesianPara(YAML::Node root, RobotPara& robot_para) {
  YAML::Node node = root["cartesian_para"];
  if (!isDefined(node)) {
    printError("Error: cartesian_para not defined.");
    return load_result::kNotDefined;
  }
  robot_para.cartesian_para.max_line_v = node["max_line_v"].as<double>();
  robot_para.cartesian_para.max_rotation_w = node["max_rotation_w"].as<double>();
  return refuseNonFinite(
      {robot_para.cartesian_para.max_line_v, robot_para.cartesian_para.max_rotation_w},
      "cartesian_para");
}

int readMotor2JointMatrix(YAML::Node root, RobotPara& robot_para) {
  YAML::Node node = root["motor2joint_matrix"];
  if (!isDefined(node)) {
    printError("Error: motor2joint_matrix not defined.");
    return load_result::kNotDefined;
  }
  const int n = robot_para.axis_num;
  // Starting from identity gives the matrix its n by n shape; a refused row leaves the rows before
  // it filled in.
  robot_para.motor2joint_matrix = Eigen::MatrixXd::Identity(n, n);
  YAML::Node matrix_node = node["angle_transformation"];
  // A scalar or map in place of the row list is refused here rather than read element by element.
  if (!matrix_node.IsSequence() || matrix_node.size() == 0) {
    printError("The matrix is not a valid sequence or is empty.");
    return load_result::kBadContent;
  }
  if (matrix_node.size() != static_cast<size_t>(n)) {
    printError("matrix_node.size() =" + std::to_string(matrix_node.size()) +
               "does not equal robot_para.axis_num.");
    return load_result::kBadContent;
  }
  for (int i = 0; i < n; ++i) {
    YAML::Node row_node = matrix_node[i];
    if (!row_node.IsSequence()) {
      printError("The matrix row is not a valid sequence.");
      return load_result::kBadContent;
    }
    if (row_node.size() != static_cast<size_t>(n)) {
      printError("row=" + std::to_string(i + 1) + ",row_node.size()=" +
                 std::to_string(row_node.size()) + "does not equal robot_para.axis_num.");
      return load_result::kBadContent;
    }
    // Each entry must convert to a number; a bad one throws and becomes kYamlError.
    for (int j = 0; j < n; ++j) robot_para.motor2joint_matrix(i, j) = row_node[j].as<double>();
  }
  return load_result::kOk;
}

// A zero, or non-finite, reduction ratio or a singular coupling matrix would put inf/NaN into
// every mapping matrix and from there into every motor target: refuse the file instead.
int refuseSingularMapping(const RobotPara& robot_para) {
  for (size_t i = 0; i < robot_para.axis_paras.size(); ++i) {
    const double ratio = robot_para.axis_paras[i].reduction_ratio;
    // Zero is finite, so readAxisParas' finiteness check lets it through; it is caught here before
    // deriveMappingMatrices divides by it.
    if (ratio == 0.0 || !std::isfinite(ratio)) {
      printError("Error: reduction_ratio of axis " + std::to_string(i + 1) +
                 " is zero; the joint/motor mapping would not be finite.");
      return load_result::kBadContent;
    }
  }
  const Eigen::MatrixXd& m = robot_para.motor2joint_matrix;
  if (!m.allFinite()) {
    printError("Error: motor2joint_matrix holds a value that is not a finite number.");
    return load_result::kBadContent;
  }
  // The rank-revealing LU refuses, for example, [[1, 1], [1, 1]], whose rank is 1.
  if (!Eigen::FullPivLU<Eigen::MatrixXd>(m).isInvertible()) {
    printError("Error: motor2joint_matrix is not invertible.");
    return load_result::kBadContent;
  }
  return load_result::kOk;
}

// motor2joint_pos is the coupling matrix times the inverse ratios, so joint = M * motor / ratio.
// For one axis with M = 1 and ratio 50: motor2joint_pos = 0.02 and joint2motor_pos = 50, so a
// joint move of 0.1 rad is a motor move of 5 rad.
int deriveMappingMatrices(RobotPara& robot_para) {
  const int n = robot_para.axis_num;
  Eigen::MatrixXd ratio_inverse = Eigen::MatrixXd::Identity(n, n);
  for (int i = 0; i < n; ++i) ratio_inverse(i, i) = 1.0 / robot_para.axis_paras[i].reduction_ratio;
  robot_para.motor2joint_pos_matrix = robot_para.motor2joint_matrix * ratio_inverse;
  robot_para.joint2motor_pos_matrix = robot_para.motor2joint_pos_matrix.partialPivLu().inverse();
  // By power balance, if motor velocity = J * joint velocity then joint torque = J^T * motor
  // torque; with the ratio 50 above, 1 Nm at the motor gives 50 Nm at the joint and
  // joint2motor_torque is 0.02.
  robot_para.motor2joint_torque_matrix = robot_para.joint2motor_pos_matrix.transpose();
  robot_para.joint2motor_torque_matrix =
      robot_para.motor2joint_torque_matrix.partialPivLu().inverse();
  // A matrix that passes the invertibility test can still give an inverse holding inf or NaN; such
  // a result is refused here.
  if (!robot_para.joint2motor_pos_matrix.allFinite() ||
      !robot_para.joint2motor_torque_matrix.allFinite()) {
    printError(
        "Error: motor2joint_matrix and reduction_ratio give a joint/motor mapping that "
        "is not finite.");
    return load_result::kBadContent;
  }
  return load_result::kOk;
}

// Reads a list that the file wraps in one outer sequence ([[v1, v2, ...]]).
int readWrappedList(YAML::Node node, const std::string& size_message, std::vector<double>& out) {
  // An absent key gives size 0 and the message "... size=0!=1"; a list written without the outer
  // brackets, such as [1, 2, 3], has size 3 and is refused as well.
  if (node.size() != 1) {
    printError(size_message + std::to_string(node.size()) + "!=1");
    return load_result::kNotDefined;
  }
  // Values are appended to out, and each must convert to a number.
  for (YAML::Node value : node[0]) out.push_back(value.as<double>());
  return load_result::kOk;
}

// Both lists are required; the inertial one is read first, so its error is the one reported when
// both are wrong.
int readDynamicsPara(YAML::Node root, RobotPara& robot_para) {
  YAML::Node node = root["dynamics_para"];
  if (!isDefined(node)) {
    printError("dynamics_para not defined.");
    return load_result::kNotDefined;
  }
  DynamicsPara& para = robot_para.dynamics_para;
  if (const int result = readWrappedList(node["inertial_para"],
                                         "dynamics_para inertial_para size=", para.inertial_para))
    return result;
  return readWrappedList(node["friction_para"],
                         "friction_para friction_para size=", para.friction_para);
}

int readDynamicsApplicationPara(YAML::Node root, RobotPara& robot_para) {
  YAML::Node node = root["dynamics_application_para"];
  if (!isDefined(node)) {
    printError("dynamics_application_para not defined.");
    return load_result::kNotDefined;
  }
  DynamicsApplicationPara& para = robot_para.dynamics_application_para;
  if (const int result = readWrappedList(
          node["signal_bound_para"],
          "dynamics_application_para signal_bound_para size=", para.signal_bound_para))
    return result;
  return readWrappedList(node["admittance_para"],
                         "dynamics_application_para admittance_para size=", para.admittance_para);
}

int checkDynamicsCounts(const RobotPara& robot_para) {
  const size_t n = static_cast<size_t>(robot_para.axis_num);
  const size_t inertial = robot_para.dynamics_para.inertial_para.size();
  // With 6 axes an inertial list of 0, 10, ..., 60 values passes; 65 fails the multiple-of-ten
  // test and 70 fails this bound.
  if (inertial > 10 * n) {
    printError("robot_para.dynamics_para.inertial_para.size() error! ");
    return load_result::kBadContent;
  }
  if (inertial % 10 != 0) {
    printError("robot_para.dynamics_para.inertial_para.size() error!(%10!=0)");
    return load_result::kBadContent;
  }
  // Signal bounds need at least 2 values per axis and admittance at least 7; longer lists are
  // accepted. The friction list's length is not checked here.
  if (robot_para.dynamics_application_para.signal_bound_para.size() < 2 * n) {
    printError("robot_para.dynamics_application_para.signal_bound_para.size() error!");
    return load_result::kBadContent;
  }
  if (robot_para.dynamics_application_para.admittance_para.size() < 7 * n) {
    printError("robot_para.dynamics_application_para.admittance_para.size() error!");
    return load_result::kBadContent;
  }
  const DynamicsPara& dynamics = robot_para.dynamics_para;
  const DynamicsApplicationPara& application = robot_para.dynamics_application_para;
  for (const auto* values : {&dynamics.inertial_para, &dynamics.friction_para}) {
    if (const int result = refuseNonFinite(*values, "dynamics_para")) return result;
  }
  for (const auto* values : {&application.signal_bound_para, &application.admittance_para}) {
    if (const int result = refuseNonFinite(*values, "dynamics_application_para")) return result;
  }
  return load_result::kOk;
}

// Unlike the sections before it, this one has no isDefined check of its own; the length checks of
// its two lists stand in for it. The joint list may have any length.
int readJoyRemotePara(YAML::Node root, RobotPara& robot_para) {
  YAML::Node node = root["joy_remote_para"];
  JoyRemotePara& para = robot_para.joy_remote_para;
  if (const int result = readWrappedList(
          node["joy_joint_para"], "joy_remote_para joint_space_para size=", para.joint_space_para))
    return result;
  YAML::Node cartesian = node["joy_cartesian_para"];
  if (cartesian.size() != 1) {
    printError("joy_remote_para cartesian_space_para size=" + std::to_string(cartesian.size()) +
               "!=1");
    return load_result::kNotDefined;
  }
  // Checked before anything is appended, so a wrong length adds nothing to cartesian_space_para.
  if (cartesian[0].size() != 6) {
    printError("joy_remote_para cartesian_space_para size=" + std::to_string(cartesian[0].size()) +
               "!=6");
    return load_result::kNotDefined;
  }
  for (YAML::Node value : cartesian[0]) para.cartesian_space_para.push_back(value.as<double>());
  for (const auto* values : {&para.joint_space_para, &para.cartesian_space_para}) {
    if (const int result = refuseNonFinite(*values, "joy_remote_para")) return result;
  }
  return load_result::kOk;
}

// Only a three-element list is taken, as the translation column; any other length, absent
// included, silently leaves the identity. For example [0, 0, 0.1] sets entry (2, 3) to 0.1.
Eigen::MatrixXd mountTransform(YAML::Node geometrical_para) {
  Eigen::MatrixXd transform = Eigen::MatrixXd::Identity(4, 4);
  if (geometrical_para.size() == 3) {
    for (int i = 0; i < 3; ++i) transform(i, 3) = geometrical_para[i].as<double>();
  }
  return transform;
}

int readCtrlIoDevices(YAML::Node root, bool is_real_robot, RobotPara& robot_para) {
  YAML::Node node = root["ctrl_io_devices"];
  // The section is optional: without it the load succeeds with no tool devices.
  if (!isDefined(node)) return load_result::kOk;
  for (YAML::Node element : node) {
    // ctrl_io_id is required for every device entry; a missing one throws.
    const int id = element["ctrl_io_id"].as<int>();
    CtrlIoDevice device;
    device.mount_transform = mountTransform(element["geometrical_para"]);
    if (!device.mount_transform.allFinite()) {
      printError("Error: geometrical_para of ctrl_io device " + std::to_string(id) +
                 " holds a value that is not a finite number.");
      return load_result::kBadContent;
    }
    if (is_real_robot) {
      device.device = CtrlIoAllocate(element["ctrl_io_init_para"]);
    } else {
      // In simulation every device becomes a virtual gripper whatever its type, and
      // ctrl_io_init_para is not read.
      device.device = std::make_shared<VirtualGripper>();
    }
    if (!device.device) {
      printError("Error: no tool device could be created for ctrl_io_id " + std::to_string(id) +
                 " from its ctrl_io_init_para.");
      return load_result::kNoDevice;
    }
    // cur_ctrl_io_id ends as the id of the last device listed; a repeated id replaces the earlier
    // entry in the map.
    robot_para.cur_ctrl_io_id = id;
    robot_para.ctrl_io_map_[id] = device;
  }
  return load_result::kOk;
}

// Steps that need the parsed document; YAML errors escape to the caller's handler.
int readDocument(const std::string& path, RobotPara& robot_para) {
  YAML::Node root = YAML::LoadFile(path);
  // axis_num and is_real_robot_flag are both required and read before any section, since every
  // length check and the choice of real or virtual devices depend on them.
  robot_para.axis_num = root["axis_num"].as<int>();
  const bool is_real_robot = root["is_real_robot_flag"].as<bool>();
  if (int result = readMdhPara(root, robot_para)) return result;
  if (int result = readAxisParas(root, is_real_robot, robot_para)) return result;
  if (int result = readCartesianPara(root, robot_para)) return result;
  if (int result = readMotor2JointMatrix(root, robot_para)) return result;
  // Must precede deriveMappingMatrices, which divides by the ratios and inverts the matrix.
  if (int result = refuseSingularMapping(robot_para)) return result;
  if (int result = deriveMappingMatrices(robot_para)) return result;
  // The dynamics lists are read only after the mapping is derived, so a mapping error is reported
  // before any dynamics error.
  if (int result = readDynamicsPara(root, robot_para)) return result;
  if (int result = readDynamicsApplicationPara(root, robot_para)) return result;
  if (int result = checkDynamicsCounts(robot_para)) return result;
  if (int result = readJoyRemotePara(root, robot_para)) return result;
  return readCtrlIoDevices(root, is_real_robot, robot_para);
}

// Only a readable regular file is parsed: a directory opens as a stream and then throws while
// the parser reads it.
bool isReadableRegularFile(const std::string& path) {
  std::error_code error;
  // The error_code overload makes a missing path return false instead of throwing; access then
  // checks read permission for the process's real user.
  return std::filesystem::is_regular_file(path, error) && access(path.c_str(), R_OK) == 0;
}

}  // namespace

int LoadRobotPara::loadRobotPara(std::string path, RobotPara& robot_para) {
  // An unreadable or non-regular path is reported with the same "not found" message.
  if (!isReadableRegularFile(path)) {
    printError("Error: File " + path + " not found!");
    return load_result::kNotDefined;
  }
  try {
    if (const int result = readDocument(path, robot_para)) return result;
  } catch (const YAML::Exception& error) {
    std::cerr << "YAML Error: " << error.what() << std::endl;
    return load_result::kYamlError;
  } catch (const std::exception& error) {
    // A read error of the stream itself (the file vanished or cannot be read to its end).
    std::cerr << "Error: File " << path << " could not be read: " << error.what() << std::endl;
    return load_result::kYamlError;
  }
  printSuccess("Load yaml file success!");
  // Needs joint2motor_pos_matrix from readDocument; initMotors comes last so that no motor is
  // initialised for a refused file.
  computeMotorPosLimit(robot_para);
  if (const int result = initMotors(robot_para)) return result;
  return load_result::kOk;
}

// Maps each joint range [min, max] as centre plus or minus half range: the motor centre is J *
// centre and the motor half range is |J| * half range, which bounds every motor value the joint
// box can reach. Example with J = [[50, 0], [50, 50]] and joint ranges [-1, 1] and [0, 2]: centres
// 0 and 1, half ranges 1 and 1, so motor 2 has centre 50, half range 100, range [-50, 150].
void LoadRobotPara::computeMotorPosLimit(RobotPara& robot_para) {
  const int n = robot_para.axis_num;
  Eigen::VectorXd centre(n);
  Eigen::VectorXd half_range(n);
  std::cout << "max_joint_pos:" << std::endl;
  for (int i = 0; i < n; ++i) {
    const AxisPara& axis = robot_para.axis_paras[i];
    centre(i) = (axis.max_joint_pos + axis.min_joint_pos) * 0.5;
    // fabs keeps the half range non-negative even when min and max are written the other way
    // round.
    half_range(i) = std::fabs(axis.max_joint_pos - axis.min_joint_pos) * 0.5;
    std::cout << axis.max_joint_pos << "," << axis.min_joint_pos << std::endl;
  }
  const Eigen::VectorXd motor_centre = robot_para.joint2motor_pos_matrix * centre;
  const Eigen::VectorXd motor_half_range =
      robot_para.joint2motor_pos_matrix.cwiseAbs() * half_range;
  std::cout << "max_motor_pos:" << std::endl;
  for (int i = 0; i < n; ++i) {
    AxisPara& axis = robot_para.axis_paras[i];
    axis.max_motor_pos = motor_centre(i) + std::fabs(motor_half_range(i));
    axis.min_motor_pos = motor_centre(i) - std::fabs(motor_half_range(i));
    std::cout << axis.max_motor_pos << "," << axis.min_motor_pos << std::endl;
  }
}

// Works through the axes in order and stops at the first motor that fails every try; motors before
// it stay initialised.
int LoadRobotPara::initMotors(RobotPara& robot_para) {
  for (size_t i = 0; i < robot_para.axis_paras.size(); ++i) {
    MotorInterface& motor = *robot_para.axis_paras[i].motor;
    bool ready = false;
    for (int attempt = 0; attempt < kMotorInitTries && !ready; ++attempt) {
      // Any nonzero return counts as a failure, and the next try follows at once.
      ready = motor.initMotor() == 0;
    }
    if (!ready) {
      // The status is recorded as FATAL and the load returns kMotorInit; the message numbers axes
      // from 1.
      StatusLogger::instance()->log(RobotStatus::FATAL, 3, __FILE__, __LINE__,
                                    "The %dst axis motor init error!\n", static_cast<int>(i) + 1);
      return load_result::kMotorInit;
    }
  }
  return load_result::kOk;
}
