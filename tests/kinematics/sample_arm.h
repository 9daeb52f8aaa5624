/*
 * Provides the six-axis sample arm as MDH parameters and as a RobotPara built around them, so the
 * tests and benchmarks share one geometry. robotPara can vary the axis count and the symmetric
 * joint limit.
 */
#pragma once

#include <cmath>
#include <vector>

#include "robot_para.h"

// The six-axis sample arm shared by the kinematics tests and benchmarks.
namespace sample_arm {

constexpr double kHalfPi = M_PI / 2;

inline MdhPara mdh() {
  MdhPara mdh;
  mdh.zds = {0.15, 0.0, 0.0, 0.30, 0.0, 0.10};
  mdh.xas = {0.0, 0.05, 0.35, 0.05, 0.0, 0.0};
  mdh.alphas = {0.0, -kHalfPi, 0.0, kHalfPi, -kHalfPi, -kHalfPi};
  mdh.qzeros = {0.0, 0.0, kHalfPi, 0.0, 0.0, 0.0};
  return mdh;
}

inline RobotPara robotPara(int axis_num = 6, double limit = 3.1) {
  RobotPara para;
  para.axis_num = axis_num;
  para.mdh_para = mdh();
  // A negative axis count gives no axis entries instead of a negative size. The MDH lists keep six
  // entries whatever the count.
  para.axis_paras.resize(axis_num > 0 ? axis_num : 0);
  for (AxisPara& axis : para.axis_paras) {
    axis.min_joint_pos = -limit;
    axis.max_joint_pos = limit;
  }
  return para;
}

}  // namespace sample_arm
