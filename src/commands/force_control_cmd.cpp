/*
 * Force-control command: it stores a copy of the parameter record and raises a flag marking the
 * parameters as new.
 */
#include "force_control_cmd.h"

#include <utility>

#include "robot.h"

ForceControlCmd::ForceControlCmd(std::shared_ptr<Robot> robot)
    : AbstractCmdInterface(std::move(robot)) {
  cmd_type_ = FORCECONTROLCMD;
}

void ForceControlCmd::setForceControlPara(const ForceControlPara& para) {
  force_control_para_ = para;
  force_para_flag_ = true;
}
