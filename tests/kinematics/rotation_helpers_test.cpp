/*
 * Tests the free rotation helpers against Eigen's own conversions and against hand-built rotation
 * products. A table of named cases wraps each helper in a lambda that widens the result to
 * MatrixXd, so one loop can check the shape and then the values within 1e-12. Seeded random
 * quaternions and Euler triples then check round trips between matrices, quaternions and Euler
 * angles. The last test checks the pseudo-inverse against the four Penrose conditions on
 * rank-deficient matrices of several shapes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "rotation_helpers.h"

namespace {

// Elementary rotations built with Eigen serve as the reference that the helpers' outputs are
// compared with.
Eigen::Matrix3d rx(double a) { return Eigen::AngleAxisd(a, Eigen::Vector3d::UnitX()).matrix(); }
Eigen::Matrix3d ry(double a) { return Eigen::AngleAxisd(a, Eigen::Vector3d::UnitY()).matrix(); }
Eigen::Matrix3d rz(double a) { return Eigen::AngleAxisd(a, Eigen::Vector3d::UnitZ()).matrix(); }

// actual is deferred so each helper runs inside the checking loop, where a failure is reported
// under its case name.
struct HelperCase {
  std::string name;
  std::function<Eigen::MatrixXd()> actual;
  Eigen::MatrixXd expected;
};

// Builds a 4x4 homogeneous transform with r in the top-left block and p in the last column,
// leaving the bottom row as 0 0 0 1.
Eigen::MatrixXd transform(const Eigen::Matrix3d& r, const Eigen::Vector3d& p) {
  Eigen::MatrixXd t = Eigen::MatrixXd::Identity(4, 4);
  t.topLeftCorner(3, 3) = r;
  t.topRightCorner(3, 1) = p;
  return t;
}

// Four independent standard normal components, normalised, give unit quaternions spread uniformly
// over all rotations.
Eigen::Quaterniond randomUnitQuaternion(std::mt19937& rng) {
  std::normal_distribution<double> n(0.0, 1.0);
  Eigen::Quaterniond q(n(rng), n(rng), n(rng), n(rng));
  q.normalize();
  return q;
}

}  // namespace

TEST(RotationHelpers, CasesTable) {
  const Eigen::Vector3d p(1, 2, 3);
  // Both non-unit inputs are scaled before conversion: (2,0,0,0) becomes identity, and the zero
  // quaternion, which cannot be normalised, also yields identity.
  const std::vector<HelperCase> cases = {
      {"quaternion (2,0,0,0) is normalised first",
       [] { return Eigen::MatrixXd(quaternionToRotationMatrix(Eigen::Quaterniond(2, 0, 0, 0))); },
       Eigen::Matrix3d::Identity()},
      {"zero quaternion gives identity",
       [] { return Eigen::MatrixXd(quaternionToRotationMatrix(Eigen::Quaterniond(0, 0, 0, 0))); },
       Eigen::Matrix3d::Identity()},
      {"non-unit quaternion about z",
       [] {
         // Scaling (cos 0.4, 0, 0, sin 0.4) by 3 gives a half-angle of 0.4 once normalised, which
         // is a rotation of 0.8 about z.
         return Eigen::MatrixXd(quaternionToRotationMatrix(
             Eigen::Quaterniond(3 * std::cos(0.4), 0, 0, 3 * std::sin(0.4))));
       },
       rz(0.8)},
      {"euler to matrix is Rx*Ry*Rz",
       [] { return Eigen::MatrixXd(eulerAnglesToRotationMatrix(Eigen::Vector3d(0.3, -0.7, 1.1))); },
       rx(0.3) * ry(-0.7) * rz(1.1)},
      {"matrix to euler",
       [] {
         return Eigen::MatrixXd(rotationMatrixToEulerAngles(rx(0.3) * ry(-0.7) * rz(1.1)));
       },
       Eigen::Vector3d(0.3, -0.7, 1.1)},
      {"matrix to euler keeps the first angle in [0, pi]",
       [] {
         // Rx(a)Ry(b)Rz(c) equals Rx(a+pi)Ry(pi-b)Rz(c+pi). For a=-0.3 this gives pi-0.3, and then
         // pi+0.7 and 1.1+pi, which wrap by 2*pi to 0.7-pi and 1.1-pi.
         return Eigen::MatrixXd(rotationMatrixToEulerAngles(rx(-0.3) * ry(-0.7) * rz(1.1)));
       },
       Eigen::Vector3d(M_PI - 0.3, 0.7 - M_PI, 1.1 - M_PI)},
      {"quaternion to euler",
       [] {
         Eigen::Quaterniond q(rx(0.3) * ry(-0.7) * rz(1.1));
         q.coeffs() *= 2.0;  // not unit: normalised first
         return Eigen::MatrixXd(quaternionToEulerAngles(q));
       },
       Eigen::Vector3d(0.3, -0.7, 1.1)},
      {"rotation vector about z",
       [p] { return Eigen::MatrixXd(rotationVectorToTransform(Eigen::Vector3d(0, 0, M_PI / 2), p)); },
       transform(rz(M_PI / 2), p)},
      {"zero rotation vector",
       [p] { return Eigen::MatrixXd(rotationVectorToTransform(Eigen::Vector3d::Zero(), p)); },
       transform(Eigen::Matrix3d::Identity(), p)},
      {"general rotation vector",
       [p] {
         // The reference takes the vector's norm as the angle and its direction as the axis.
         return Eigen::MatrixXd(rotationVectorToTransform(Eigen::Vector3d(0.2, -0.5, 0.9), p));
       },
       transform(Eigen::AngleAxisd(Eigen::Vector3d(0.2, -0.5, 0.9).norm(),
                                   Eigen::Vector3d(0.2, -0.5, 0.9).normalized())
                     .matrix(),
                 p)},
      {"make transform",
       [p] { return Eigen::MatrixXd(makeTransform(rx(0.4), p)); },
       transform(rx(0.4), p)},
      {"rotation from transform",
       [p] { return Eigen::MatrixXd(getRotationFromTransform(makeTransform(ry(1.3), p))); },
       ry(1.3)},
      {"position from transform",
       [p] { return Eigen::MatrixXd(getPositionFromTransform(makeTransform(ry(1.3), p))); },
       p},
      {"pseudo-inverse drops tiny singular values",
       [] { return pseudoInverse(Eigen::Vector2d(2.0, 1e-7).asDiagonal().toDenseMatrix()); },
       Eigen::Vector2d(0.5, 0.0).asDiagonal().toDenseMatrix()},
  };
  for (const HelperCase& c : cases) {
    const Eigen::MatrixXd actual = c.actual();
    ASSERT_EQ(actual.rows(), c.expected.rows()) << c.name;
    ASSERT_EQ(actual.cols(), c.expected.cols()) << c.name;
    // isApprox is relative to the matrices' norms, so an absolute bound on the largest entry
    // difference is accepted as an alternative pass.
    EXPECT_TRUE(actual.isApprox(c.expected, 1e-12) ||
                (actual - c.expected).cwiseAbs().maxCoeff() < 1e-12)
        << c.name << "\nactual:\n" << actual << "\nexpected:\n" << c.expected;
  }
}

TEST(RotationHelpers, QuaternionMatrixRoundTripsAgreeWithEigen) {
  // A fixed seed makes the random quaternions the same on every run.
  std::mt19937 rng(20240611);
  // Half-turns about each axis exercise every branch of the matrix-to-quaternion conversion.
  std::vector<Eigen::Quaterniond> quaternions = {
      Eigen::Quaterniond(Eigen::AngleAxisd(M_PI - 0.01, Eigen::Vector3d::UnitX())),
      Eigen::Quaterniond(Eigen::AngleAxisd(M_PI - 0.01, Eigen::Vector3d::UnitY())),
      Eigen::Quaterniond(Eigen::AngleAxisd(M_PI - 0.01, Eigen::Vector3d::UnitZ())),
      Eigen::Quaterniond(Eigen::AngleAxisd(M_PI, Eigen::Vector3d(1, 1, 0).normalized())),
      Eigen::Quaterniond::Identity()};
  // Two hundred random rotations are added to the hand-picked edge cases.
  for (int i = 0; i < 200; ++i) quaternions.push_back(randomUnitQuaternion(rng));

  for (const Eigen::Quaterniond& q : quaternions) {
    const Eigen::Matrix3d r = quaternionToRotationMatrix(q);
    // The helper must agree with Eigen's own quaternion-to-matrix conversion.
    EXPECT_TRUE(r.isApprox(q.toRotationMatrix(), 1e-12));
    const Eigen::Quaterniond back = rotationMatrixToQuaternion(r);
    EXPECT_NEAR(std::fabs(back.dot(q)), 1.0, 1e-12);  // q and -q are the same rotation
    // The recovered quaternion must be unit length, not just the correct rotation.
    EXPECT_NEAR(back.norm(), 1.0, 1e-12);
    const Eigen::Quaterniond eigen_back(r);
    // This is a coefficient comparison, so the helper must also pick the same sign of q as Eigen's
    // matrix constructor.
    EXPECT_TRUE(back.coeffs().isApprox(eigen_back.coeffs(), 1e-12));
  }
}

TEST(RotationHelpers, EulerRoundTrips) {
  std::mt19937 rng(7);
  // Angles are drawn over a full turn in each of the three slots.
  std::uniform_real_distribution<double> angle(-M_PI, M_PI);
  for (int i = 0; i < 200; ++i) {
    const Eigen::Vector3d e(angle(rng), angle(rng), angle(rng));
    const Eigen::Matrix3d r = eulerAnglesToRotationMatrix(e);
    EXPECT_TRUE(r.isApprox(rx(e(0)) * ry(e(1)) * rz(e(2)), 1e-12));
    EXPECT_TRUE(r.isApprox(quaternionToRotationMatrix(eulerAnglesToQuaternion(e)), 1e-12));

    // The first angle comes back in [0, pi], so back can differ from e. The check therefore
    // rebuilds the matrix, using a looser 1e-9 tolerance.
    const Eigen::Vector3d back = rotationMatrixToEulerAngles(r);
    EXPECT_GE(back(0), 0.0);
    EXPECT_LE(back(0), M_PI);
    EXPECT_TRUE(eulerAnglesToRotationMatrix(back).isApprox(r, 1e-9));
    EXPECT_TRUE(
        eulerAnglesToRotationMatrix(quaternionToEulerAngles(eulerAnglesToQuaternion(e)))
            .isApprox(r, 1e-9));
  }
}

TEST(RotationHelpers, PseudoInverseSatisfiesPenroseConditions) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> v(-1.0, 1.0);
  // The three shapes are a wide, a tall and a square matrix, so both orientations of the
  // pseudo-inverse are covered.
  for (auto [rows, cols] : {std::pair{2, 3}, std::pair{6, 5}, std::pair{4, 4}}) {
    Eigen::MatrixXd m(rows, cols);
    // Filling through data() sets every entry in storage order without depending on the shape.
    for (Eigen::Index i = 0; i < m.size(); ++i) m.data()[i] = v(rng);
    // A repeated column makes the matrix rank deficient, so the result cannot be an ordinary
    // inverse and the singular-value cutoff is exercised.
    m.col(0) = m.col(1);  // rank deficient
    const Eigen::MatrixXd p = pseudoInverse(m);
    ASSERT_EQ(p.rows(), cols);
    ASSERT_EQ(p.cols(), rows);
    // MPM=M, PMP=P and the symmetry of MP and PM together define the unique Moore-Penrose inverse.
    EXPECT_TRUE((m * p * m).isApprox(m, 1e-9));
    EXPECT_TRUE((p * m * p).isApprox(p, 1e-9));
    EXPECT_TRUE((m * p).transpose().isApprox(m * p, 1e-9));
    EXPECT_TRUE((p * m).transpose().isApprox(p * m, 1e-9));
  }
}
