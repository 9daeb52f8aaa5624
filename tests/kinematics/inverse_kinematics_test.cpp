/*
 * Checks the inverse solver of ZentarcKinematics on a sample six-axis arm: round trips over a
 * joint grid, the order of up to eight solutions and the lines printed, failure codes, the wrist
 * singularity, finite output for degenerate arms, and the nearest-solution choice within joint
 * limits. Helpers build the arm and run each solver call with stdout captured, so printed lines
 * can be asserted or silenced. A subclass overriding getAllIkSolutions feeds inverseKinematics
 * fixed lists, which isolates its wrapping, limit and tie rules from the solving itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "sample_arm.h"
#include "zentarc_kinematics.h"

namespace {

// Counts overlapping matches, since each search resumes one past the last hit: "aa" in "aaa"
// counts 2.
int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

// The printout of setMdhPara is captured and thrown away; a failed setup is recorded, but the
// solver is still returned.
ZentarcKinematics makeSampleArm(RobotPara para = sample_arm::robotPara()) {
  ZentarcKinematics kin(std::move(para));
  const MdhPara mdh = sample_arm::mdh();
  testing::internal::CaptureStdout();
  const int result = kin.setMdhPara(mdh.zds, mdh.xas, mdh.alphas, mdh.qzeros);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, 0);
  return kin;
}

// Runs the solver with its console lines captured.
struct IkRun {
  int result;
  std::vector<std::vector<double>> solutions;
  std::string output;
};

// run.solutions starts empty, so the emptiness checks after a failure show the solver added
// nothing.
IkRun solveAll(ZentarcKinematics& kin, const Eigen::Matrix4d& pose) {
  IkRun run;
  testing::internal::CaptureStdout();
  run.result = kin.getAllIkSolutions(pose, run.solutions);
  run.output = testing::internal::GetCapturedStdout();
  return run;
}

// Takes the base interface so overrides such as ScriptedSolutions are reached. The final true asks
// for the solution nearest ref, and the tests below show the call refuses without it.
int solveNearest(KinematicsInterface& kin, const Eigen::Matrix4d& pose,
                 const std::vector<double>& ref, std::vector<double>& joints) {
  testing::internal::CaptureStdout();
  const int result = kin.inverseKinematics(pose, ref, joints, true);
  testing::internal::GetCapturedStdout();
  return result;
}

// Shifts by one turn at most, so only values within (-3*pi, 3*pi) end up in [-pi, pi]; for
// example, 0.2 + 2*pi becomes 0.2.
double wrap(double a) {
  if (a < -M_PI) return a + 2 * M_PI;
  if (a > M_PI) return a - 2 * M_PI;
  return a;
}

// The tolerance is absolute per element, and vectors of different length never match.
bool sameJoints(const std::vector<double>& a, const std::vector<double>& b, double tol) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::fabs(a[i] - b[i]) > tol) return false;
  }
  return true;
}

}  // namespace

// Forward then inverse over a grid: every solution reproduces the pose, the original joints
// are among them, and the nearest-choice picks the closest solution inside the limits.
// q1 just past +-pi/2 leaves cos q1 too small to divide by.
TEST(InverseKinematics, RoundTripOverJointGrid) {
  ZentarcKinematics kin = makeSampleArm();
  const RobotPara para = sample_arm::robotPara();
  int poses = 0;
  // The grid gives 6 * 3 * 3 * 2 * 3 * 2 = 648 poses, the count checked at the end.
  for (double q1 : {-2.5, -M_PI / 2 - 1e-5, -1.0, 0.3, M_PI / 2 + 1e-5, 2.0})
    for (double q2 : {-1.0, 0.0, 0.8})
      for (double q3 : {-1.2, 0.4, 1.5})
        for (double q4 : {-2.0, 0.5})
          for (double q5 : {-1.5, 0.7, 2.2})
            for (double q6 : {-1.0, 2.5}) {
              const std::vector<double> q = {q1, q2, q3, q4, q5, q6};
              SCOPED_TRACE(testing::PrintToString(q));
              const Eigen::Matrix4d pose = kin.forwardKinematics(q);
              const IkRun run = solveAll(kin, pose);
              ASSERT_EQ(run.result, 0);
              ASSERT_FALSE(run.solutions.empty());
              ASSERT_LE(run.solutions.size(), 8u);
              bool found = false;
              for (const std::vector<double>& s : run.solutions) {
                ASSERT_EQ(s.size(), 6u);
                // isApprox is relative to the norms of the matrices, so 1e-9 is a relative bound.
                EXPECT_TRUE(kin.computeEndPose(s).isApprox(pose, 1e-9));
                // A first-joint value can land a turn away from q1; -2.5 may appear as -2.5 +
                // 2*pi, about 3.78, which the shift brings back.
                std::vector<double> shifted = s;
                shifted[0] -= 2 * M_PI;
                found = found || sameJoints(s, q, 1e-7) || sameJoints(shifted, q, 1e-7);
              }
              EXPECT_TRUE(found);

              // Nearest within limits, worked out independently of the solver.
              double best = std::numeric_limits<double>::max();
              std::vector<double> expected;
              for (std::vector<double> s : run.solutions) {
                for (double& v : s) v = wrap(v);
                bool inside = true;
                for (int i = 0; i < 6; ++i) {
                  inside = inside && s[i] >= para.axis_paras[i].min_joint_pos &&
                           s[i] <= para.axis_paras[i].max_joint_pos;
                }
                double distance = 0.0;
                for (int i = 0; i < 6; ++i) distance += std::fabs(s[i] - q[i]);
                if (inside && distance < best) {
                  best = distance;
                  expected = s;
                }
              }
              std::vector<double> chosen;
              ASSERT_EQ(solveNearest(kin, pose, q, chosen), 0);
              // Exact equality requires the solver to wrap and compare the same way, so it picks
              // bit for bit the same vector.
              EXPECT_EQ(chosen, expected);
              // The test expects the nearest admitted solution to be q itself at every grid point.
              EXPECT_TRUE(sameJoints(chosen, q, 1e-7));
              ++poses;
            }
  EXPECT_EQ(poses, 648);
}

TEST(InverseKinematics, SolutionOrderAndConsoleLines) {
  ZentarcKinematics kin = makeSampleArm();
  // A folded elbow keeps the wrist centre close enough for the arm to reach it backwards too.
  const IkRun run = solveAll(kin, kin.forwardKinematics({0.3, 0.2, 1.0, 0.5, 0.7, -1.0}));
  ASSERT_EQ(run.result, 0);
  ASSERT_EQ(run.solutions.size(), 8u);
  // First-joint candidate A for the first four, B = A + pi for the rest; the wrist pairs
  // differ in the sign of q5.
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(run.solutions[i][0], 0.3, 1e-9);
    EXPECT_NEAR(run.solutions[i + 4][0], 0.3 + M_PI, 1e-9);
  }
  for (int i = 0; i < 8; i += 2) {
    EXPECT_LT(run.solutions[i][4], 0.0);
    EXPECT_NEAR(run.solutions[i + 1][4], -run.solutions[i][4], 1e-12);
  }
  // Elbow value -alpha before +alpha: q3 + beta is negative first.
  const double beta = std::atan2(0.05, 0.30);
  EXPECT_LT(run.solutions[0][2] + beta, 0.0);
  EXPECT_GT(run.solutions[2][2] + beta, 0.0);
  EXPECT_EQ(countOf(run.output, "T23456: \n"), 2);
  EXPECT_EQ(countOf(run.output, " T456: \n"), 4);
  EXPECT_EQ(countOf(run.output, "T123456: \n"), 4);
  EXPECT_NE(run.output.find(" 0 T456: \n"), std::string::npos);
  EXPECT_NE(run.output.find(" 3 T456: \n"), std::string::npos);
  EXPECT_NE(run.output.find("\nsolution1: "), std::string::npos);
  EXPECT_NE(run.output.find("\nsolution8: "), std::string::npos);
  EXPECT_EQ(run.output.find("solution9"), std::string::npos);
}

TEST(InverseKinematics, FailureCodes) {
  ZentarcKinematics kin = makeSampleArm();

  // With an identity rotation the wrist centre sits 0.1 below the flange along z and lies on x =
  // 0. The solver returns -31 without printing or filling solutions.
  Eigen::Matrix4d on_x_plane = Eigen::Matrix4d::Identity();
  on_x_plane.topRightCorner<3, 1>() << 0.0, 0.3, 0.6;  // wrist centre (0, 0.3, 0.5)
  IkRun run = solveAll(kin, on_x_plane);
  EXPECT_EQ(run.result, -31);
  EXPECT_EQ(run.output, "");
  EXPECT_TRUE(run.solutions.empty());

  Eigen::Matrix4d far = Eigen::Matrix4d::Identity();
  far.topRightCorner<3, 1>() << 5.0, 0.0, 0.0;
  run = solveAll(kin, far);
  // An unreachable target prints the j3 message twice and ends the output with "no solution" plus
  // a newline, the 12 characters the rfind check accounts for.
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(countOf(run.output, "j3 singularity error!!! "), 2);
  EXPECT_NE(run.output.find("no solution\n"), std::string::npos);
  EXPECT_EQ(run.output.rfind("no solution\n"), run.output.size() - 12);

  Eigen::Matrix4d nan_pose = kin.forwardKinematics({0.3, 0.2, 0.4, 0.5, 0.7, -1.0});
  nan_pose(1, 1) = std::nan("");
  run = solveAll(kin, nan_pose);
  // A NaN anywhere in the pose is rejected with a single line and no other output.
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(run.output, "the pose holds a nan or inf value\n");
}

TEST(InverseKinematics, WristSingularity) {
  ZentarcKinematics kin = makeSampleArm();
  std::vector<std::vector<double>> solutions = {{9.0}};
  // q5 exactly 0 yields -32 with the singularity message, while q5 = 0.001 still solves.
  IkRun run = solveAll(kin, kin.forwardKinematics({0.3, 0.2, 0.4, 0.5, 0.0, -1.0}));
  EXPECT_EQ(run.result, -32);
  EXPECT_NE(run.output.find("q5 is zero, singular\n"), std::string::npos);
  EXPECT_TRUE(run.solutions.empty());

  run = solveAll(kin, kin.forwardKinematics({0.3, 0.2, 0.4, 0.5, 0.001, -1.0}));
  EXPECT_EQ(run.result, 0);
  EXPECT_FALSE(run.solutions.empty());
}

// Right at q5 = 0 rounding can push the acos argument past +-1. Every such pose must end as
// the wrist singularity, never as a NaN solution reported as success.
TEST(InverseKinematics, PosesAtTheWristSingularityNeverYieldNaN) {
  ZentarcKinematics kin = makeSampleArm();
  // A fixed seed keeps the 300 poses the same on every run.
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> angle(-3.0, 3.0);
  for (int k = 0; k < 300; ++k) {
    const std::vector<double> q = {angle(rng), angle(rng), angle(rng), angle(rng), 0.0,
                                   angle(rng)};
    const IkRun run = solveAll(kin, kin.forwardKinematics(q));
    // Only failure is accepted, and any solutions left after a failure must at least be finite.
    EXPECT_NE(run.result, 0) << testing::PrintToString(q);
    for (const auto& s : run.solutions) EXPECT_TRUE(ZentarcKinematics::isFiniteVector(s));
  }
}

// Degenerate arms and poses: whatever the code, a success carries only finite solutions.
TEST(InverseKinematics, SuccessNeverCarriesNonFiniteSolutions) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> angle(-3.0, 3.0);
  std::uniform_real_distribution<double> coord(-0.8, 0.8);
  // The second arm drops the upper-arm length a2 and the third drops the forearm d4 and offset a3;
  // these are written into the MDH tables at indices 2 and 3.
  struct Arm {
    std::string name;
    double a2;
    double d4;
    double a3;
  };
  for (const Arm& arm : {Arm{"sample", 0.35, 0.30, 0.05}, Arm{"no upper arm", 0.0, 0.30, 0.05},
                         Arm{"no forearm", 0.35, 0.0, 0.0}}) {
    RobotPara para = sample_arm::robotPara();
    ZentarcKinematics kin(para);
    MdhPara mdh = sample_arm::mdh();
    mdh.xas[2] = arm.a2;
    mdh.zds[3] = arm.d4;
    mdh.xas[3] = arm.a3;
    testing::internal::CaptureStdout();
    ASSERT_EQ(kin.setMdhPara(mdh.zds, mdh.xas, mdh.alphas, mdh.qzeros), 0);
    testing::internal::GetCapturedStdout();
    int successes = 0;
    for (int k = 0; k < 200; ++k) {
      Eigen::Matrix4d pose;
      // Even k gives poses from forward kinematics, with q5 = 0 on every fourth. Odd k gives a
      // random rotation and a translation inside the +-0.8 cube.
      if (k % 2 == 0) {
        pose = kin.forwardKinematics({angle(rng), angle(rng), angle(rng), angle(rng),
                                      k % 4 == 0 ? 0.0 : angle(rng), angle(rng)});
      } else {
        pose = Eigen::Matrix4d::Identity();
        pose.topLeftCorner<3, 3>() =
            Eigen::AngleAxisd(angle(rng), Eigen::Vector3d(coord(rng), coord(rng), coord(rng)).normalized())
                .matrix();
        pose.topRightCorner<3, 1>() << coord(rng), coord(rng), coord(rng);
      }
      const IkRun run = solveAll(kin, pose);
      if (run.result != 0) {
        // A refused pose must come back with no solutions.
        EXPECT_TRUE(run.solutions.empty());
        continue;
      }
      ++successes;
      for (const auto& s : run.solutions) {
        EXPECT_TRUE(ZentarcKinematics::isFiniteVector(s)) << arm.name;
      }
    }
    // Only the sample arm must solve some pose; the degenerate ones may refuse all 200.
    if (arm.name == "sample") {
      EXPECT_GT(successes, 0);
    }
  }
}

TEST(InverseKinematics, RefusedRequestsLeaveJointsUnchanged) {
  ZentarcKinematics kin = makeSampleArm();
  const std::vector<double> q = {0.3, 0.2, 0.4, 0.5, 0.7, -1.0};
  const Eigen::Matrix4d pose = kin.forwardKinematics(q);
  const std::vector<double> untouched = {7.0, 7.0, 7.0, 7.0, 7.0, 7.0};

  std::vector<double> joints = untouched;
  // Without the nearest flag, whether omitted or false, the call returns -1 and leaves joints
  // alone.
  EXPECT_EQ(kin.inverseKinematics(pose, q, joints), -1);
  EXPECT_EQ(joints, untouched);
  EXPECT_EQ(kin.inverseKinematics(pose, q, joints, false), -1);
  EXPECT_EQ(joints, untouched);

  // References of the wrong length (2 or 7) or holding a NaN are refused.
  for (const std::vector<double>& bad_ref :
       {std::vector<double>{0.3, 0.2}, std::vector<double>(7, 0.0),
        std::vector<double>{0.3, 0.2, 0.4, std::nan(""), 0.7, -1.0}}) {
    EXPECT_EQ(solveNearest(kin, pose, bad_ref, joints), -1);
    EXPECT_EQ(joints, untouched);
  }

  Eigen::Matrix4d far = Eigen::Matrix4d::Identity();
  far(0, 3) = 5.0;
  EXPECT_EQ(solveNearest(kin, far, q, joints), -1);
  EXPECT_EQ(joints, untouched);

  // Limits that exclude every solution.
  ZentarcKinematics narrow = makeSampleArm(sample_arm::robotPara(6, 0.1));
  EXPECT_EQ(solveNearest(narrow, pose, q, joints), -1);
  EXPECT_EQ(joints, untouched);

  // A parameter record with fewer than six axis records cannot be limit-checked.
  RobotPara short_para = sample_arm::robotPara();
  short_para.axis_paras.resize(5);
  ZentarcKinematics short_limits = makeSampleArm(short_para);
  EXPECT_EQ(solveNearest(short_limits, pose, q, joints), -1);
  EXPECT_EQ(joints, untouched);
}

namespace {

// Hands the nearest-choice a fixed list of solutions, so wrapping, limits and ties can be
// checked with exact values.
class ScriptedSolutions : public ZentarcKinematics {
 public:
  ScriptedSolutions(RobotPara para, std::vector<std::vector<double>> scripted)
      : ZentarcKinematics(std::move(para)), scripted_(std::move(scripted)) {}
  // Copies the scripted list and reports -1 for an empty one, as a failed solve would.
  int getAllIkSolutions(const Eigen::Matrix4d&,
                        std::vector<std::vector<double>>& solutions) override {
    solutions = scripted_;
    return solutions.empty() ? -1 : 0;
  }

 private:
  std::vector<std::vector<double>> scripted_;
};

}  // namespace

TEST(InverseKinematics, NearestChoiceRules) {
  RobotPara para = sample_arm::robotPara();
  // Only joint 1's upper limit (1.0) and joint 2's lower limit (-1.0) are tightened, so cases can
  // sit exactly on or just past them.
  para.axis_paras[0].max_joint_pos = 1.0;
  para.axis_paras[1].min_joint_pos = -1.0;
  const std::vector<double> zero(6, 0.0);
  struct Case {
    std::string name;
    std::vector<std::vector<double>> solutions;
    int result;
    std::vector<double> chosen;
  };
  // Measured from the zero reference, the tie case scores 0.5, 0.5 and 0.5, and the second case
  // 0.5 against 0.25. In the wrap case the expected values are written as the same subtraction the
  // wrapping does, so they match bit for bit rather than the literal 0.2.
  const std::vector<Case> cases = {
      {"tie goes to the earlier solution",
       {{0.5, 0, 0, 0, 0, 0}, {-0.5, 0, 0, 0, 0, 0}, {0, 0.5, 0, 0, 0, 0}},
       0,
       {0.5, 0, 0, 0, 0, 0}},
      {"strictly nearer wins",
       {{0.5, 0, 0, 0, 0, 0}, {0, 0, 0, 0.25, 0, 0}},
       0,
       {0, 0, 0, 0.25, 0, 0}},
      {"value equal to the upper limit passes", {{1.0, 0, 0, 0, 0, 2.0}}, 0, {1.0, 0, 0, 0, 0, 2.0}},
      {"value equal to the lower limit passes", {{0, -1.0, 0, 0, 0, 0}}, 0, {0, -1.0, 0, 0, 0, 0}},
      {"just past a limit is dropped",
       {{std::nextafter(1.0, 2.0), 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 3.0}},
       0,
       {0, 0, 0, 0, 0, 3.0}},
      {"wrapped into [-pi, pi] before the limit test",
       {{0.2 + 2 * M_PI, 0, 0, 0, 0, -0.2 - 2 * M_PI}},
       0,
       {0.2 + 2 * M_PI - 2 * M_PI, 0, 0, 0, 0, -0.2 - 2 * M_PI + 2 * M_PI}},
      {"nothing inside the limits", {{1.5, 0, 0, 0, 0, 0}, {0, -1.5, 0, 0, 0, 0}}, -1, {}},
      {"no solution at all", {}, -1, {}},
  };
  for (const Case& c : cases) {
    ScriptedSolutions kin(para, c.solutions);
    // The 9s reveal any write, so a refused case must leave them all untouched.
    std::vector<double> joints = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(solveNearest(kin, Eigen::Matrix4d::Identity(), zero, joints), c.result) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(joints, c.chosen) << c.name;
    } else {
      EXPECT_EQ(joints, std::vector<double>(6, 9.0)) << c.name;
    }
  }
}

// The limit test of the real solver is inclusive: set a limit exactly on a solution's value.
TEST(InverseKinematics, SolverSolutionExactlyAtLimitPasses) {
  // The first pass finds the default choice; the second sets joint 3's upper limit exactly on its
  // value and must pick it again.
  const std::vector<double> q = {0.3, 0.2, 0.4, 0.5, 0.7, -1.0};
  std::vector<double> chosen;
  {
    ZentarcKinematics kin = makeSampleArm();
    ASSERT_EQ(solveNearest(kin, kin.forwardKinematics(q), q, chosen), 0);
  }
  RobotPara at_limit = sample_arm::robotPara();
  at_limit.axis_paras[2].max_joint_pos = chosen[2];
  ZentarcKinematics kin = makeSampleArm(at_limit);
  std::vector<double> again;
  ASSERT_EQ(solveNearest(kin, kin.forwardKinematics(q), q, again), 0);
  EXPECT_EQ(again, chosen);

  RobotPara below = at_limit;
  // One ulp below that value excludes the solution. The solver may then fail, and only a success
  // is checked to respect the new limit and differ.
  below.axis_paras[2].max_joint_pos = std::nextafter(chosen[2], -10.0);
  ZentarcKinematics tight = makeSampleArm(below);
  std::vector<double> other;
  if (solveNearest(tight, tight.forwardKinematics(q), q, other) == 0) {
    EXPECT_LE(other[2], below.axis_paras[2].max_joint_pos);
    EXPECT_NE(other, chosen);
  }
}
