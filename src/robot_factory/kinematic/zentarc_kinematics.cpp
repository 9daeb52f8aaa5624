/*
 * Kinematics of a five- or six-axis arm in modified DH parameters. The constructor fixes the
 * expected twist sequence from the axis count and sizes the per-frame caches. setMdhPara must then
 * succeed before poses mean anything, since it installs the link lists and the twist sines and
 * cosines. forwardKinematics fills the frame caches that calJacobian reads, so getJacobian
 * reflects the joints of the last forwardKinematics, while computeEndPose gives the same pose
 * without touching state. Six-axis analytic inverse kinematics runs getAllIkSolutions, which calls
 * solveArm for the first three joints and solveWrist for two wrist variants each.
 * inverseKinematics then wraps the solutions, drops those outside the joint limits and keeps the
 * one nearest the reference.
 */
#include "zentarc_kinematics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <utility>

#include "logger.h"
#include "rotation_helpers.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kIkAxisNum = 6;
constexpr int kMinFkAxisNum = 5;
constexpr int kMaxAxisNum = 6;
// The forward kinematics stores the tool point at this fixed frame index.
constexpr int kToolFrameIndex = 6;
// Reference frame of the Jacobian's linear part: the wrist centre.
constexpr int kJacobianReferenceFrame = 4;
constexpr int kRevolute = 1;

// Twists a parameter set must match within one degree; a five-axis arm is checked against the
// first five.
const double kExpectedTwists[kMaxAxisNum] = {0.0, -kPi / 2, 0.0, kPi / 2, -kPi / 2, -kPi / 2};

bool allFinite(const std::vector<double>& values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// Shifts by one turn at most: 3.5 becomes 3.5 - 2π ≈ -2.78, and -4 becomes ≈ 2.28.
double wrapToPi(double angle) {
  if (angle < -kPi) return angle + 2 * kPi;
  if (angle > kPi) return angle - 2 * kPi;
  return angle;
}

// Clamping keeps acos defined when rounding pushes its argument just past ±1.
double clampedAcos(double x) { return std::acos(std::clamp(x, -1.0, 1.0)); }

}  // namespace

ZentarcKinematics::ZentarcKinematics(RobotPara robot_para)
    : joint_types_(5, kRevolute), robot_para_(std::move(robot_para)) {
  axis_num_ = robot_para_.axis_num;
  robot_type_.axis_num = axis_num_;
  const int n = std::max(axis_num_, 0);
  // Only min(n, 6) expected twists are kept, so an axis count above six would still fail
  // setMdhPara on the count check.
  robot_type_.alpha_sequence.assign(kExpectedTwists, kExpectedTwists + std::min(n, kMaxAxisNum));

  zds_.assign(n, 0.0);
  xas_.assign(n, 0.0);
  alphas_.assign(n, 0.0);
  qzeros_.assign(n, 0.0);
  cos_alphas_.assign(n, 0.0);
  sin_alphas_.assign(n, 0.0);

  // At least up to the fixed tool frame index, whatever the axis count says.
  const std::size_t frames = static_cast<std::size_t>(std::max(n, kMinFkAxisNum) + 2);
  frame_z_axes_.assign(frames, Eigen::Vector3d::Zero());
  frame_origins_.assign(frames, Eigen::Vector3d::Zero());
  link_transforms_.assign(frames, Eigen::Matrix4d::Zero());
  frame_rotations_.assign(frames, Eigen::Matrix3d::Zero());
  frame_z_axes_[0] = z_axis_;
  frame_origins_[0] = origin_;
  link_transforms_[0] = Eigen::Matrix4d::Identity();
  frame_rotations_[0] = Eigen::Matrix3d::Identity();

  // Six rows for linear then angular velocity, one column per axis.
  jacobian_ = Eigen::MatrixXd::Zero(6, n);

  Eigen::Matrix4d tool = Eigen::Matrix4d::Identity();
  tool(2, 3) = tool_z_offset_;
  // The fixed tool offset sits right after the last link, at index n + 1, and forwardKinematics
  // multiplies it onto the last link pose.
  link_transforms_[n + 1] = tool;
}

int ZentarcKinematics::setMdhPara(const std::vector<double>& zds, const std::vector<double>& xas,
                                  const std::vector<double>& alphas,
                                  const std::vector<double>& qzeros) {
  // Checks run in order: axis count, list sizes, finiteness, then twists. Nothing is stored unless
  // all of them pass, so a failed call keeps the previous parameters.
  if (axis_num_ < kMinFkAxisNum || axis_num_ > kMaxAxisNum) {
    std::printf("the kinematics supports 5 or 6 axes, not %d\n", axis_num_);
    return -1;
  }
  const std::size_t n = static_cast<std::size_t>(axis_num_);
  if (zds.size() != n || xas.size() != n || alphas.size() != n || qzeros.size() != n) {
    std::printf("the size of zds,xas,alphas,qzeros not equal\n");
    return -1;
  }
  if (!allFinite(zds) || !allFinite(xas) || !allFinite(alphas) || !allFinite(qzeros)) {
    std::printf("the mdh para holds a nan or inf value\n");
    return -1;
  }
  if (!isAlphaSequenceEqual(alphas, robot_type_.alpha_sequence)) {
    std::printf("the input robot type is not right!!!\n");
    return -2;
  }
  zds_ = zds;
  xas_ = xas;
  alphas_ = alphas;
  qzeros_ = qzeros;
  LOG_INFO("######################mdh para##########################");
  for (std::size_t i = 0; i < n; ++i) {
    std::printf("%d(zd xa alpha qzero)=(%lf,%lf,%lf,%lf)\n", static_cast<int>(i), zds_[i], xas_[i],
                alphas_[i], qzeros_[i]);
    // Twist cosines and sines are cached here for forwardKinematics and computeEndPose; before the
    // first successful call they are zero.
    cos_alphas_[i] = std::cos(alphas_[i]);
    sin_alphas_[i] = std::sin(alphas_[i]);
  }
  return 0;
}

bool ZentarcKinematics::forwardAxisCountSupported() const {
  return axis_num_ >= kMinFkAxisNum && axis_num_ <= kMaxAxisNum;
}

Eigen::Matrix4d ZentarcKinematics::forwardKinematics(const std::vector<double>& joints) {
  // With an unsupported axis count or too few joints, the identity is returned and no cache is
  // updated.
  if (!forwardAxisCountSupported() || joints.size() < static_cast<std::size_t>(axis_num_)) {
    return Eigen::Matrix4d::Identity();
  }
  Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
  for (int i = 0; i < axis_num_; ++i) {
    // The joint zero offset is added to each commanded angle before building the link transform.
    const double theta = joints[i] + qzeros_[i];
    const Eigen::Matrix4d a = mdhTransform(zds_[i], xas_[i], cos_alphas_[i], sin_alphas_[i],
                                           std::cos(theta), std::sin(theta));
    link_transforms_[i + 1] = a;
    t = t * a;
    frame_rotations_[i + 1] = getRotationFromTransform(t);
    frame_z_axes_[i + 1] = frame_rotations_[i + 1] * z_axis_;
    frame_origins_[i + 1] = getPositionFromTransform(t);
  }
  // The tool pose is stored at the fixed tool index, but the returned value is the last link frame
  // without the tool offset.
  const Eigen::Matrix4d tool_pose = t * link_transforms_[axis_num_ + 1];
  frame_rotations_[kToolFrameIndex] = getRotationFromTransform(tool_pose);
  frame_origins_[kToolFrameIndex] = getPositionFromTransform(tool_pose);
  return t;
}

// Same product as forwardKinematics without writing any cache, so callers that must not disturb
// the Jacobian data can use it.
Eigen::Matrix4d ZentarcKinematics::computeEndPose(const std::vector<double>& joints) const {
  Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
  if (!forwardAxisCountSupported() || joints.size() < static_cast<std::size_t>(axis_num_)) {
    return t;
  }
  for (int i = 0; i < axis_num_; ++i) {
    const double theta = joints[i] + qzeros_[i];
    t = t * mdhTransform(zds_[i], xas_[i], cos_alphas_[i], sin_alphas_[i], std::cos(theta),
                         std::sin(theta));
  }
  return t;
}

int ZentarcKinematics::inverseKinematics(const Eigen::Matrix4d& /*pose*/,
                                         const std::vector<double>& /*ref_posture*/,
                                         std::vector<double>& /*joints*/) {
  return -1;
}

int ZentarcKinematics::checkPose(const Eigen::Matrix4d& /*pose*/) { return 0; }

int ZentarcKinematics::checkConfiguration() { return 0; }

Eigen::MatrixXd ZentarcKinematics::getJacobian() {
  calJacobian();
  return jacobian_;
}

void ZentarcKinematics::calJacobian() {
  if (!forwardAxisCountSupported()) return;
  // The linear part is taken about the wrist-centre origin cached by the last forwardKinematics,
  // not about the tool point.
  const Eigen::Vector3d& reference = frame_origins_[kJacobianReferenceFrame];
  for (int i = 0; i < axis_num_; ++i) {
    // Every joint of this arm is revolute; joint_types_ only lists the first five.
    const int type = i < static_cast<int>(joint_types_.size()) ? joint_types_[i] : kRevolute;
    const Eigen::Vector3d& z = frame_z_axes_[i + 1];
    const Eigen::Vector3d& o = frame_origins_[i + 1];
    jacobian_.block<3, 1>(3, i) = type * z;
    // For a revolute joint the linear column is z × (reference - o), and the angular column is z
    // itself.
    jacobian_.block<3, 1>(0, i) = type == kRevolute ? Eigen::Vector3d(z.cross(reference - o)) : z;
  }
}

// Craig form Rx(alpha) · Dx(a) · Rz(theta) · Dz(d), taking precomputed sines and cosines.
Eigen::Matrix4d ZentarcKinematics::mdhTransform(double d, double a, double cos_alpha,
                                                double sin_alpha, double cos_theta,
                                                double sin_theta) {
  Eigen::Matrix4d t;
  t << cos_theta, -sin_theta, 0.0, a,
      sin_theta * cos_alpha, cos_theta * cos_alpha, -sin_alpha, -sin_alpha * d,
      sin_theta * sin_alpha, cos_theta * sin_alpha, cos_alpha, cos_alpha * d,
      0.0, 0.0, 0.0, 1.0;
  return t;
}

// Standard DH form Rz(theta) · Dz(d) · Dx(a) · Rx(alpha).
Eigen::Matrix4d ZentarcKinematics::sdhTransform(double d, double a, double cos_alpha,
                                                double sin_alpha, double cos_theta,
                                                double sin_theta) {
  Eigen::Matrix4d t;
  t << cos_theta, -sin_theta * cos_alpha, sin_theta * sin_alpha, a * cos_theta,
      sin_theta, cos_theta * cos_alpha, -cos_theta * sin_alpha, a * sin_theta,
      0.0, sin_alpha, cos_alpha, d,
      0.0, 0.0, 0.0, 1.0;
  return t;
}

bool ZentarcKinematics::isFiniteVector(std::vector<double> values) { return allFinite(values); }

int ZentarcKinematics::getAllIkSolutions(const Eigen::Matrix4d& pose,
                                         std::vector<std::vector<double>>& solutions) {
  solutions.clear();
  if (axis_num_ != kIkAxisNum) {
    std::printf("the inverse kinematics needs 6 axes, not %d\n", axis_num_);
    return -1;
  }
  if (!pose.topRows<3>().allFinite()) {
    std::printf("the pose holds a nan or inf value\n");
    return -1;
  }
  // The wrist centre is the target position moved back by d6 along the tool z axis, which is
  // column 2 of the pose.
  const double d6 = zds_[5];
  const double wx = pose(0, 3) - pose(0, 2) * d6;
  const double wy = pose(1, 3) - pose(1, 2) * d6;
  const double wz = pose(2, 3) - pose(2, 2) * d6;
  // A wrist centre with x near zero returns -31 before any solving; -32 means one arm branch hit
  // the wrist singularity, and that discards every solution.
  if (std::fabs(wx) < 1e-8) return -31;

  std::vector<PartialSolution> partials;
  solveArm(pose, wx, wy, wz, partials);

  std::vector<std::vector<double>> found;
  for (std::size_t i = 0; i < partials.size(); ++i) {
    // Up to two shoulder angles times two elbows times two wrist variants gives at most eight
    // solutions.
    if (!solveWrist(pose, partials[i], static_cast<int>(i), found)) return -32;
  }
  if (found.empty()) {
    std::cout << "no solution" << std::endl;
    return -1;
  }
  for (std::size_t i = 0; i < found.size(); ++i) {
    std::cout << "solution" << i + 1 << ": ";
    for (std::size_t j = 0; j < found[i].size(); ++j) {
      std::cout << (j == 0 ? "" : " ") << found[i][j];
    }
    std::cout << std::endl;
  }
  solutions = found;
  return 0;
}

void ZentarcKinematics::solveArm(const Eigen::Matrix4d& pose, double wx, double wy, double wz,
                                 std::vector<PartialSolution>& partials) const {
  const double d1 = zds_[0], a1 = xas_[1], a2 = xas_[2], a3 = xas_[3], d4 = zds_[3],
               d6 = zds_[5];
  const double px = pose(0, 3), py = pose(1, 3), pz = pose(2, 3);
  const double phi = std::atan2(wy, wx);
  // Two shoulder angles half a turn apart. phi = -π/2 gives 3π/2 and π/2; wrapToPi in
  // inverseKinematics later turns 3π/2 into -π/2.
  const double candidates[2] = {phi < 0.0 ? phi + 2 * kPi : phi, phi + kPi};

  for (double q1 : candidates) {
    const double theta1 = q1 + qzeros_[0];
    const double c1 = std::cos(theta1), s1 = std::sin(theta1);
    Eigen::Matrix4d t23456;
    t23456 << c1 * pose(0, 0) + s1 * pose(1, 0), c1 * pose(0, 1) + s1 * pose(1, 1),
        c1 * pose(0, 2) + s1 * pose(1, 2), c1 * px + s1 * py,
        c1 * pose(1, 0) - s1 * pose(0, 0), c1 * pose(1, 1) - s1 * pose(0, 1),
        c1 * pose(1, 2) - s1 * pose(0, 2), c1 * py - s1 * px,
        pose(2, 0), pose(2, 1), pose(2, 2), pz - d1,
        0.0, 0.0, 0.0, 1.0;
    std::cout << "T23456: " << '\n' << t23456 << std::endl;

    // Wrist centre in the frame after joint 1, less the a1 offset, whose length drives the elbow
    // angle.
    const double x1 = (c1 * px + s1 * py) - a1 - (c1 * pose(0, 2) + s1 * pose(1, 2)) * d6;
    const double y1 = (c1 * py - s1 * px) - (c1 * pose(1, 2) - s1 * pose(0, 2)) * d6;
    const double z1 = (pz - d1) - pose(2, 2) * d6;
    const double l_sq = x1 * x1 + y1 * y1 + z1 * z1;
    const double m = std::sqrt(a3 * a3 + d4 * d4);
    // Law of cosines for the elbow: m is the fixed distance from joint 3 to the wrist centre. With
    // a2 = 1, m = 1 and l² = 2, k = 0, so alpha = π/2.
    const double k = (l_sq - a2 * a2 - m * m) / (2 * a2 * m);
    // Also refuses a NaN k (a2 or m of zero): acos would carry it into the solutions.
    if (!(std::fabs(k) <= 1.0)) {
      std::printf("j3 singularity error!!! %f\n", k);
      continue;
    }
    const double alpha = clampedAcos(k);
    // beta is the fixed angle of the a3/d4 offset, which is subtracted so that q3 is measured from
    // the link's own axis.
    const double beta = std::atan2(a3, d4);
    for (double elbow : {-alpha, alpha}) {
      const double q3 = elbow - beta;
      const double theta3 = q3 + qzeros_[2];
      const double c3 = std::cos(theta3), s3 = std::sin(theta3);
      const double a = a3 * c3 + d4 * s3 + a2;
      const double b = d4 * c3 - a3 * s3;
      const double c = -a;
      // Radial distance of the wrist centre from the base axis; when cos(theta1) is near zero, it
      // is recovered from y instead.
      const double radial = std::fabs(c1) > 1e-4 ? wx / c1 : wy / s1;
      const double u = radial - a1;
      const double v = wz - d1;
      // det equals -(a² + b²) because c = -a, so it is near zero only when a and b both are.
      const double det = a * c - b * b;
      if (std::fabs(det) < 1e-4) continue;
      // Cramer's rule on [[a, b], [b, c]] · [cos θ2, sin θ2] = [u, v]; atan2 gives θ2 from sine
      // and cosine, and the joint zero is removed afterwards.
      const double theta2 = std::atan2((a * v - b * u) / det, (c * u - v * b) / det);
      partials.push_back({q1, theta2 - qzeros_[1], q3});
    }
  }
}

bool ZentarcKinematics::solveWrist(const Eigen::Matrix4d& pose, const PartialSolution& arm,
                                   int number, std::vector<std::vector<double>>& found) const {
  const double d1 = zds_[0], a1 = xas_[1], a2 = xas_[2];
  const double theta1 = arm.q1 + qzeros_[0];
  const double theta2 = arm.q2 + qzeros_[1];
  const double theta23 = theta2 + arm.q3 + qzeros_[2];
  const double c1 = std::cos(theta1), s1 = std::sin(theta1);
  const double c2 = std::cos(theta2), s2 = std::sin(theta2);
  const double c23 = std::cos(theta23), s23 = std::sin(theta23);

  Eigen::Matrix4d t03;
  // Closed-form pose of frame 3 from the first three angles, matching this arm's twist sequence.
  t03 << c1 * c23, -c1 * s23, -s1, c1 * (a2 * c2 + a1),
      s1 * c23, -s1 * s23, c1, s1 * (a2 * c2 + a1),
      -s23, -c23, 0.0, d1 - a2 * s2,
      0.0, 0.0, 0.0, 1.0;
  Eigen::Matrix4d t06 = pose;
  t06.row(3) << 0.0, 0.0, 0.0, 1.0;
  // The remaining rotation that joints 4 to 6 must produce.
  const Eigen::Matrix4d w = t03.inverse() * t06;
  std::cout << " " << number << " T456: " << '\n' << w << '\n';
  std::cout << "T123456: " << '\n' << t06 << std::endl;

  // Rounding can push w(1,2) just past +-1 right at the singularity.
  const double alpha5 = clampedAcos(w(1, 2));
  // q5 near zero aligns the axes of joints 4 and 6, so their split is undefined; false makes
  // getAllIkSolutions return -32.
  if (alpha5 < 1e-4) {
    std::cout << "q5 is zero, singular" << std::endl;
    return false;
  }
  const double z3 = qzeros_[3], z4 = qzeros_[4], z5 = qzeros_[5];
  // The two wrist variants differ in the sign of q5, with q4 and q6 shifted half a turn to match.
  const std::vector<double> first{arm.q1,
                                  arm.q2,
                                  arm.q3,
                                  std::atan2(w(2, 2), w(0, 2)) - z3,
                                  -alpha5 - z4,
                                  std::atan2(w(1, 1), -w(1, 0)) - z5};
  const std::vector<double> second{arm.q1,
                                   arm.q2,
                                   arm.q3,
                                   std::atan2(-w(2, 2), -w(0, 2)) - z3,
                                   alpha5 - z4,
                                   std::atan2(-w(1, 1), w(1, 0)) - z5};
  // Each variant is kept only if every value is finite.
  if (isFiniteVector(first)) found.push_back(first);
  if (isFiniteVector(second)) found.push_back(second);
  return true;
}

bool ZentarcKinematics::withinJointLimits(const std::vector<double>& joints) const {
  for (std::size_t i = 0; i < joints.size(); ++i) {
    // Indexes the axis limits by joint; inverseKinematics checks beforehand that at least six
    // axes' limits exist.
    const AxisPara& axis = robot_para_.axis_paras[i];
    if (joints[i] < axis.min_joint_pos || joints[i] > axis.max_joint_pos) return false;
  }
  return true;
}

int ZentarcKinematics::inverseKinematics(const Eigen::Matrix4d& pose,
                                         const std::vector<double>& ref_posture,
                                         std::vector<double>& joints, bool use_analytic) {
  if (!use_analytic) return -1;
  // The reference must hold six finite values, because distances are summed over all six joints.
  if (ref_posture.size() != kIkAxisNum || !isFiniteVector(ref_posture)) {
    LOG_WARN("The ref_posture must hold {} finite values, it holds {}.", kIkAxisNum,
             ref_posture.size());
    return -1;
  }
  if (robot_para_.axis_paras.size() < static_cast<std::size_t>(kIkAxisNum)) {
    LOG_WARN("The joint limits of {} axes are needed, the parameters hold {}.", kIkAxisNum,
             robot_para_.axis_paras.size());
    return -1;
  }
  std::vector<std::vector<double>> solutions;
  if (getAllIkSolutions(pose, solutions) != 0) {
    LOG_INFO("The ref_posture is no multi_solutions(no solution).");
    return -1;
  }
  const std::vector<double>* best = nullptr;
  double best_distance = std::numeric_limits<double>::max();
  for (std::vector<double>& solution : solutions) {
    // Wrapping happens before the limit check, so limits are compared against angles in about [-π,
    // π].
    for (double& value : solution) value = wrapToPi(value);
    if (!withinJointLimits(solution)) continue;
    double distance = 0.0;
    for (std::size_t j = 0; j < ref_posture.size(); ++j) {
      // Distance is the sum of absolute joint differences. For example, a solution that differs
      // from the reference by 0.1 on two joints scores 0.2.
      distance += std::fabs(solution[j] - ref_posture[j]);
    }
    // Strictly smaller: of equal distances the earlier solution wins.
    if (distance < best_distance) {
      best_distance = distance;
      best = &solution;
    }
  }
  if (best == nullptr) {
    LOG_INFO("The ref_posture is no reasonable solution(overrange).");
    return -1;
  }
  joints = *best;
  return 0;
}
