/*
 * Checks the dynamics model, and the recursive Newton-Euler routine it builds on, against
 * independent computations. These are a hand-worked two-link arm, the gradient of a potential
 * energy written directly from the DH chain, the symmetry and positive definiteness of the mass
 * matrix, and the power balance of the velocity terms. Further cases pin down the friction model,
 * the input filters and the refusal of bad lengths or parameters. The sample six-axis arm is
 * loaded from the configuration directory; the synthetic arms come from makeModelPara, whose
 * friction defaults several cases rely on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>

#include "dynamics_tervane_bot_v5.h"
#include "load_robot_para.h"
#include "model_para.h"
#include "rne_model.h"

namespace {

// Gravity used by the independent checks. The comparisons hold only if the model uses the same
// value.
constexpr double kG = 9.8;

std::vector<double> zeros(int n) { return std::vector<double>(static_cast<std::size_t>(n), 0.0); }

// A failed load is recorded as a test failure, but the partly filled parameters are still
// returned.
std::shared_ptr<RobotPara> loadSampleArm() {
  auto para = std::make_shared<RobotPara>();
  LoadRobotPara loader;
  EXPECT_EQ(loader.loadRobotPara(ARM_CONFIG_DIR "/tervane_6axis.yaml", *para), 0);
  return para;
}

// Per joint, the four kinematic values go in the order offset, d, alpha, a, followed by the first
// ten inertial values of each joint.
RneModel rneModelOf(const RobotPara& para) {
  std::vector<double> kinematic, inertial;
  for (int j = 0; j < para.axis_num; ++j) {
    kinematic.insert(kinematic.end(), {para.mdh_para.qzeros[j], para.mdh_para.zds[j],
                                       para.mdh_para.alphas[j], para.mdh_para.xas[j]});
  }
  inertial.assign(para.dynamics_para.inertial_para.begin(),
                  para.dynamics_para.inertial_para.begin() + 10 * para.axis_num);
  return buildMdhRneModel(para.axis_num, kinematic, inertial);
}

// Gravity acts along -z with the given size. Passing 0 leaves only the inertial and velocity
// terms, which the mass-matrix and power checks use.
Eigen::VectorXd rne(const RneModel& model, const Eigen::VectorXd& q, const Eigen::VectorXd& qd,
                    const Eigen::VectorXd& qdd, double gravity) {
  RneWorkspace work;
  Eigen::VectorXd tau;
  computeRneTorque(model, Eigen::Vector3d(0, 0, -gravity), q, qd, qdd, false, work, tau);
  return tau;
}

// Potential energy of the links, from the modified-DH chain written out independently.
double potentialEnergy(const RobotPara& para, const Eigen::VectorXd& q) {
  Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
  double energy = 0.0;
  for (int j = 0; j < para.axis_num; ++j) {
    const double alpha = para.mdh_para.alphas[j], a = para.mdh_para.xas[j];
    const double d = para.mdh_para.zds[j], theta = q[j] + para.mdh_para.qzeros[j];
    Eigen::Matrix4d link = Eigen::Matrix4d::Identity();
    // Modified-DH link: rotate by alpha about x and then by theta about z, and translate a along x
    // and d along the rotated z.
    link.block<3, 3>(0, 0) = (Eigen::AngleAxisd(alpha, Eigen::Vector3d::UnitX()) *
                              Eigen::AngleAxisd(theta, Eigen::Vector3d::UnitZ()))
                                 .toRotationMatrix();
    link.block<3, 1>(0, 3) = Eigen::AngleAxisd(alpha, Eigen::Vector3d::UnitX()) *
                                 Eigen::Vector3d(0, 0, d) +
                             Eigen::Vector3d(a, 0, 0);
    t = t * link;
    // The ten inertial values of a joint hold the centre of mass at indices 6 to 8 and the mass at
    // index 9, in that joint's frame.
    const double* in = &para.dynamics_para.inertial_para[10 * j];
    const Eigen::Vector4d com = t * Eigen::Vector4d(in[6], in[7], in[8], 1.0);
    // Mass times g times the base-frame height of the centre of mass. The gradient of this sum is
    // the gravity torque.
    energy += in[9] * kG * com.z();
  }
  return energy;
}

TEST(DynamicsModel, GravityTorqueOfAHandComputedTwoLinkArm) {
  // Joint 1 horizontal (twist pi/2), joint 2 parallel to it at 0.5 m; centres of mass on x.
  auto para = makeModelPara(2);
  para->mdh_para.alphas = {M_PI / 2, 0.0};
  para->mdh_para.xas = {0.0, 0.5};
  para->mdh_para.zds = {0.0, 0.0};
  para->dynamics_para.inertial_para = {0.01, 0, 0, 0.01, 0, 0.01, 0.25, 0, 0, 2.0,
                                       0.02, 0, 0, 0.02, 0, 0.02, 0.2, 0, 0, 1.0};
  // With no friction values, computeJointTorque returns the rigid-body torque alone.
  para->dynamics_para.friction_para.clear();
  for (const auto& q : std::vector<std::vector<double>>{{0.3, 0.4}, {0.0, 0.0}, {-1.0, 2.0}}) {
    DynamicsTervaneBotV5 model;
    model.initDynamicsPara(para);
    ASSERT_TRUE(model.isReady());
    const std::vector<double> tau = model.computeJointTorque(q, zeros(2), zeros(2), 0.0);
    // Link 2 (1 kg, 0.2 m) gives g * 0.2 cos(q1 + q2). Joint 1 also carries link 1 (2 kg at 0.25
    // m) and link 2's mass at the 0.5 m elbow. At q = (0, 0) this gives tau2 = 1.96 and tau1 = 9.8
    // * 1.0 + 1.96 = 11.76.
    const double tau2 = kG * 1.0 * 0.2 * std::cos(q[0] + q[1]);
    const double tau1 = kG * (2.0 * 0.25 + 1.0 * 0.5) * std::cos(q[0]) + tau2;
    ASSERT_EQ(tau.size(), 2u);
    EXPECT_NEAR(tau[0], tau1, 1e-9);
    EXPECT_NEAR(tau[1], tau2, 1e-9);
  }
}

TEST(DynamicsModel, VerticalJointAxesFeelNoGravity) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  // Positive random inertial values and random positions must still give zero torque at rest on
  // the default chain, whose axes the test name calls vertical.
  auto para = makeModelPara(5);
  for (double& v : para->dynamics_para.inertial_para) v = std::abs(value(rng));
  DynamicsTervaneBotV5 model;
  model.initDynamicsPara(para);
  std::vector<double> q(5);
  for (double& v : q) v = value(rng);
  model.computeJointTorque(q, zeros(5), zeros(5), 0.0);
  for (double tau : model.getJointTorque()) EXPECT_NEAR(tau, 0.0, 1e-9);
}

TEST(DynamicsModel, GravityTorqueMatchesThePotentialEnergyGradientOfTheSampleArm) {
  const auto para = loadSampleArm();
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> angle(-M_PI, M_PI);
  for (int trial = 0; trial < 20; ++trial) {
    Eigen::VectorXd q(6);
    for (int j = 0; j < 6; ++j) q[j] = angle(rng);
    DynamicsTervaneBotV5 model;
    model.initDynamicsPara(para);
    model.computeJointTorque(std::vector<double>(q.data(), q.data() + 6), zeros(6), zeros(6), 0.0);
    const std::vector<double> tau = model.getJointTorque();
    ASSERT_EQ(tau.size(), 6u);
    for (int j = 0; j < 6; ++j) {
      // Central difference of the independently written potential energy with step 1e-6. It must
      // match each gravity torque to within 1e-6.
      const double h = 1e-6;
      Eigen::VectorXd up = q, down = q;
      up[j] += h;
      down[j] -= h;
      const double gradient = (potentialEnergy(*para, up) - potentialEnergy(*para, down)) / (2 * h);
      EXPECT_NEAR(tau[j], gradient, 1e-6) << "trial " << trial << " joint " << j + 1;
    }
  }
}

TEST(DynamicsModel, InertiaIsSymmetricPositiveAndVelocityTermsConservePower) {
  const auto para = loadSampleArm();
  const RneModel model = rneModelOf(*para);
  const int n = 6;
  // Column i is the torque for unit acceleration of joint i, with no velocity and no gravity.
  auto massMatrix = [&](const Eigen::VectorXd& q) {
    Eigen::MatrixXd m(n, n);
    for (int i = 0; i < n; ++i) {
      m.col(i) = rne(model, q, Eigen::VectorXd::Zero(n), Eigen::VectorXd::Unit(n, i), 0.0);
    }
    return m;
  };
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> value(-2.0, 2.0);
  for (int trial = 0; trial < 10; ++trial) {
    Eigen::VectorXd q(n), qd(n);
    for (int j = 0; j < n; ++j) {
      q[j] = value(rng);
      qd[j] = value(rng);
    }
    const Eigen::MatrixXd m = massMatrix(q);
    EXPECT_LT((m - m.transpose()).cwiseAbs().maxCoeff(), 1e-12);
    // A smallest eigenvalue above zero means the mass matrix is positive definite.
    EXPECT_GT(Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(m).eigenvalues().minCoeff(), 0.0);
    // Without gravity and acceleration: qd' * tau = d/dt(kinetic energy) = qd' * dM/dt * qd / 2.
    const double h = 1e-6;
    // Rate of change of M along the motion q + t qd, taken by central difference.
    const Eigen::MatrixXd m_dot = (massMatrix(q + h * qd) - massMatrix(q - h * qd)) / (2 * h);
    const Eigen::VectorXd tau = rne(model, q, qd, Eigen::VectorXd::Zero(n), 0.0);
    EXPECT_NEAR(qd.dot(tau), 0.5 * qd.dot(m_dot * qd), 1e-6) << "trial " << trial;
  }
}

// Friction of joint j: coulomb (1 + j) * sign + viscous 0.5 * v + offset 0.1.
TEST(DynamicsModel, FrictionSignFollowsTheVelocityOutsideTheBand) {
  struct Case {
    double velocity;
    double sign;
  };
  // Both 0.01 and -0.01 give sign 0, so the band is closed at ±0.01. Only speeds beyond it pick a
  // sign, as 0.0100001 and -0.02 do. The first call is unfiltered, so each velocity is used as
  // given.
  for (const Case& c : {Case{0.0100001, 1.0}, Case{0.01, 0.0}, Case{-0.01, 0.0},
                        Case{-0.02, -1.0}, Case{0.005, 0.0}, Case{0.5, 1.0}}) {
    DynamicsTervaneBotV5 model;
    model.initDynamicsPara(makeModelPara(5));
    model.computeJointTorque(zeros(5), std::vector<double>(5, c.velocity), zeros(5), 0.0);
    for (int j = 0; j < 5; ++j) {
      EXPECT_NEAR(model.frictionTorque()[j], (1.0 + j) * c.sign + 0.5 * c.velocity + 0.1, 1e-12)
          << "velocity " << c.velocity << " joint " << j + 1;
    }
  }
}

TEST(DynamicsModel, FrictionSignIsHeldAfterTheJointStops) {
  DynamicsTervaneBotV5 model;
  model.initDynamicsPara(makeModelPara(5));
  // One call at 0.5 sets the sign to +1 for every joint.
  model.computeJointTorque(zeros(5), std::vector<double>(5, 0.5), zeros(5), 0.0);
  // The velocity filter decays 20 % per step; after 30 steps it is inside the band.
  for (int step = 0; step < 30; ++step) model.computeJointTorque(zeros(5), zeros(5), zeros(5), 0.0);
  // The leftover filtered velocity still adds its viscous share.
  const double velocity = 0.5 * std::pow(0.8, 30);
  // The sign stays +1 because the filtered velocity decayed into the band without crossing zero.
  // The leftover 0.5 * 0.8^30 is about 6e-4.
  for (int j = 0; j < 5; ++j) {
    EXPECT_NEAR(model.frictionTorque()[j], (1.0 + j) + 0.5 * velocity + 0.1, 1e-12);
  }
}

TEST(DynamicsModel, FrictionUsesTheValuesItHas) {
  auto para = makeModelPara(5);
  // Twelve values at three per joint cover joints 1 to 4. Joint 5 gets no friction, while joint 4
  // still gets 4 + 0.5 + 0.1.
  para->dynamics_para.friction_para.resize(12);  // joint 5 has none
  DynamicsTervaneBotV5 short_list;
  short_list.initDynamicsPara(para);
  short_list.computeJointTorque(zeros(5), std::vector<double>(5, 1.0), zeros(5), 0.0);
  EXPECT_EQ(short_list.frictionTorque()[4], 0.0);
  EXPECT_NEAR(short_list.frictionTorque()[3], 4.0 + 0.5 + 0.1, 1e-12);

  para = makeModelPara(5);
  // Values beyond those for five joints are ignored, so joint 5 keeps 5 + 0.5 + 0.1.
  para->dynamics_para.friction_para.insert(para->dynamics_para.friction_para.end(), {9, 9, 9});
  DynamicsTervaneBotV5 long_list;
  long_list.initDynamicsPara(para);
  long_list.computeJointTorque(zeros(5), std::vector<double>(5, 1.0), zeros(5), 0.0);
  EXPECT_NEAR(long_list.frictionTorque()[4], 5.0 + 0.5 + 0.1, 1e-12);
}

TEST(DynamicsModel, SixAxisArmAddsFrictionToTheFirstFiveJointsOnly) {
  DynamicsTervaneBotV5 model;
  model.initDynamicsPara(makeModelPara(6));
  const std::vector<double> total =
      model.computeJointTorque(zeros(6), std::vector<double>(6, 1.0), zeros(6), 0.0);
  const std::vector<double> rigid = model.getJointTorque();
  ASSERT_EQ(total.size(), 6u);
  ASSERT_EQ(rigid.size(), 6u);
  // Total minus getJointTorque isolates the friction: 1 + 0.5 + 0.1 on joint 1 at velocity 1, and
  // none on joint 6.
  EXPECT_NEAR(total[0] - rigid[0], 1.0 + 0.5 + 0.1, 1e-12);
  EXPECT_EQ(total[5], rigid[5]);
}

TEST(DynamicsModel, FirstCallIsUnfilteredAndLaterCallsAreSmoothed) {
  // Tilted joint axes, so that positions change the gravity torque.
  auto para = makeModelPara(5);
  para->mdh_para.alphas = {M_PI / 2, 0.0, M_PI / 2, 0.0, M_PI / 2};
  para->dynamics_para.friction_para.clear();
  const std::vector<double> q0 = {0.3, -0.2, 0.5, 0.1, -0.4};
  struct Case {
    const char* input;
    std::size_t index;  // 0 positions, 1 velocities, 2 accelerations
    double share;       // of a step that the filter lets through at once
  };
  for (const Case& c : {Case{"position", 0, 0.2}, Case{"velocity", 1, 0.2},
                        Case{"acceleration", 2, 0.01}}) {
    // The filtered model sees the start values and then a unit step in one input. The reference
    // sees, on its unfiltered first call, the value the filter should reach: 20 % of the step for
    // positions and velocities, 1 % for accelerations. For example, position 0.3 steps to 1.3 and
    // is expected at 0.5.
    std::vector<std::vector<double>> start = {q0, zeros(5), zeros(5)};
    std::vector<std::vector<double>> stepped = start, expected = start;
    for (double& v : stepped[c.index]) v += 1.0;
    for (double& v : expected[c.index]) v += c.share;
    DynamicsTervaneBotV5 filtered;
    filtered.initDynamicsPara(para);
    filtered.computeJointTorque(start[0], start[1], start[2], 0.0);
    filtered.computeJointTorque(stepped[0], stepped[1], stepped[2], 0.005);
    DynamicsTervaneBotV5 reference;
    reference.initDynamicsPara(para);
    reference.computeJointTorque(expected[0], expected[1], expected[2], 0.0);
    const std::vector<double> a = filtered.getJointTorque(), b = reference.getJointTorque();
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t j = 0; j < a.size(); ++j) EXPECT_NEAR(a[j], b[j], 1e-12) << c.input;
  }
}

TEST(DynamicsModel, RefusesInputsOfTheWrongLength) {
  DynamicsTervaneBotV5 model;
  model.initDynamicsPara(makeModelPara(5));
  // Before any computation the stored torque is empty.
  EXPECT_TRUE(model.getJointTorque().empty());
  try {
    model.computeJointTorque(zeros(4), zeros(5), zeros(5), 0.0);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "length must equal to n_dof_");
  }
  EXPECT_THROW(model.computeJointTorque(zeros(5), zeros(4), zeros(5), 0.0), std::invalid_argument);
  EXPECT_THROW(model.computeJointTorque(zeros(5), zeros(5), zeros(3), 0.0), std::invalid_argument);
  EXPECT_TRUE(model.getJointTorque().empty()) << "nothing computed";
}

TEST(DynamicsModel, UnusableParametersLeaveTheModelInert) {
  auto short_inertial = makeModelPara(5);
  short_inertial->dynamics_para.inertial_para.resize(40);
  auto no_axes = makeModelPara(5);
  no_axes->axis_num = 0;
  auto not_finite = makeModelPara(5);
  not_finite->mdh_para.xas[2] = std::nan("");
  // The inertial list is cut to 40 values, which is four joints' worth for five axes; the others
  // are zero axes, a NaN link length and a null pointer. Each must leave isReady false and every
  // output empty.
  for (const auto& para : {short_inertial, no_axes, not_finite, std::shared_ptr<RobotPara>()}) {
    DynamicsTervaneBotV5 model;
    model.initDynamicsPara(para);
    EXPECT_FALSE(model.isReady());
    EXPECT_TRUE(model.computeJointTorque(zeros(5), zeros(5), zeros(5), 0.0).empty());
    EXPECT_TRUE(model.getJointTorque().empty());
  }
}

// The standard-DH recursion, checked the same way on a random three-link arm.
TEST(RneModelStandardDh, GravityMatchesEnergyGradientAndInertiaIsSymmetric) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  RneModel model;
  model.is_mdh = false;
  model.n_joints_ = 3;
  for (int j = 0; j < 3; ++j) {
    model.angle_offsets_.push_back(value(rng));
    model.d_.push_back(value(rng));
    model.alpha_.push_back(2.0 * value(rng));
    model.a_.push_back(value(rng));
    // R times R-transposed plus 0.01 on the diagonal gives a random symmetric positive-definite
    // inertia.
    const Eigen::Matrix3d root = Eigen::Matrix3d::Random();
    model.inertias_.push_back(root * root.transpose() + 0.01 * Eigen::Matrix3d::Identity());
    model.masses_.push_back(1.0 + std::abs(value(rng)));
    model.centres_of_mass_.emplace_back(value(rng), value(rng), value(rng));
  }
  auto energy = [&](const Eigen::VectorXd& q) {
    Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
    double v = 0.0;
    for (int j = 0; j < 3; ++j) {
      Eigen::Matrix4d link = Eigen::Matrix4d::Identity();
      // Standard DH: rotate by theta about z and translate d along z and a along the rotated x,
      // then rotate by alpha about x.
      const Eigen::Matrix3d rz =
          Eigen::AngleAxisd(q[j] + model.angle_offsets_[j], Eigen::Vector3d::UnitZ()).toRotationMatrix();
      link.block<3, 3>(0, 0) = rz * Eigen::AngleAxisd(model.alpha_[j], Eigen::Vector3d::UnitX());
      link.block<3, 1>(0, 3) = Eigen::Vector3d(0, 0, model.d_[j]) + rz * Eigen::Vector3d(model.a_[j], 0, 0);
      t = t * link;
      v += model.masses_[j] * kG * (t * model.centres_of_mass_[j].homogeneous()).z();
    }
    return v;
  };
  const Eigen::VectorXd zero = Eigen::VectorXd::Zero(3);
  for (int trial = 0; trial < 10; ++trial) {
    // Random angles within [-pi, pi].
    const Eigen::VectorXd q = Eigen::VectorXd::Random(3) * M_PI;
    const Eigen::VectorXd tau = rne(model, q, zero, zero, kG);
    ASSERT_EQ(tau.size(), 3);
    for (int j = 0; j < 3; ++j) {
      const Eigen::VectorXd h = 1e-6 * Eigen::VectorXd::Unit(3, j);
      EXPECT_NEAR(tau[j], (energy(q + h) - energy(q - h)) / 2e-6, 1e-6) << "joint " << j + 1;
    }
    Eigen::Matrix3d m;
    for (int i = 0; i < 3; ++i) m.col(i) = rne(model, q, zero, Eigen::VectorXd::Unit(3, i), 0.0);
    EXPECT_LT((m - m.transpose()).cwiseAbs().maxCoeff(), 1e-12);
  }
}

TEST(RneModelBuilder, RefusesListsThatDoNotFitTheJointCount) {
  try {
    // Two joints need 8 kinematic and 20 inertial values, so 19 inertial values must be refused
    // with this message.
    buildMdhRneModel(2, std::vector<double>(8, 0.0), std::vector<double>(19, 0.0));
    FAIL() << "no exception";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "length must equal to nj_");
  }
  // A one-joint model given two-joint vectors prints this error to stdout and returns an empty
  // torque instead of throwing.
  const RneModel model = buildMdhRneModel(1, {0, 0, 0, 0}, std::vector<double>(10, 1.0));
  testing::internal::CaptureStdout();
  const Eigen::VectorXd tau = rne(model, Eigen::VectorXd::Zero(2), Eigen::VectorXd::Zero(2),
                                  Eigen::VectorXd::Zero(2), kG);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "error: joint number is not equal to the length of q\n");
  EXPECT_EQ(tau.size(), 0);
}

}  // namespace
