/*
 * Sends enable, status and homing requests to each axis motor listed in the robot parameters, one
 * axis at a time in axis order. A missing motor counts as error kNoMotor. Each loop stops at the
 * first failure and prints the axis number counted from 1. isEnableStatusReached compares the
 * requested state in enable_status_ with the combined state that getEnableStatus reports.
 */
#include "motor_io_cmd.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "robot.h"

namespace {

// The motor of axis i, or null when the parameters hold none for it.
MotorInterface* motorOf(const RobotPara& para, int i) {
  // An index outside axis_paras gives null instead of reading past the end.
  if (i < 0 || static_cast<size_t>(i) >= para.axis_paras.size()) return nullptr;
  return para.axis_paras[i].motor.get();
}

constexpr int kNoMotor = -1;

}  // namespace

MotorIoCmd::MotorIoCmd(std::shared_ptr<Robot> robot) : AbstractCmdInterface(std::move(robot)) {
  cmd_type_ = MOTORIOCMD;
}

int MotorIoCmd::getEnableStatus(bool* all_enabled) {
  *all_enabled = true;
  const RobotPara& para = robot_->getRobotPara();
  for (int i = 0; i < para.axis_num; ++i) {
    bool enabled = true;
    MotorInterface* motor = motorOf(para, i);
    // A missing motor yields kNoMotor without being asked.
    const int code = motor != nullptr ? motor->getEnableStatus(&enabled) : kNoMotor;
    if (code != 0) {
      *all_enabled = false;
      std::printf("The <%d> axis return error_code=<%d> when getEnableStatus.\n", i + 1, code);
      return code;
    }
    if (!enabled) *all_enabled = false;
  }
  return 0;
}

int MotorIoCmd::setEnableStatus(bool enable) {
  const RobotPara& para = robot_->getRobotPara();
  for (int i = 0; i < para.axis_num; ++i) {
    MotorInterface* motor = motorOf(para, i);
    const int code = motor != nullptr ? motor->setEnableStatus(enable) : kNoMotor;
    if (code != 0) {
      std::printf("The <%d> axis return error_code=<%d> when setEnableStatus.\n", i + 1, code);
      return code;
    }
  }
  return 0;
}

bool MotorIoCmd::isEnableStatusReached() {
  bool all_enabled = false;
  if (getEnableStatus(&all_enabled) != 0) return false;
  // For example, {true} with every motor enabled gives true. An empty or two-value vector never
  // matches.
  return enable_status_.size() == 1 && enable_status_[0] == all_enabled;
}

int MotorIoCmd::setHome(int home_param) {
  const RobotPara& para = robot_->getRobotPara();
  for (int i = 0; i < para.axis_num; ++i) {
    MotorInterface* motor = motorOf(para, i);
    const int code = motor != nullptr ? motor->setHome(home_param) : kNoMotor;
    if (code != 0) {
      std::printf("The <%d> axis return error_code=<%d> when setHome.\n", i + 1, code);
      // This returns -1 rather than the motor's own code.
      return -1;
    }
    // Give the motor a moment before the next one is homed on the same bus.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  return 0;
}

int MotorIoCmd::requestHome(int home_param, std::vector<std::shared_ptr<MotorInterface>>* asked) {
  const RobotPara& para = robot_->getRobotPara();
  for (int i = 0; i < para.axis_num; ++i) {
    const std::shared_ptr<MotorInterface> motor =
        static_cast<size_t>(i) < para.axis_paras.size() ? para.axis_paras[i].motor : nullptr;
    const int code = motor ? motor->requestHome(home_param) : kNoMotor;
    if (code != 0) {
      std::printf("The <%d> axis return error_code=<%d> when setHome.\n", i + 1, code);
      return -1;
    }
    // Only motors that accepted are appended. After a failure, the motors asked earlier remain in
    // *asked.
    asked->push_back(motor);
  }
  return 0;
}
