/*
 * Turns a flat topic array into a JointMoveRequest and offers the range and finiteness checks a
 * caller applies to it; parsing checks only the length, so NaN targets or scales pass through it.
 */
#include "joint_move_request.h"

#include <cmath>
#include <cstddef>
#include <utility>

bool parseJointMoveTopic(const std::vector<double>& data, int axis_num, JointMoveRequest* request) {
  if (axis_num <= 0 || request == nullptr) return false;
  const std::size_t n = static_cast<std::size_t>(axis_num);
  // With axis_num 6, only lengths 7, 8 and 9 are accepted.
  if (data.size() < n + 1 || data.size() > n + 3) return false;

  JointMoveRequest parsed;
  parsed.targets.assign(data.begin(), data.begin() + axis_num);
  if (data.size() == n + 1) {
    parsed.velocity_scale = data[n];
    parsed.acceleration_scale = data[n];
  } else {
    parsed.velocity_scale = data[n];
    parsed.acceleration_scale = data[n + 1];
  }
  // A block value exists only in the longest form; the two shorter forms never block.
  parsed.block = data.size() == n + 3 && data[n + 2] > 0.0;
  *request = std::move(parsed);
  return true;
}

bool isScaleInRange(double scale) { return std::isfinite(scale) && scale > 0.0 && scale <= 1.0; }

bool leadingValuesFinite(const std::vector<double>& values, int count) {
  if (count < 0 || values.size() < static_cast<std::size_t>(count)) return false;
  for (int i = 0; i < count; ++i) {
    if (!std::isfinite(values[static_cast<std::size_t>(i)])) return false;
  }
  return true;
}
