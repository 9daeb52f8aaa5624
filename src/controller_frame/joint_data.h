#pragma once

#include <cstddef>
#include <vector>

// One joint-state record: one entry per axis in each vector (two for the simulated gripper).
struct JointData {
  std::vector<double> pos;
  std::vector<double> vel;
  std::vector<double> acc;
  std::vector<double> torque;

  JointData() = default;
  explicit JointData(std::size_t n) : pos(n, 0.0), vel(n, 0.0), acc(n, 0.0), torque(n, 0.0) {}
};
