#pragma once

#include <memory>
#include <vector>

#include "robot_para.h"

// The arm's dynamics model as the rest of the controller sees it.
class DynamicsInterface {
 public:
  virtual ~DynamicsInterface() = default;

  // Builds the model from the parameter record. A record the model cannot use is reported and
  // leaves the model inert (every evaluation then gives an empty vector).
  virtual void initDynamicsPara(std::shared_ptr<RobotPara> para) = 0;
  virtual std::vector<double> passThroughVector(const std::vector<double>& v, double t) = 0;
  // Friction plus rigid-body torque, one value per joint. Throws std::invalid_argument when an
  // input holds other than n_dof values.
  virtual std::vector<double> computeJointTorque(const std::vector<double>& q,
                                                 const std::vector<double>& qd,
                                                 const std::vector<double>& qdd, double t) = 0;
  // Rigid-body torque of the last computeJointTorque; empty before the first.
  virtual std::vector<double> getJointTorque() = 0;

 protected:
  std::shared_ptr<RobotPara> robot_para_ptr_;
};
