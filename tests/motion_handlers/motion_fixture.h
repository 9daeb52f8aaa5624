#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <geometry_msgs/msg/twist.hpp>

#include "command_node_fixture.h"
#include "kinematics_interface.h"

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// n points of six joint values k * step each, point k at time k seconds.
inline std::vector<double> jointRows(int n, double step = 0.1) {
  std::vector<double> data;
  for (int k = 0; k < n; ++k) {
    for (int i = 0; i < 6; ++i) data.push_back(k * step);
    data.push_back(k);
  }
  return data;
}

// The command node fixture with helpers for spline, pose and joystick requests.
class MotionFixture : public CommandNodeFixture {
 protected:

  // A spline message: layout dims as given (points, values per point), then the data.
  static std::shared_ptr<std_msgs::msg::Float64MultiArray> spline(std::vector<std::uint32_t> dims,
                                                                  std::vector<double> data) {
    auto msg = std::make_shared<std_msgs::msg::Float64MultiArray>();
    for (std::uint32_t size : dims) {
      std_msgs::msg::MultiArrayDimension dim;
      dim.size = size;
      msg->layout.dim.push_back(dim);
    }
    msg->data = std::move(data);
    return msg;
  }

  static std::shared_ptr<std_msgs::msg::Float64MultiArray> shared(std::vector<double> data) {
    auto msg = std::make_shared<std_msgs::msg::Float64MultiArray>();
    msg->data = std::move(data);
    return msg;
  }

  static geometry_msgs::msg::Twist twist(std::vector<double> v) {
    v.resize(6, 0.0);
    geometry_msgs::msg::Twist t;
    t.linear.x = v[0];
    t.linear.y = v[1];
    t.linear.z = v[2];
    t.angular.x = v[3];
    t.angular.y = v[4];
    t.angular.z = v[5];
    return t;
  }

  Eigen::Matrix4d endPose(const std::vector<double>& q) {
    return robot_->getKinematics()->computeEndPose(q);
  }

  // x, y, z, qx, qy, qz, qw of a pose.
  static std::vector<double> poseValues(const Eigen::Matrix4d& pose) {
    const Eigen::Quaterniond q(Eigen::Matrix3d(pose.block<3, 3>(0, 0)));
    return {pose(0, 3), pose(1, 3), pose(2, 3), q.x(), q.y(), q.z(), q.w()};
  }

  // Puts the arm at q: the fake motors report it and one cycle reads it back.
  void placeArm(const std::vector<double>& q) {
    for (std::size_t i = 0; i < motors_.size() && i < q.size(); ++i) motors_[i]->setPosition(q[i]);
    step(1);
  }

  static double maxPoseError(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b) {
    return (a - b).cwiseAbs().maxCoeff();
  }

  std::vector<double> referenceJoints() { return interpolator_->getCurrentReferenceJoint().pos; }
};
