/*
 * Holds the kinematics model for the force-control processing. The conversion and joint-offset
 * calls return 0 without writing their outputs, and the done check always returns false.
 */
#include "force_ctrl_function.h"

#include <utility>

ForceCtrlFunction::ForceCtrlFunction(std::shared_ptr<KinematicsInterface> kinematics)
    : kinematics_(std::move(kinematics)) {}

int ForceCtrlFunction::convertJointTorqueToTcpForce(const std::vector<double>& /*joint_torque*/,
                                                    std::vector<double>& /*tcp_force*/) {
  // No value is written to tcp_force.
  return 0;
}

bool ForceCtrlFunction::isForceControlDone(const ForceControlPara& /*para*/,
                                           const std::vector<double>& /*tcp_force*/) {
  return false;
}

int ForceCtrlFunction::calForceControlJoints(const ForceControlPara& /*para*/,
                                             const std::vector<double>& /*tcp_force*/,
                                             const std::vector<double>& /*joints*/,
                                             std::vector<double>* /*joint_offsets*/) {
  // joint_offsets is neither read nor written.
  return 0;
}
