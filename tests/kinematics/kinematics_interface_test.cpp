/*
 * Checks the parts of KinematicsInterface that do not depend on a model: twist-sequence comparison
 * with its one-degree tolerance, RobotType equality, the MDH-to-SDH rotation of link lengths and
 * twists, and printing of the robot type. A minimal subclass stubs the model operations and keeps
 * what setMdhPara receives, so the lists can be read back after mdhToSdh. Each comparison reports
 * a mismatch by printing, so the tests capture stdout and check the exact text along with the
 * result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kinematics_interface.h"

namespace {

// One degree in radians. The twist comparisons treat a difference of exactly this much as equal
// and anything larger as different.
constexpr double kOneDegree = 0.017453292519943295;

// Exposes the interface's own operations; the model operations are not under test here.
class BareKinematics : public KinematicsInterface {
 public:
  // Gives robot_type_ a known three-axis twist sequence for printRobotType and getRobotType to
  // report.
  BareKinematics() {
    robot_type_.axis_num = 3;
    robot_type_.alpha_sequence = {0.0, -M_PI / 2, 0.0};
  }
  // Stores only the link lengths and twists, the two lists that mdhToSdh is checked on. zds and
  // qzeros are ignored.
  int setMdhPara(const std::vector<double>&, const std::vector<double>& xas,
                 const std::vector<double>& alphas, const std::vector<double>&) override {
    xas_ = xas;
    alphas_ = alphas;
    return 0;
  }
  // The model operations return identity, -1 or an empty matrix, so no test result can come from
  // them.
  Eigen::Matrix4d forwardKinematics(const std::vector<double>&) override {
    return Eigen::Matrix4d::Identity();
  }
  Eigen::Matrix4d computeEndPose(const std::vector<double>&) const override {
    return Eigen::Matrix4d::Identity();
  }
  int inverseKinematics(const Eigen::Matrix4d&, const std::vector<double>&,
                        std::vector<double>&) override {
    return -1;
  }
  int inverseKinematics(const Eigen::Matrix4d&, const std::vector<double>&, std::vector<double>&,
                        bool) override {
    return -1;
  }
  int checkPose(const Eigen::Matrix4d&) override { return 0; }
  int checkConfiguration() override { return 0; }
  int getAllIkSolutions(const Eigen::Matrix4d&, std::vector<std::vector<double>>&) override {
    return -1;
  }
  Eigen::MatrixXd getJacobian() override { return Eigen::MatrixXd(); }

  // These read-only views show the lists after mdhToSdh has reordered them in place.
  const std::vector<double>& xas() const { return xas_; }
  const std::vector<double>& alphas() const { return alphas_; }
};

// output is the exact stdout text expected from the comparison, and name labels the failing case.
struct TwistCase {
  std::string name;
  std::vector<double> a;
  std::vector<double> b;
  bool equal;
  std::string output;
};

}  // namespace

TEST(KinematicsInterface, TwistComparisonToleratesOneDegree) {
  const std::vector<double> ref = {0.0, -M_PI / 2, 0.0};
  // std::nextafter(kOneDegree, 1.0) is the next double above one degree, so the boundary is
  // inclusive. NaN never compares within tolerance. A size mismatch prints its own message instead
  // of the element message.
  const std::vector<TwistCase> cases = {
      {"identical", ref, ref, true, ""},
      {"exactly one degree off", {kOneDegree, -M_PI / 2, 0.0}, {0.0, -M_PI / 2, 0.0}, true, ""},
      {"just over one degree", {0.0, -M_PI / 2, std::nextafter(kOneDegree, 1.0)}, ref, false,
       "alpha sequence not equal\n"},
      {"two degrees", {0.0, -M_PI / 2 + 2 * kOneDegree, 0.0}, ref, false,
       "alpha sequence not equal\n"},
      {"nan twist", {0.0, std::nan(""), 0.0}, ref, false, "alpha sequence not equal\n"},
      {"sizes differ", {0.0, -M_PI / 2}, ref, false, "vector a size not equal vector b size\n"},
  };
  BareKinematics kin;
  for (const TwistCase& c : cases) {
    // Capturing per case checks each case's printed text on its own.
    testing::internal::CaptureStdout();
    const bool equal = kin.isAlphaSequenceEqual(c.a, c.b);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output) << c.name;
    EXPECT_EQ(equal, c.equal) << c.name;
  }
}

TEST(KinematicsInterface, RobotTypeComparison) {
  const RobotType six{6, {0.0, -M_PI / 2, 0.0, M_PI / 2, -M_PI / 2, -M_PI / 2}};
  // Each copy changes one thing from six: the axis count, the sequence length, a twist off by two
  // degrees, or a twist off by exactly one degree.
  RobotType other_count = six;
  other_count.axis_num = 5;
  RobotType short_sequence = six;
  short_sequence.alpha_sequence.pop_back();
  RobotType twisted = six;
  twisted.alpha_sequence[3] += 2 * kOneDegree;
  RobotType close = six;
  close.alpha_sequence[0] += kOneDegree;

  struct Case {
    const RobotType& other;
    bool equal;
    std::string output;
  };
  // A different axis count is refused without printing, while both kinds of sequence mismatch
  // print which check failed.
  const Case cases[] = {{six, true, ""},
                        {close, true, ""},
                        {other_count, false, ""},
                        {short_sequence, false, "alpha sequence size not equal\n"},
                        {twisted, false, "alpha sequence not equal\n"}};
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(six == c.other, c.equal);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
  }
}

TEST(KinematicsInterface, MdhToSdhRotatesLinkLengthsAndTwists) {
  BareKinematics kin;
  // The first entry moves to the end, so xas {1,2,3} becomes {2,3,1}, and alphas {0.1,0.2,0.3}
  // becomes {0.2,0.3,0.1}.
  kin.setMdhPara({}, {1.0, 2.0, 3.0}, {0.1, 0.2, 0.3}, {});
  kin.mdhToSdh();
  EXPECT_EQ(kin.xas(), (std::vector<double>{2.0, 3.0, 1.0}));
  EXPECT_EQ(kin.alphas(), (std::vector<double>{0.2, 0.3, 0.1}));

  BareKinematics empty;
  empty.mdhToSdh();  // nothing to rotate, nothing read
  EXPECT_TRUE(empty.xas().empty());
}

TEST(KinematicsInterface, PrintsRobotType) {
  BareKinematics kin;
  testing::internal::CaptureStdout();
  kin.printRobotType();
  // Each twist is printed with six decimals and followed by a comma, the last one included, so
  // -pi/2 shows as -1.570796.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "robot type->axis num:3,alpha_sequence:[0.000000,-1.570796,0.000000,]\n");
  EXPECT_EQ(kin.getRobotType().axis_num, 3);
}
