#pragma once

#include <Eigen/Dense>

// Conversions between rotation forms and 4x4 homogeneous transforms.
// Euler angles (a, b, c) mean R = Rx(a) * Ry(b) * Rz(c).

// Normalises a non-zero quaternion first; the zero quaternion gives the identity.
Eigen::Matrix3d quaternionToRotationMatrix(const Eigen::Quaterniond& q);
Eigen::Quaterniond rotationMatrixToQuaternion(const Eigen::Matrix3d& r);

Eigen::Vector3d quaternionToEulerAngles(const Eigen::Quaterniond& q);
Eigen::Quaterniond eulerAnglesToQuaternion(const Eigen::Vector3d& euler);
// The first angle of the result lies in [0, pi].
Eigen::Vector3d rotationMatrixToEulerAngles(const Eigen::Matrix3d& r);
Eigen::Matrix3d eulerAnglesToRotationMatrix(const Eigen::Vector3d& euler);

Eigen::Matrix4d makeTransform(const Eigen::Matrix3d& r, const Eigen::Vector3d& p);
Eigen::Matrix3d getRotationFromTransform(const Eigen::Matrix4d& t);
Eigen::Vector3d getPositionFromTransform(const Eigen::Matrix4d& t);

// rotation_vector: axis times angle (radians); the zero vector gives no rotation.
Eigen::Matrix4d rotationVectorToTransform(const Eigen::Vector3d& rotation_vector,
                                          const Eigen::Vector3d& p);

// Moore-Penrose pseudo-inverse; singular values at or below 1e-6 count as zero.
Eigen::MatrixXd pseudoInverse(const Eigen::MatrixXd& m);
