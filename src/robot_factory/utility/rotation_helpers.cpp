/*
 * Converts between quaternions, rotation matrices, Euler angles (R = Rx(a) * Ry(b) * Rz(c)),
 * rotation vectors and 4x4 homogeneous transforms, plus a thresholded pseudo-inverse. Quaternion
 * and Euler inputs both become a unit quaternion that one closed-form helper turns into a matrix,
 * and quaternion-to-Euler goes through that matrix.
 */
#include "rotation_helpers.h"

#include <cmath>

namespace {

// The zero quaternion is returned unchanged, and unitQuaternionToMatrix then yields the identity
// because every product term is zero.
Eigen::Quaterniond normalisedIfNonZero(const Eigen::Quaterniond& q) {
  Eigen::Quaterniond n = q;
  const double sq = n.squaredNorm();
  if (sq > 0.0) {
    n.coeffs() /= std::sqrt(sq);
  }
  return n;
}

// Valid only for unit input; q = (1, 0, 0, 0) gives the identity.
Eigen::Matrix3d unitQuaternionToMatrix(const Eigen::Quaterniond& q) {
  const double w = q.w(), x = q.x(), y = q.y(), z = q.z();
  Eigen::Matrix3d r;
  r << 1.0 - 2.0 * (y * y + z * z), 2.0 * (x * y - w * z), 2.0 * (x * z + w * y),
      2.0 * (x * y + w * z), 1.0 - 2.0 * (x * x + z * z), 2.0 * (y * z - w * x),
      2.0 * (x * z - w * y), 2.0 * (y * z + w * x), 1.0 - 2.0 * (x * x + y * y);
  return r;
}

}  // namespace

Eigen::Matrix3d quaternionToRotationMatrix(const Eigen::Quaterniond& q) {
  return unitQuaternionToMatrix(normalisedIfNonZero(q));
}

Eigen::Quaterniond rotationMatrixToQuaternion(const Eigen::Matrix3d& r) {
  Eigen::Quaterniond q;
  const double trace = r(0, 0) + r(1, 1) + r(2, 2);
  // A positive trace means w is large enough to divide by; identity: trace 3, s = 2, w = 1, x = y
  // = z = 0.
  if (trace > 0.0) {
    const double s = std::sqrt(trace + 1.0);
    const double f = 0.5 / s;
    q.w() = 0.5 * s;
    q.x() = (r(2, 1) - r(1, 2)) * f;
    q.y() = (r(0, 2) - r(2, 0)) * f;
    q.z() = (r(1, 0) - r(0, 1)) * f;
    return q;
  }
  // Otherwise the largest diagonal entry picks the component to solve first, so s stays away from
  // zero; 180 degrees about x, diag(1, -1, -1): i = 0, s = 2, x = 1, w = 0.
  int i = 0;
  if (r(1, 1) > r(0, 0)) i = 1;
  if (r(2, 2) > r(i, i)) i = 2;
  const int j = (i + 1) % 3;
  const int k = (i + 2) % 3;
  const double s = std::sqrt(r(i, i) - r(j, j) - r(k, k) + 1.0);
  const double f = 0.5 / s;
  Eigen::Vector3d v;
  v(i) = 0.5 * s;
  v(j) = (r(j, i) + r(i, j)) * f;
  v(k) = (r(k, i) + r(i, k)) * f;
  q.w() = (r(k, j) - r(j, k)) * f;
  q.x() = v(0);
  q.y() = v(1);
  q.z() = v(2);
  return q;
}

Eigen::Vector3d rotationMatrixToEulerAngles(const Eigen::Matrix3d& r) {
  // This is minus the first angle, since r(1,2) = -sin(a)cos(b) and r(2,2) = cos(a)cos(b); the
  // result negates all three.
  double a = std::atan2(r(1, 2), r(2, 2));
  const double c2 = std::hypot(r(0, 0), r(0, 1));
  double b = 0.0;
  // Shifting by pi keeps the returned first angle in [0, pi]; the same rotation then has cos(b)
  // negative, hence -c2.
  if (a > 0.0) {
    a -= M_PI;
    b = std::atan2(-r(0, 2), -c2);
  } else {
    b = std::atan2(-r(0, 2), c2);
  }
  const double s1 = std::sin(a);
  const double c1 = std::cos(a);
  const double c = std::atan2(s1 * r(2, 0) - c1 * r(1, 0), c1 * r(1, 1) - s1 * r(2, 1));
  return Eigen::Vector3d(-a, -b, -c);
}

Eigen::Vector3d quaternionToEulerAngles(const Eigen::Quaterniond& q) {
  return rotationMatrixToEulerAngles(quaternionToRotationMatrix(q));
}

Eigen::Quaterniond eulerAnglesToQuaternion(const Eigen::Vector3d& euler) {
  const Eigen::Quaterniond qx(std::cos(euler(0) / 2), std::sin(euler(0) / 2), 0.0, 0.0);
  const Eigen::Quaterniond qy(std::cos(euler(1) / 2), 0.0, std::sin(euler(1) / 2), 0.0);
  const Eigen::Quaterniond qz(std::cos(euler(2) / 2), 0.0, 0.0, std::sin(euler(2) / 2));
  // The product order matches Rx * Ry * Rz.
  return qx * qy * qz;
}

Eigen::Matrix3d eulerAnglesToRotationMatrix(const Eigen::Vector3d& euler) {
  return unitQuaternionToMatrix(eulerAnglesToQuaternion(euler));
}

Eigen::Matrix4d makeTransform(const Eigen::Matrix3d& r, const Eigen::Vector3d& p) {
  Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
  t.topLeftCorner<3, 3>() = r;
  t.topRightCorner<3, 1>() = p;
  return t;
}

Eigen::Matrix3d getRotationFromTransform(const Eigen::Matrix4d& t) {
  return t.topLeftCorner<3, 3>();
}

Eigen::Vector3d getPositionFromTransform(const Eigen::Matrix4d& t) {
  return t.topRightCorner<3, 1>();
}

Eigen::Matrix4d rotationVectorToTransform(const Eigen::Vector3d& rotation_vector,
                                          const Eigen::Vector3d& p) {
  const double angle = rotation_vector.norm();
  // For the zero vector u stays zero and the angle is 0, so the Rodrigues sum below is the
  // identity.
  const Eigen::Vector3d u =
      rotation_vector.squaredNorm() > 0.0 ? Eigen::Vector3d(rotation_vector / angle) : rotation_vector;
  Eigen::Matrix3d skew;
  skew << 0.0, -u(2), u(1), u(2), 0.0, -u(0), -u(1), u(0), 0.0;
  const double c = std::cos(angle);
  const Eigen::Matrix3d r =
      c * Eigen::Matrix3d::Identity() + (1.0 - c) * u * u.transpose() + std::sin(angle) * skew;
  return makeTransform(r, p);
}

Eigen::MatrixXd pseudoInverse(const Eigen::MatrixXd& m) {
  const Eigen::JacobiSVD<Eigen::MatrixXd, Eigen::ColPivHouseholderQRPreconditioner> svd(
      m, Eigen::ComputeThinU | Eigen::ComputeThinV);
  const Eigen::VectorXd& sigma = svd.singularValues();
  Eigen::VectorXd inv = Eigen::VectorXd::Zero(sigma.size());
  for (Eigen::Index i = 0; i < sigma.size(); ++i) {
    if (sigma(i) > 1e-6) inv(i) = 1.0 / sigma(i);
  }
  // V * inverse(Sigma) * U^T with small singular values zeroed; diag(2, 0) gives diag(0.5, 0).
  return svd.matrixV() * inv.asDiagonal() * svd.matrixU().transpose();
}
