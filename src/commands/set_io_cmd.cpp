/*
 * Wraps the robot's control-IO calls for one tool device. setIoStatusFlag stores the device id and
 * command value; cancelIo and isIoDone act on that stored id, while setIo and getIoStatus take the
 * id as an argument.
 */
#include "set_io_cmd.h"

#include <utility>

#include "logger.h"
#include "robot.h"

SetIoCmd::SetIoCmd(std::shared_ptr<Robot> robot) : AbstractCmdInterface(std::move(robot)) {
  cmd_type_ = SETIOCMD;
}

void SetIoCmd::setIoStatusFlag(int ctrl_io_id, int io_cmd) {
  ctrl_io_id_ = ctrl_io_id;
  io_cmd_ = io_cmd;
  LOG_INFO("ctrl_io id:{}, io_cmd:{}.", ctrl_io_id, io_cmd);
}

int SetIoCmd::setIo(int ctrl_io_id, int io_cmd) { return robot_->setCtrlIoCmd(ctrl_io_id, io_cmd); }

int SetIoCmd::getIoStatus(int ctrl_io_id, int* status) {
  return robot_->getCtrlIoStatus(ctrl_io_id, status);
}

void SetIoCmd::cancelIo() { robot_->cancelCtrlIoCmd(ctrl_io_id_); }

bool SetIoCmd::isIoDone() {
  int status = -1;
  // The call's return value is ignored; only a status of exactly 1 counts as done.
  robot_->getCtrlIoStatus(ctrl_io_id_, &status);
  return status == 1;
}
