#pragma once

#include <vector>

// Parameters of a force-control request, handed whole from the command to the force-control
// function. Nothing in the controller interprets the values yet.
struct ForceControlPara {
  int mode = 0;
  std::vector<double> direction;
  double target_force = 0.0;
  double stiffness = 0.0;
  double damping = 0.0;
};
