#pragma once

#include <Eigen/Dense>

#include <memory>
#include <vector>

#include "robot_para.h"

// Parameter records built in code for the model tests: identity mapping, n axes.
inline std::shared_ptr<RobotPara> makeModelPara(int n) {
  auto para = std::make_shared<RobotPara>();
  para->axis_num = n;
  para->mdh_para.zds.assign(n, 0.1);
  para->mdh_para.xas.assign(n, 0.2);
  para->mdh_para.alphas.assign(n, 0.0);
  para->mdh_para.qzeros.assign(n, 0.0);
  para->motor2joint_matrix = Eigen::MatrixXd::Identity(n, n);
  for (int j = 0; j < n; ++j) {
    // Ixx Ixy Ixz Iyy Iyz Izz cx cy cz m
    const std::vector<double> link = {0.01, 0.0, 0.0, 0.02, 0.0, 0.03, 0.1, 0.0, 0.0, 1.0};
    para->dynamics_para.inertial_para.insert(para->dynamics_para.inertial_para.end(),
                                             link.begin(), link.end());
  }
  for (int j = 0; j < n; ++j) {
    para->dynamics_para.friction_para.insert(para->dynamics_para.friction_para.end(),
                                             {1.0 + j, 0.5, 0.1});
  }
  // Bounds -10 / +10, default level 2 (also the band scale), level 0 factor 10, thresholds.
  std::vector<double>& sb = para->dynamics_application_para.signal_bound_para;
  sb.assign(n, -10.0);
  sb.insert(sb.end(), n, 10.0);
  sb.resize(10, 0.0);
  sb.insert(sb.end(), {2.0, 10.0, 0.2, 0.3, 0.4});
  std::vector<double>& ad = para->dynamics_application_para.admittance_para;
  for (double value : {30.0, 2.0, 60.0, 4.0, 0.0, 0.8, 0.0}) ad.insert(ad.end(), n, value);
  return para;
}
