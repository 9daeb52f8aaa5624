/*
 * Tests ZentarcKinematics on the sample arm. It covers setMdhPara's validation and printed report,
 * the refusal of unsupported axis counts, the single-link MDH and SDH transforms, forward
 * kinematics against products of elementary transforms, and the Jacobian against finite
 * differences. The fixture builds a six-axis arm and sets its MDH parameters with the report
 * captured and dropped. forwardKinematics also stores the frame data that getJacobian reads, so
 * each Jacobian check calls it first with the joints wanted, while computeEndPose gives poses
 * without touching that data.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "sample_arm.h"
#include "zentarc_kinematics.h"

namespace {

// These elementary 4x4 transforms build the reference chains that the model's poses are compared
// with.
Eigen::Matrix4d rotX(double a) {
  Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
  t.topLeftCorner<3, 3>() = Eigen::AngleAxisd(a, Eigen::Vector3d::UnitX()).matrix();
  return t;
}
Eigen::Matrix4d rotZ(double a) {
  Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
  t.topLeftCorner<3, 3>() = Eigen::AngleAxisd(a, Eigen::Vector3d::UnitZ()).matrix();
  return t;
}
Eigen::Matrix4d transX(double d) {
  Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
  t(0, 3) = d;
  return t;
}
Eigen::Matrix4d transZ(double d) {
  Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
  t(2, 3) = d;
  return t;
}

// Builds the sample arm with its MDH parameters set, keeping the set-up lines off the output.
class SampleArm : public testing::Test {
 protected:
  // The report printed by setMdhPara is captured and discarded so it does not clutter the test
  // output.
  void SetUp() override {
    testing::internal::CaptureStdout();
    ASSERT_EQ(setSample(kin_), 0);
    testing::internal::GetCapturedStdout();
  }
  static int setSample(ZentarcKinematics& kin) {
    const MdhPara mdh = sample_arm::mdh();
    return kin.setMdhPara(mdh.zds, mdh.xas, mdh.alphas, mdh.qzeros);
  }
  // The arm is built with the default six axes and a joint limit of 3.1.
  ZentarcKinematics kin_{sample_arm::robotPara()};
};

// Joints are drawn from [-3, 3], inside the sample arm's default limit of 3.1.
std::vector<double> randomJoints(std::mt19937& rng, int n = 6) {
  std::uniform_real_distribution<double> angle(-3.0, 3.0);
  std::vector<double> q(n);
  for (double& v : q) v = angle(rng);
  return q;
}

}  // namespace

TEST(ZentarcKinematicsSetup, SetMdhParaPrintsOneLinePerAxis) {
  ZentarcKinematics kin(sample_arm::robotPara());
  const MdhPara mdh = sample_arm::mdh();
  testing::internal::CaptureStdout();
  // The report is a header line followed by one line per axis, giving zd, xa, alpha and qzero with
  // six decimals each.
  EXPECT_EQ(kin.setMdhPara(mdh.zds, mdh.xas, mdh.alphas, mdh.qzeros), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("######################mdh para##########################"),
            std::string::npos);
  EXPECT_NE(out.find("0(zd xa alpha qzero)=(0.150000,0.000000,0.000000,0.000000)\n"),
            std::string::npos);
  // The qzero of axis 2 is pi/2, which prints as 1.570796.
  EXPECT_NE(out.find("2(zd xa alpha qzero)=(0.000000,0.350000,0.000000,1.570796)\n"),
            std::string::npos);
  EXPECT_NE(out.find("5(zd xa alpha qzero)=(0.100000,0.000000,-1.570796,0.000000)\n"),
            std::string::npos);
  // No line for index 6 means exactly six axis lines were printed.
  EXPECT_EQ(out.find("6(zd"), std::string::npos);
  // Accepted twists become the robot type's alpha sequence.
  EXPECT_EQ(kin.getRobotType().alpha_sequence, mdh.alphas);
}

TEST(ZentarcKinematicsSetup, BadParametersAreRefusedAndNothingIsStored) {
  struct Case {
    std::string name;
    void (*spoil)(MdhPara&);
    int result;
    std::string line;
  };
  // Malformed lists and non-finite values return -1 and print one line. A twist sequence that does
  // not match the robot type returns -2 and prints the comparison message followed by a second
  // line.
  const Case cases[] = {
      {"one list short", [](MdhPara& m) { m.qzeros.pop_back(); }, -1,
       "the size of zds,xas,alphas,qzeros not equal\n"},
      {"one list long", [](MdhPara& m) { m.zds.push_back(0.0); }, -1,
       "the size of zds,xas,alphas,qzeros not equal\n"},
      {"twist two degrees off", [](MdhPara& m) { m.alphas[3] += 2 * M_PI / 180; }, -2,
       "alpha sequence not equal\nthe input robot type is not right!!!\n"},
      {"nan link offset", [](MdhPara& m) { m.zds[1] = std::nan(""); }, -1,
       "the mdh para holds a nan or inf value\n"},
      {"infinite zero offset", [](MdhPara& m) { m.qzeros[4] = INFINITY; }, -1,
       "the mdh para holds a nan or inf value\n"},
  };
  const std::vector<double> q = {0.1, -0.2, 0.3, -0.4, 0.5, -0.6};
  for (const Case& c : cases) {
    ZentarcKinematics kin(sample_arm::robotPara());
    // The pose is taken before the call, so an unchanged pose afterwards shows the refused
    // parameters were not stored.
    const Eigen::Matrix4d before = kin.forwardKinematics(q);
    MdhPara mdh = sample_arm::mdh();
    c.spoil(mdh);
    testing::internal::CaptureStdout();
    EXPECT_EQ(kin.setMdhPara(mdh.zds, mdh.xas, mdh.alphas, mdh.qzeros), c.result) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.name;
    EXPECT_EQ(kin.forwardKinematics(q), before) << c.name;
  }
}

TEST(ZentarcKinematicsSetup, TwistsWithinOneDegreeAreAccepted) {
  ZentarcKinematics kin(sample_arm::robotPara());
  MdhPara mdh = sample_arm::mdh();
  mdh.alphas[2] += 0.017453292519943295;  // exact on a zero twist
  testing::internal::CaptureStdout();
  // Exactly one degree is within the twist tolerance, so these parameters are accepted with result
  // 0.
  EXPECT_EQ(kin.setMdhPara(mdh.zds, mdh.xas, mdh.alphas, mdh.qzeros), 0);
  testing::internal::GetCapturedStdout();
}

// Axis counts the model cannot handle must give clear refusals, never a read past a vector.
TEST(ZentarcKinematicsSetup, UnsupportedAxisCountsAreRefused) {
  // The counts are negative, zero, and values on both sides of the supported 5 and 6.
  for (int n : {-1, 0, 1, 4, 7, 9}) {
    SCOPED_TRACE(n);
    ZentarcKinematics kin(sample_arm::robotPara(n));
    // A negative count gets empty lists, because a vector cannot have a negative size.
    const std::vector<double> values(n > 0 ? n : 0, 0.0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(kin.setMdhPara(values, values, values, values), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "the kinematics supports 5 or 6 axes, not " + std::to_string(n) + "\n");

    // Twelve joints is more than any arm here needs. A refused arm still returns identity poses
    // and a six-row all-zero Jacobian.
    const std::vector<double> joints(12, 0.3);
    EXPECT_EQ(kin.forwardKinematics(joints), Eigen::Matrix4d::Identity());
    EXPECT_EQ(kin.computeEndPose(joints), Eigen::Matrix4d::Identity());
    const Eigen::MatrixXd jac = kin.getJacobian();
    EXPECT_EQ(jac.rows(), 6);
    EXPECT_TRUE(jac.isZero());

    // The list is pre-filled with a dummy entry so the test can see the refusal clears it.
    std::vector<std::vector<double>> solutions{{1.0}};
    testing::internal::CaptureStdout();
    EXPECT_EQ(kin.getAllIkSolutions(Eigen::Matrix4d::Identity(), solutions), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "the inverse kinematics needs 6 axes, not " + std::to_string(n) + "\n");
    EXPECT_TRUE(solutions.empty());
  }
}

TEST(ZentarcKinematicsSetup, FiveAxisArmHasForwardKinematicsButNoInverse) {
  ZentarcKinematics kin(sample_arm::robotPara(5));
  MdhPara mdh = sample_arm::mdh();
  // The last entry of each of the four lists is dropped, leaving a five-link chain.
  for (auto* v : {&mdh.zds, &mdh.xas, &mdh.alphas, &mdh.qzeros}) v->pop_back();
  testing::internal::CaptureStdout();
  ASSERT_EQ(kin.setMdhPara(mdh.zds, mdh.xas, mdh.alphas, mdh.qzeros), 0);
  testing::internal::GetCapturedStdout();

  const std::vector<double> q = {0.1, -0.2, 0.3, -0.4, 0.5};
  Eigen::Matrix4d expected = Eigen::Matrix4d::Identity();
  for (int i = 0; i < 5; ++i) {
    // Each MDH link rotates about x by alpha, moves along x by a, rotates about z by the joint
    // plus its zero offset, and moves along z by d.
    expected *= rotX(mdh.alphas[i]) * transX(mdh.xas[i]) * rotZ(q[i] + mdh.qzeros[i]) *
                transZ(mdh.zds[i]);
  }
  EXPECT_TRUE(kin.forwardKinematics(q).isApprox(expected, 1e-12));
  // The Jacobian has one column per axis, even though inverse kinematics is refused.
  EXPECT_EQ(kin.getJacobian().cols(), 5);

  std::vector<std::vector<double>> solutions;
  testing::internal::CaptureStdout();
  EXPECT_EQ(kin.getAllIkSolutions(expected, solutions), -1);
  testing::internal::GetCapturedStdout();
}

TEST(ZentarcKinematicsTransforms, MdhAndSdhMatchTheirElementaryProducts) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> v(-2.0, 2.0);
  for (int i = 0; i < 50; ++i) {
    // The transforms take the cosines and sines already computed, so the test passes them in
    // instead of the angles.
    const double d = v(rng), a = v(rng), alpha = v(rng), theta = v(rng);
    const Eigen::Matrix4d mdh = ZentarcKinematics::mdhTransform(
        d, a, std::cos(alpha), std::sin(alpha), std::cos(theta), std::sin(theta));
    EXPECT_TRUE(mdh.isApprox(rotX(alpha) * transX(a) * rotZ(theta) * transZ(d), 1e-12));
    const Eigen::Matrix4d sdh = ZentarcKinematics::sdhTransform(
        d, a, std::cos(alpha), std::sin(alpha), std::cos(theta), std::sin(theta));
    // SDH applies the same four steps in reverse order: rotate about z, move along z, move along
    // x, rotate about x.
    EXPECT_TRUE(sdh.isApprox(rotZ(theta) * transZ(d) * transX(a) * rotX(alpha), 1e-12));
  }
}

TEST(ZentarcKinematicsTransforms, IsFiniteVector) {
  // An empty vector counts as finite, and so do the largest finite magnitudes such as ±1e308.
  EXPECT_TRUE(ZentarcKinematics::isFiniteVector({}));
  EXPECT_TRUE(ZentarcKinematics::isFiniteVector({0.0, -1e308, 1e308}));
  EXPECT_FALSE(ZentarcKinematics::isFiniteVector({0.0, std::nan("")}));
  EXPECT_FALSE(ZentarcKinematics::isFiniteVector({INFINITY, 0.0}));
  EXPECT_FALSE(ZentarcKinematics::isFiniteVector({-INFINITY}));
}

TEST(ZentarcKinematicsTransforms, ForwardKinematicsAtZeroIsTheChainOfOffsets) {
  // With the zero offsets set to 0 the chain is plain: links along x and z with the twists.
  ZentarcKinematics kin(sample_arm::robotPara());
  MdhPara mdh = sample_arm::mdh();
  // Zero offsets remove the pi/2 on axis 2, so every link's z rotation is the identity at zero
  // joints.
  mdh.qzeros.assign(6, 0.0);
  testing::internal::CaptureStdout();
  ASSERT_EQ(kin.setMdhPara(mdh.zds, mdh.xas, mdh.alphas, mdh.qzeros), 0);
  testing::internal::GetCapturedStdout();

  const Eigen::Matrix4d pose = kin.forwardKinematics(std::vector<double>(6, 0.0));
  // Worked out by hand: the twists -pi/2 and pi/2 cancel at frame 4 (0.45, 0, 0.45), the last
  // two turn the flange upside down and d6 then points down.
  Eigen::Matrix4d expected;
  // x is 0.05+0.35+0.05 = 0.45, and z is 0.15+0.30 = 0.45 at frame 4, then d6 of 0.10 pointing
  // down brings it to 0.35.
  expected << 1, 0, 0, 0.45,
              0, -1, 0, 0.0,
              0, 0, -1, 0.35,
              0, 0, 0, 1;
  Eigen::Matrix4d chain = Eigen::Matrix4d::Identity();
  // With all joint angles zero the rotZ factor is identity, so it is left out of the product.
  for (int i = 0; i < 6; ++i) chain *= rotX(mdh.alphas[i]) * transX(mdh.xas[i]) * transZ(mdh.zds[i]);
  EXPECT_TRUE(pose.isApprox(chain, 1e-12)) << pose;
  EXPECT_TRUE(pose.isApprox(expected, 1e-12)) << pose;
}

TEST_F(SampleArm, ForwardKinematicsAgreesWithStatelessPoseAndChain) {
  std::mt19937 rng(5);
  const MdhPara mdh = sample_arm::mdh();
  for (int k = 0; k < 100; ++k) {
    const std::vector<double> q = randomJoints(rng);
    Eigen::Matrix4d chain = Eigen::Matrix4d::Identity();
    for (int i = 0; i < 6; ++i) {
      chain *= rotX(mdh.alphas[i]) * transX(mdh.xas[i]) * rotZ(q[i] + mdh.qzeros[i]) *
               transZ(mdh.zds[i]);
    }
    const Eigen::Matrix4d pose = kin_.forwardKinematics(q);
    EXPECT_TRUE(pose.isApprox(chain, 1e-12));
    // EXPECT_EQ is exact, so computeEndPose must give the same pose as forwardKinematics down to
    // the last bit.
    EXPECT_EQ(pose, kin_.computeEndPose(q));
  }
}

TEST_F(SampleArm, TooFewJointsGiveIdentityAndKeepTheFrameData) {
  const std::vector<double> q = {0.2, -0.4, 0.6, -0.8, 1.0, -1.2};
  kin_.forwardKinematics(q);
  const Eigen::MatrixXd jacobian = kin_.getJacobian();
  // Five joints or none give identity instead of reading past the joints given, and the Jacobian
  // still reflects the earlier six-joint call.
  EXPECT_EQ(kin_.forwardKinematics({0.5, 0.5, 0.5, 0.5, 0.5}), Eigen::Matrix4d::Identity());
  EXPECT_EQ(kin_.forwardKinematics({}), Eigen::Matrix4d::Identity());
  EXPECT_EQ(kin_.getJacobian(), jacobian);
}

// The Jacobian's angular rows are the end frame's angular velocity, its linear rows the
// velocity of the wrist centre (the origin of frame 4, d6 behind the flange along its z).
TEST_F(SampleArm, JacobianMatchesFiniteDifferencesOfForwardKinematics) {
  std::mt19937 rng(17);
  const double d6 = sample_arm::mdh().zds[5];
  // Central differences with h=1e-6 have an error of order h squared, well under the 1e-7 bound.
  const double h = 1e-6;
  auto wristCentre = [&](const Eigen::Matrix4d& t) -> Eigen::Vector3d {
    return t.topRightCorner<3, 1>() - d6 * t.block<3, 1>(0, 2);
  };
  for (int k = 0; k < 30; ++k) {
    const std::vector<double> q = randomJoints(rng);
    const Eigen::Matrix4d t0 = kin_.forwardKinematics(q);
    const Eigen::MatrixXd jacobian = kin_.getJacobian();
    ASSERT_EQ(jacobian.rows(), 6);
    ASSERT_EQ(jacobian.cols(), 6);
    for (int i = 0; i < 6; ++i) {
      std::vector<double> qp = q, qm = q;
      qp[i] += h;
      qm[i] -= h;
      // computeEndPose is const, so the perturbed poses leave the frames that getJacobian read at
      // q in place.
      const Eigen::Matrix4d tp = kin_.computeEndPose(qp);
      const Eigen::Matrix4d tm = kin_.computeEndPose(qm);
      const Eigen::Vector3d linear = (wristCentre(tp) - wristCentre(tm)) / (2 * h);
      const Eigen::Matrix3d dr = (tp.topLeftCorner<3, 3>() - tm.topLeftCorner<3, 3>()) / (2 * h);
      // dR times R transposed is the skew-symmetric angular-velocity matrix. Its (2,1), (0,2) and
      // (1,0) entries are the x, y and z components.
      const Eigen::Matrix3d skew = dr * t0.topLeftCorner<3, 3>().transpose();
      const Eigen::Vector3d angular(skew(2, 1), skew(0, 2), skew(1, 0));
      // Rows 0 to 2 are compared with the wrist-centre velocity and rows 3 to 5 with the angular
      // velocity.
      EXPECT_LT((jacobian.block<3, 1>(0, i) - linear).norm(), 1e-7) << "axis " << i;
      EXPECT_LT((jacobian.block<3, 1>(3, i) - angular).norm(), 1e-7) << "axis " << i;
    }
  }
}
