#pragma once

#include <memory>
#include <vector>

#include "abstract_cmd_interface.h"

class MotorInterface;

// Enable/disable or set-home request for all axis motors. Messages name axes counted from 1.
class MotorIoCmd : public AbstractCmdInterface {
 public:
  explicit MotorIoCmd(std::shared_ptr<Robot> robot);

  // Asks every motor in axis order; *all_enabled is false when any is disabled. The first motor
  // error is printed and returned without asking the later motors.
  int getEnableStatus(bool* all_enabled);
  // Sends the state to every motor in axis order; the first error is printed and returned.
  int setEnableStatus(bool enable);
  // True exactly when enable_status_ holds one value and all motors report it.
  bool isEnableStatusReached();
  // Homes the motors in axis order; -1 after the first motor error (its code is printed).
  int setHome(int home_param);
  // Hands the homing to every motor in axis order and returns at once; the motors asked are
  // appended to *asked. -1 after the first motor that refused (its code is printed).
  int requestHome(int home_param, std::vector<std::shared_ptr<MotorInterface>>* asked);

  std::vector<bool> enable_status_;  // the requested state: exactly one value
  int motor_cmd_type_ = 2;           // 0 enable state, 1 set home, 2 neither
};
