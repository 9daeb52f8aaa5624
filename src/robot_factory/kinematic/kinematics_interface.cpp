/*
 * Shared helpers of the kinematics models: twist comparison within one degree, robot-type
 * equality, printing, and converting the stored link lists from Craig to standard DH indexing.
 */
#include "kinematics_interface.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// One degree in radians, the tolerance used for every twist comparison.
constexpr double kOneDegree = 0.017453292519943295;

bool twistsWithinOneDegree(const std::vector<double>& a, const std::vector<double>& b) {
  // Compares only over the shorter length, so both callers check the sizes first.
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    // Written so that a NaN twist fails the comparison too.
    if (!(std::fabs(a[i] - b[i]) <= kOneDegree)) {
      std::printf("alpha sequence not equal\n");
      return false;
    }
  }
  return true;
}

}  // namespace

bool RobotType::operator==(const RobotType& other) const {
  if (axis_num != other.axis_num) return false;
  if (alpha_sequence.size() != other.alpha_sequence.size()) {
    std::printf("alpha sequence size not equal\n");
    return false;
  }
  // Axis count is compared before twist count, and only the twist-count mismatch prints a reason.
  return twistsWithinOneDegree(alpha_sequence, other.alpha_sequence);
}

void KinematicsInterface::printRobotType() const {
  std::printf("robot type->axis num:%d,alpha_sequence:[", robot_type_.axis_num);
  for (double alpha : robot_type_.alpha_sequence) std::printf("%lf,", alpha);
  std::printf("]\n");
}

bool KinematicsInterface::isAlphaSequenceEqual(std::vector<double> a,
                                               std::vector<double> b) const {
  if (a.size() != b.size()) {
    std::printf("vector a size not equal vector b size\n");
    return false;
  }
  return twistsWithinOneDegree(a, b);
}

void KinematicsInterface::mdhToSdh() {
  // Moves entry 0 to the end: xas [a0, a1, a2] becomes [a1, a2, a0].
  if (!xas_.empty()) std::rotate(xas_.begin(), xas_.begin() + 1, xas_.end());
  // The twists rotate over as many entries as xas_ holds.
  const std::size_t n = std::min(xas_.size(), alphas_.size());
  // The twists get the same left rotation over the first n entries; entries beyond xas_.size()
  // stay in place.
  if (n > 0) std::rotate(alphas_.begin(), alphas_.begin() + 1, alphas_.begin() + n);
}
