#pragma once

#include <limits>
#include <memory>
#include <vector>

#include "robot_para.h"

// Collision and drag detection as the rest of the controller sees it. Implementations are
// called from the control thread and from command-node threads at once and must serialise
// themselves.
class CollisionDetectorInterface {
 public:
  // detectDragging's answer for a joint that is not being dragged (the control loop treats
  // values below 100 as dragged).
  static constexpr double kNotDragged = std::numeric_limits<double>::max();

  virtual ~CollisionDetectorInterface() = default;

  // cmd[0] is the mode; a command too short for its mode or holding a non-finite value is
  // ignored.
  virtual void setCollisionSensitivity(const std::vector<double>& cmd) = 0;
  virtual std::vector<double> getCollisionData() = 0;
  virtual void initCollisionPara(std::shared_ptr<RobotPara> para) = 0;
  // 1 when a joint's monitored torque left its bounds, else 0.
  virtual int detectCollision(const std::vector<double>& dynamic_torque,
                              const std::vector<double>& joint_torque,
                              const std::vector<double>& q, const std::vector<double>& qd,
                              const std::vector<double>& qdd, double t) = 0;
  virtual std::vector<double> estimateExternalTorque(const std::vector<double>& dynamic_torque,
                                                     const std::vector<double>& joint_torque,
                                                     const std::vector<double>& q,
                                                     const std::vector<double>& qd,
                                                     const std::vector<double>& qdd,
                                                     double t) = 0;
  // Per joint the position to follow, or kNotDragged for a joint that is not being dragged.
  virtual std::vector<double> detectDragging(const std::vector<double>& dynamic_torque,
                                             const std::vector<double>& joint_torque,
                                             const std::vector<double>& q,
                                             const std::vector<double>& qd,
                                             const std::vector<double>& qdd, double t) = 0;
  virtual std::vector<double> calAdmittanceOutput(bool reset) = 0;
  virtual int checkThreshold(const std::vector<double>& a, const std::vector<double>& b) = 0;

 protected:
  std::shared_ptr<RobotPara> robot_para_ptr_;
};
