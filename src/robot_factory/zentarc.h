#pragma once

#include <string>

#include "robot.h"

// The arm: a Robot that also builds its kinematics, dynamics, collision-detection and
// force-control objects from the loaded parameters.
class Zentarc : public Robot {
 public:
  explicit Zentarc(std::string robot_para_file);
  ~Zentarc() override;
};
