#pragma once

#include <vector>

class AllAxisesJointPlanCmd;

// The first place where a plan, stepped as the control loop steps it (from t = 0 in sums of one
// period), moves an axis faster than its max_joint_vel between two steps.
struct PlanSpeedExcess {
  int axis = -1;        // counted from 0
  double speed = 0.0;   // rad/s, with its sign
  double time = 0.0;    // s, the step's end
};

// True, with the first excess filled in, when some step is too fast; false when every step is
// within the limits or the plan could not be evaluated (the loop then fails it on its own).
bool findPlanSpeedExcess(AllAxisesJointPlanCmd& plan, const std::vector<double>& max_joint_vel,
                         double period, PlanSpeedExcess* excess);
