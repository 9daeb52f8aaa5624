#pragma once

#include <vector>

// A joint-space point-to-point move as a sender asks for it.
struct JointMoveRequest {
  std::vector<double> targets;  // one joint angle per axis
  double velocity_scale = 0.5;  // fraction of each axis's max_joint_vel
  double acceleration_scale = 0.5;
  bool block = false;  // the sender waits for the end of the move
};

// Splits a "movj_topic" array on an arm of axis_num axes: the targets followed by one scale
// (both), two scales (velocity, acceleration) or two scales and a block value (> 0 blocks).
// False for any other length; request is then untouched.
bool parseJointMoveTopic(const std::vector<double>& data, int axis_num, JointMoveRequest* request);

// A scale is used as given only when it lies in (0, 1]; NaN and infinities do not.
bool isScaleInRange(double scale);

// True when the first count values exist and are all finite.
bool leadingValuesFinite(const std::vector<double>& values, int count);
