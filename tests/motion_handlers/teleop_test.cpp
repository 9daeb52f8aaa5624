#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "motion_fixture.h"

namespace {

// Joystick gains of the sample arm: joint space 0.5 on the first six, Cartesian 1, 1, 1, 0.5,
// 0.5, 0.5; Cartesian step 0.005 per unit of gain times twist.
constexpr double kJointGain = 0.5;
constexpr double kCartesianStep = 0.005;

// A wrist posture well away from singularities, inside every limit.
const std::vector<double> kArm = {0.2, 0.5, 0.8, 0.1, 0.7, 0.1};

class Teleop : public MotionFixture {
 protected:
  // These cases check where a sample aims. A full Cartesian step asks more of a joint than the
  // sample arm's 1 rad/s allows in one cycle, which the loop would clip: give the joints room.
  void SetUp() override {
    MotionFixture::SetUp();
    for (AxisPara& axis : robot_->getRobotPara().axis_paras) axis.max_joint_vel = 100.0;
    node_.reset();
    interpolator_ = std::make_unique<Interpolator>(robot_);
    rebuildNode();
  }

  void enterTeleop(bool joint_space) {
    placeArm(kArm);
    enableMotors();
    robot_->setWorkMode(TELEOPERATORJOYSTICKMODE);
    std_msgs::msg::Bool space;
    space.data = joint_space;
    node_->TeleopSpaceExchangeCallback(space);
    log_->clear();
    clearMotorRecords();
  }

  Eigen::Vector3d referencePosition() { return endPose(referenceJoints()).block<3, 1>(0, 3); }

  // A node that reads the joystick gains again from the robot's parameters.
  void rebuildNode() {
    node_.reset();
    node_ = std::make_shared<RobotCmdRosTwoWrapper>(
        interpolator_.get(), robot_, [this](std::chrono::microseconds d) { advance(d); });
  }

  // Twist components are clamped to [-1, 1]: far Cartesian steps need a large gain.
  void useCartesianGain(double gain) {
    robot_->getRobotPara().joy_remote_para.cartesian_space_para = std::vector<double>(6, gain);
    rebuildNode();
  }
};

TEST_F(Teleop, SpaceSwitchLogsAndSetsTheRobotsSpace) {
  node_->TeleopSpaceExchangeCallback(std_msgs::msg::Bool());
  EXPECT_TRUE(log_->contains(fmt::format("Teleop Space : {:<30}.", "CartesianSpace")));
  EXPECT_EQ(robot_->getTeleSpace(), CARTESIANSPACE);
  std_msgs::msg::Bool joint;
  joint.data = true;
  node_->TeleopSpaceExchangeCallback(joint);
  EXPECT_EQ(robot_->getTeleSpace(), JOINTSPACE);
}

TEST_F(Teleop, JointSpaceOffsetsAreGainTimesTwistTimesOneHundredth) {
  enterTeleop(true);
  node_->movTeleopCallback(twist({1.0, 0.0, 0.0, 0.0, 0.0, -0.8}));
  const std::vector<double> ref = referenceJoints();
  EXPECT_NEAR(ref[0], kArm[0] + kJointGain * 1.0 * 0.01, 1e-12);
  EXPECT_NEAR(ref[1], kArm[1], 1e-12);
  EXPECT_NEAR(ref[5], kArm[5] - kJointGain * 0.8 * 0.01, 1e-12);
  EXPECT_EQ(fakeMotorCalls(FakeMotor::Op::kSetPosition), kAxes);
}

TEST_F(Teleop, JointSpaceDropsSamplesWithinTheThreshold) {
  enterTeleop(true);
  // Unscaled offset 0.5 * 0.019 = 0.0095: squared norm below 1e-4.
  node_->movTeleopCallback(twist({0.019}));
  node_->movTeleopCallback(twist({}));
  EXPECT_EQ(fakeMotorCalls(FakeMotor::Op::kSetPosition), 0);
  EXPECT_TRUE(log_->lines().empty());
  node_->movTeleopCallback(twist({0.021}));
  EXPECT_EQ(fakeMotorCalls(FakeMotor::Op::kSetPosition), kAxes);
}

TEST_F(Teleop, ShortJointGainsAreRefused) {
  robot_->getRobotPara().joy_remote_para.joint_space_para = {0.5, 0.5, 0.5};
  rebuildNode();
  enterTeleop(true);
  node_->movTeleopCallback(twist({1.0, 1.0, 1.0, 1.0, 1.0, 1.0}));
  EXPECT_TRUE(log_->contains("Joystick joint gains hold 3 values, 6 needed"));
  EXPECT_EQ(referenceJoints(), kArm);
}

TEST_F(Teleop, NonFiniteTwistNeverReachesTheReference) {
  for (bool joint_space : {true, false}) {
    enterTeleop(joint_space);
    node_->movTeleopCallback(twist({0.5, kNaN}));
    node_->movTeleopCallback(twist({0.0, 0.0, 0.0, 0.0, 0.0, kInf}));
    EXPECT_EQ(log_->count("Teleop twist is not finite, teleop_cmd is rejected."), 2);
    EXPECT_EQ(referenceJoints(), kArm);
  }
}

TEST_F(Teleop, FirstCartesianSampleStartsFromTheMeasuredPoseLaterOnesIntegrate) {
  enterTeleop(false);
  const Eigen::Vector3d measured = endPose(kArm).block<3, 1>(0, 3);

  node_->movTeleopCallback(twist({0.2}));  // 0.2 * 1 * 0.005 = 1 mm along x
  EXPECT_TRUE(log_->contains("The ref joint angle is"));
  EXPECT_NEAR((referencePosition() - measured - Eigen::Vector3d(0.001, 0, 0)).norm(), 0, 1e-8);

  // Move the arm elsewhere: the next sample still steps from the last accepted target.
  std::vector<double> elsewhere = kArm;
  elsewhere[0] += 0.05;
  placeArm(elsewhere);
  node_->movTeleopCallback(twist({0.0, 0.0, 0.4}));  // 2 mm along z
  EXPECT_NEAR((referencePosition() - measured - Eigen::Vector3d(0.001, 0, 0.002)).norm(), 0, 1e-8);

  // A switch request to Cartesian space reloads from the measured pose.
  const Eigen::Vector3d now_measured = endPose(actualJoints()).block<3, 1>(0, 3);
  node_->TeleopSpaceExchangeCallback(std_msgs::msg::Bool());
  node_->movTeleopCallback(twist({0.0, 0.2}));
  EXPECT_NEAR((referencePosition() - now_measured - Eigen::Vector3d(0, 0.001, 0)).norm(), 0, 1e-8);
}

TEST_F(Teleop, CartesianStepTurnsTheToolAndFollowsTheAzimuth) {
  const double gains[6] = {1.0, 1.0, 1.0, 0.5, 0.5, 0.5};
  const auto azimuth = [](const Eigen::Vector3d& x) { return std::atan2(-x.y(), -x.x()); };
  const auto about = [](double angle, const Eigen::Vector3d& axis) {
    return Eigen::AngleAxisd(angle, axis).toRotationMatrix();
  };
  // Only angular.z: the target is the measured pose itself.
  for (const std::vector<double>& v :
       std::vector<std::vector<double>>{{0.4, 0.0, 0.0, 0.0, 0.0, 0.0},
                                        {0.0, 0.0, 0.0, 1.0, 0.0, 0.0},
                                        {0.0, 0.0, 0.0, 0.0, 1.0, 0.0},
                                        {0.0, 0.0, 0.0, 0.0, 0.0, 1.0},
                                        {0.0, 0.4, 0.2, -1.0, 1.0, 0.0}}) {
    SCOPED_TRACE(testing::PrintToString(v));
    enterTeleop(false);
    double s[6];
    for (int i = 0; i < 6; ++i) s[i] = gains[i] * v[static_cast<std::size_t>(i)] * kCartesianStep;
    const Eigen::Matrix4d measured = endPose(kArm);
    const Eigen::Vector3d p = measured.block<3, 1>(0, 3);
    const Eigen::Vector3d p_new = p + Eigen::Vector3d(s[0], s[1], s[2]);
    Eigen::Matrix4d expected = Eigen::Matrix4d::Identity();
    expected.block<3, 3>(0, 0) = about(azimuth(p_new) - azimuth(p), Eigen::Vector3d::UnitZ()) *
                                 measured.block<3, 3>(0, 0) * about(s[4], Eigen::Vector3d::UnitY()) *
                                 about(s[3], Eigen::Vector3d::UnitZ());
    expected.block<3, 1>(0, 3) = p_new;
    testing::internal::CaptureStdout();
    node_->movTeleopCallback(twist(v));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(log_->contains("The ref joint angle is"));
    EXPECT_LT(maxPoseError(endPose(referenceJoints()), expected), 1e-8);
  }
}

TEST_F(Teleop, AllZeroCartesianStepIsDropped) {
  enterTeleop(false);
  ::testing::internal::CaptureStdout();
  node_->movTeleopCallback(twist({0.001}));  // 1 * 0.001 * 0.005 below 1e-5
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("twist data is 0. no process."), std::string::npos);
  EXPECT_EQ(fakeMotorCalls(FakeMotor::Op::kSetPosition), 0);
}

TEST_F(Teleop, RadiusRefusalKeepsTheReference) {
  constexpr double kGain = 100.0;
  useCartesianGain(kGain);
  enterTeleop(false);
  const Eigen::Vector3d measured = endPose(kArm).block<3, 1>(0, 3);
  ASSERT_LT(measured.norm(), 0.6);
  // One step that lands beyond 0.6 from the base origin.
  const Eigen::Vector3d out =
      measured.normalized() * (0.61 - measured.norm()) / (kCartesianStep * kGain);
  node_->movTeleopCallback(twist({out.x(), out.y(), out.z()}));
  EXPECT_TRUE(log_->contains("The pos is over valid range."));
  EXPECT_EQ(referenceJoints(), kArm);

  node_->movTeleopCallback(twist({0.002}));  // 1 mm along x
  EXPECT_NEAR((referencePosition() - measured - Eigen::Vector3d(0.001, 0, 0)).norm(), 0, 1e-8);
}

TEST_F(Teleop, TargetNearTheBaseAxisIsRefused) {
  constexpr double kGain = 100.0;
  useCartesianGain(kGain);
  enterTeleop(false);
  const Eigen::Vector3d measured = endPose(kArm).block<3, 1>(0, 3);
  // Step x and y to 0.01 from the base z axis, within reach of the radius limit.
  const Eigen::Vector3d to_axis(0.01 - measured.x(), 0.01 - measured.y(), 0.0);
  ASSERT_LT((measured + to_axis).norm(), 0.6);
  const Eigen::Vector3d v = to_axis / (kCartesianStep * kGain);
  node_->movTeleopCallback(twist({v.x(), v.y()}));
  EXPECT_TRUE(log_->contains("The pos x & y is in (-0.05,0.05)."));
  EXPECT_EQ(referenceJoints(), kArm);
}

TEST_F(Teleop, FifthJointOutsideItsRangeRefusesTheSample) {
  std::vector<double> wrist = kArm;
  wrist[4] = 1.6;  // inside its limits, outside the joystick's wrist range
  placeArm(wrist);
  enableMotors();
  robot_->setWorkMode(TELEOPERATORJOYSTICKMODE);
  node_->TeleopSpaceExchangeCallback(std_msgs::msg::Bool());
  node_->movTeleopCallback(twist({0.2}));
  EXPECT_TRUE(log_->contains("The ref_posture is (overrange teleop joint5 range)."));
  EXPECT_EQ(referenceJoints(), wrist);
}

TEST_F(Teleop, RefusalsBeforeAnyStep) {
  placeArm(kArm);
  enableMotors();
  log_->clear();
  node_->movTeleopCallback(twist({1.0}));
  EXPECT_TRUE(log_->contains(
      "Robot work mode is not TELEOPERATORJOYSTICKMODE, cannot respond teleop_cmd."));

  robot_->setWorkMode(TELEOPERATORJOYSTICKMODE);
  node_->movTeleopCallback(twist({1.0}));  // no space chosen yet
  EXPECT_TRUE(log_->contains("Tele space is not defined, cannot respond teleop_joint_cmd."));
  EXPECT_TRUE(log_->contains("Please set tele_space before publish tele_cmd."));

  std_msgs::msg::Bool joint;
  joint.data = true;
  node_->TeleopSpaceExchangeCallback(joint);
  raiseRobotStatus(RobotStatus::ERROR);
  node_->movTeleopCallback(twist({1.0}));
  EXPECT_TRUE(log_->contains("ROBOTSTATUS()>=RobotStatus::ERROR, movtcpToPose error!"));
  EXPECT_EQ(statusMessage(), "raised by test");  // logged, not recorded
  lowerRobotStatus();

  std_msgs::msg::Bool on;
  on.data = true;
  node_->serveOnCallback(on);  // any queued command holds the joystick back
  ASSERT_FALSE(interpolator_->isCmdQueueEmpty());
  node_->movTeleopCallback(twist({1.0}));
  EXPECT_TRUE(log_->contains("The cmdqueue is not empty, teleop_cmd is rejected."));
  EXPECT_EQ(referenceJoints(), kArm);
}

// Joystick axes are normalised: one faulty sample of 300 steps as far as a full deflection.
TEST_F(Teleop, TwistComponentsAreClampedToFullDeflection) {
  enterTeleop(true);
  node_->movTeleopCallback(twist({300.0, 0.0, 0.0, 0.0, 0.0, -7.0}));
  std::vector<double> ref = referenceJoints();
  EXPECT_NEAR(ref[0], kArm[0] + kJointGain * 0.01, 1e-12);
  EXPECT_NEAR(ref[5], kArm[5] - kJointGain * 0.01, 1e-12);

  enterTeleop(false);
  const Eigen::Vector3d measured = endPose(kArm).block<3, 1>(0, 3);
  node_->movTeleopCallback(twist({0.0, 0.0, -300.0}));  // 1 * 1 * 0.005 down, not 1.5 m
  EXPECT_NEAR((referencePosition() - measured - Eigen::Vector3d(0, 0, -kCartesianStep)).norm(), 0,
              1e-8);
}

}  // namespace
