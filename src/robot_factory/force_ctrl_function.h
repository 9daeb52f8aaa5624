#pragma once

#include <memory>
#include <vector>

#include "force_control_para.h"

class KinematicsInterface;

// Force-control calculator used by the control loop's force-control processing. The
// computations are not implemented yet: conversions report success without producing values and
// the goal is never reached, so a force-control command ends by its time limit.
class ForceCtrlFunction {
 public:
  explicit ForceCtrlFunction(std::shared_ptr<KinematicsInterface> kinematics);

  int convertJointTorqueToTcpForce(const std::vector<double>& joint_torque,
                                   std::vector<double>& tcp_force);
  bool isForceControlDone(const ForceControlPara& para, const std::vector<double>& tcp_force);
  int calForceControlJoints(const ForceControlPara& para, const std::vector<double>& tcp_force,
                            const std::vector<double>& joints, std::vector<double>* joint_offsets);

 private:
  std::shared_ptr<KinematicsInterface> kinematics_;
};
