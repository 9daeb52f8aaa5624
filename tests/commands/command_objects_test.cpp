/*
 * Checks each command object on its own against the fake six-axis arm: its starting state, how
 * tool IO and motor IO commands reach the fake devices, and how the Cartesian plan command turns a
 * distance planner and a pose path into joint positions through inverse kinematics. Tests build
 * commands from the fixture's shared robot and call their members directly. They capture stdout to
 * match the exact log lines. The stub planner, path and kinematics defined here let the Cartesian
 * tests choose the distance, the pose and the solve result themselves.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <type_traits>

#include "all_axises_joint_plan_cmd.h"
#include "cartesian_trajectory_interface.h"
#include "force_control_cmd.h"
#include "general_cartesian_plan_cmd.h"
#include "kinematics_interface.h"
#include "motor_io_cmd.h"
#include "robot_fixture.h"
#include "set_io_cmd.h"
#include "trajectory_interface.h"

namespace {

using Op = FakeMotor::Op;

// Two threads use these without a common lock.
static_assert(std::is_same<decltype(AbstractCmdInterface::cmd_state_), std::atomic<int>>::value);
static_assert(std::is_same<decltype(AbstractCmdInterface::block_flag_), std::atomic<bool>>::value);
// Tests below delete commands through AbstractCmdInterface pointers, which is only defined
// behaviour when the destructor is virtual.
static_assert(std::has_virtual_destructor<AbstractCmdInterface>::value);
static_assert(std::has_virtual_destructor<CartesianTrajectoryInterface>::value);

// Adds nothing to the fixture; it only gives these tests their own suite name.
class CommandObjects : public FakeArmTest {};

TEST_F(CommandObjects, NewCommandWaitsWithClearBlockFlag) {
  // The array order follows the cmd_type_ numbering: joint plan 0, Cartesian plan 1, set IO 2,
  // motor IO 3, force control 4.
  std::unique_ptr<AbstractCmdInterface> cmds[] = {
      std::make_unique<AllAxisesJointPlanCmd>(robot_), std::make_unique<GeneralCartesianPlanCmd>(robot_),
      std::make_unique<SetIoCmd>(robot_), std::make_unique<MotorIoCmd>(robot_),
      std::make_unique<ForceControlCmd>(robot_)};
  for (int type = 0; type < 5; ++type) {
    SCOPED_TRACE(type);
    EXPECT_EQ(cmds[type]->cmd_type_, type);
    EXPECT_EQ(cmds[type]->getCmdState(), CMD_EXE_WAIT);
    EXPECT_FALSE(cmds[type]->getBlockFlag());
  }
  // Every command keeps the robot alive.
  EXPECT_EQ(robot_.use_count(), 6);
}

TEST_F(CommandObjects, SetIoReachesOnlyKnownDevices) {
  SetIoCmd cmd(robot_);
  // INT_MIN in both fields marks a command whose device id and value have not been set.
  EXPECT_EQ(cmd.ctrl_io_id_, INT_MIN);
  EXPECT_EQ(cmd.io_cmd_, INT_MIN);
  EXPECT_FALSE(cmd.isIoDone());  // no id yet

  testing::internal::CaptureStdout();
  // kToolId is 3, so the logged id is 3 and the logged command is 1.
  cmd.setIoStatusFlag(kToolId, 1);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("[INFO] ctrl_io id:3, io_cmd:1."), std::string::npos) << log;

  // Id 3 is the only entry the fixture leaves in ctrl_io_map_, so the value goes to tool_ and
  // setIo returns 0.
  EXPECT_EQ(cmd.setIo(kToolId, 1), 0);
  EXPECT_EQ(tool_->commands(), std::vector<int>{1});
  // isIoDone holds while the device's status equals the stored io_cmd_ (1 here); after the status
  // is set to 0 the two differ.
  EXPECT_TRUE(cmd.isIoDone());
  tool_->setStatus(0);
  EXPECT_FALSE(cmd.isIoDone());
  int status = 42;
  EXPECT_EQ(cmd.getIoStatus(kToolId, &status), 0);
  EXPECT_EQ(status, 0);

  // Id 99 has no entry in the cleared map, so setIo and getIoStatus both return -1 and isIoDone
  // stays false.
  SetIoCmd unknown(robot_);
  testing::internal::CaptureStdout();
  unknown.setIoStatusFlag(99, 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(unknown.setIo(99, 1), -1);
  EXPECT_FALSE(unknown.isIoDone());
  status = 42;
  EXPECT_EQ(unknown.getIoStatus(99, &status), -1);
  EXPECT_EQ(status, 42);
}

TEST_F(CommandObjects, EnableQueryStopsAtTheFirstMotorError) {
  MotorIoCmd cmd(robot_);
  EXPECT_EQ(cmd.motor_cmd_type_, 2);
  cmd.enable_status_.push_back(true);
  motors_[2]->setError(Op::kGetEnable, 5);
  bool all_enabled = true;
  testing::internal::CaptureStdout();
  // The motor's own error code comes back unchanged. The log numbers axes from 1, so motors_[2]
  // appears as axis <3>.
  EXPECT_EQ(cmd.getEnableStatus(&all_enabled), 5);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "The <3> axis return error_code=<5> when getEnableStatus.\n");
  EXPECT_FALSE(all_enabled);
  // The query stops at the failing axis, so the motors after it are never asked.
  for (int i = 3; i < 6; ++i) EXPECT_EQ(motors_[i]->callCount(Op::kGetEnable), 0) << i;
  testing::internal::CaptureStdout();
  // The failed query makes the check false, even though the wanted value is true and every motor
  // starts enabled.
  EXPECT_FALSE(cmd.isEnableStatusReached());
  testing::internal::GetCapturedStdout();
}

TEST_F(CommandObjects, EnableStatusReachedNeedsExactlyOneMatchingValue) {
  MotorIoCmd cmd(robot_);
  // With no wanted value there is nothing to compare, so the check is false.
  EXPECT_FALSE(cmd.isEnableStatusReached());  // no value
  cmd.enable_status_.push_back(true);
  EXPECT_TRUE(cmd.isEnableStatusReached());
  // One disabled motor is enough to make the check false. getEnableStatus still returns 0 but
  // reports all_enabled as false.
  motors_[4]->setEnabled(false);
  EXPECT_FALSE(cmd.isEnableStatusReached());
  bool all_enabled = true;
  EXPECT_EQ(cmd.getEnableStatus(&all_enabled), 0);
  EXPECT_FALSE(all_enabled);

  // setEnableStatus(false) disables every motor, so the wanted value must also become false for
  // the check to pass.
  EXPECT_EQ(cmd.setEnableStatus(false), 0);
  cmd.enable_status_[0] = false;
  EXPECT_TRUE(cmd.isEnableStatusReached());
  cmd.enable_status_.push_back(false);
  EXPECT_FALSE(cmd.isEnableStatusReached());  // two values never match

  // The set error 9 is returned unchanged and logged for axis <2> (motors_[1]).
  motors_[1]->setError(Op::kSetEnable, 9);
  testing::internal::CaptureStdout();
  EXPECT_EQ(cmd.setEnableStatus(true), 9);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "The <2> axis return error_code=<9> when setEnableStatus.\n");
  EXPECT_EQ(motors_[2]->callCount(Op::kSetEnable), 1);  // only the earlier call
}

TEST_F(CommandObjects, SetHomeReducesAMotorErrorToMinusOne) {
  MotorIoCmd cmd(robot_);
  // Unlike the enable calls, setHome reduces any motor error to -1 and only logs the motor's code.
  motors_[1]->setError(Op::kSetHome, 7);
  testing::internal::CaptureStdout();
  EXPECT_EQ(cmd.setHome(3000), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "The <2> axis return error_code=<7> when setHome.\n");
  // Axis 1 got the home parameter 3000 before axis 2 failed, and no axis after axis 2 was called.
  ASSERT_EQ(motors_[0]->callCount(Op::kSetHome), 1);
  EXPECT_EQ(motors_[0]->commands().back().home_param, 3000);
  for (int i = 2; i < 6; ++i) EXPECT_EQ(motors_[i]->callCount(Op::kSetHome), 0) << i;
  // An error code of 0 clears the scripted failure.
  motors_[1]->setError(Op::kSetHome, 0);
  EXPECT_EQ(cmd.setHome(3000), 0);
}

TEST_F(CommandObjects, ForceControlRecordIsCopiedAndFlagged) {
  ForceControlCmd cmd(robot_);
  EXPECT_EQ(cmd.cmd_type_, FORCECONTROLCMD);
  // getForceParaFlag returns a pointer, so the flag is read through it.
  EXPECT_FALSE(*cmd.getForceParaFlag());
  EXPECT_TRUE(cmd.getForceControlPara()->direction.empty());
  ForceControlPara para;
  para.direction = {0.0, 0.0, 1.0};
  para.target_force = 10.0;
  para.stiffness = 0.5;
  para.damping = 0.1;
  cmd.setForceControlPara(para);
  // Clearing the caller's record after the set shows that the command keeps its own copy.
  para.direction.clear();
  EXPECT_TRUE(*cmd.getForceParaFlag());
  EXPECT_EQ(cmd.getForceControlPara()->direction, (std::vector<double>{0.0, 0.0, 1.0}));
  EXPECT_EQ(cmd.getForceControlPara()->target_force, 10.0);
  cmd.clearForceParaFlag();
  EXPECT_FALSE(*cmd.getForceParaFlag());
}

// --- Cartesian plan command -------------------------------------------------------------------

// Distance planner: the distance is the time; arrives after 1 s.
class LinearDistance : public TrajectoryInterface {
 public:
  // Plans nothing. The distance handed to the path is simply the time it is given.
  int plan() override { return 0; }
  // Arrival needs t strictly above 1.0: t = 1.0 still counts as moving, and t = 1.5 has arrived.
  double getPosition(int* arrive_flag, double t) const override {
    *arrive_flag = t > 1.0 ? 1 : 0;
    return t;
  }
  void setPara(const void*) override {}
  void* getPara() override { return nullptr; }
  double getMotionTime() const override { return 1.0; }
  int getStartAndGoal(double*, double*) const override { return 0; }
};

// A path that is one fixed pose, or fails with a chosen code; counts its destructions.
class FixedPosePath : public CartesianTrajectoryInterface {
 public:
  // Stores the pose and reference joints in the base's protected target_pose_ and ref_joints_.
  FixedPosePath(Eigen::MatrixXd pose, std::vector<double> ref, int result, int* destroyed)
      : result_(result), destroyed_(destroyed) {
    target_pose_ = std::move(pose);
    ref_joints_ = std::move(ref);
  }
  ~FixedPosePath() override { ++*destroyed_; }
  int plan() override { return 0; }
  // On result 0 it returns the fixed pose whatever the distance. Any other result leaves *pose
  // alone and is passed back as the error.
  int get6DPoseAccordingToDistance(Eigen::MatrixXd* pose, double) override {
    if (result_ == 0) *pose = target_pose_;
    return result_;
  }

 private:
  int result_;
  int* destroyed_;
};

// Inverse kinematics that reads the joints off the pose: every joint = the x translation.
class TranslationKinematics : public KinematicsInterface {
 public:
  int setMdhPara(const std::vector<double>&, const std::vector<double>&, const std::vector<double>&,
                 const std::vector<double>&) override {
    return 0;
  }
  Eigen::Matrix4d forwardKinematics(const std::vector<double>& joints) override {
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    // Only joint 0 is used, as the x translation. An empty list gives the identity pose.
    pose(0, 3) = joints.empty() ? 0.0 : joints[0];
    return pose;
  }
  int inverseKinematics(const Eigen::Matrix4d& pose, const std::vector<double>& ref,
                        std::vector<double>& joints) override {
    // Every joint gets the pose's x translation, one per reference joint: x = 0.25 with six
    // reference joints gives six values of 0.25.
    joints.assign(ref.size(), pose(0, 3));
    return 0;
  }
  int inverseKinematics(const Eigen::Matrix4d& pose, const std::vector<double>& ref,
                        std::vector<double>& joints, bool) override {
    return inverseKinematics(pose, ref, joints);
  }
  int checkPose(const Eigen::Matrix4d&) override { return 0; }
  int checkConfiguration() override { return 0; }
  // Has no list of all solutions and always reports -1.
  int getAllIkSolutions(const Eigen::Matrix4d&, std::vector<std::vector<double>>&) override { return -1; }
  Eigen::MatrixXd getJacobian() override { return Eigen::MatrixXd::Zero(6, 6); }
  Eigen::Matrix4d computeEndPose(const std::vector<double>& joints) const override {
    // The const_cast lets this const method reuse the non-const forwardKinematics.
    return const_cast<TranslationKinematics*>(this)->forwardKinematics(joints);
  }
};

TEST_F(CommandObjects, CartesianCommandUnplannedAnswersMinusOne) {
  GeneralCartesianPlanCmd cmd(robot_);
  std::vector<double> joints(6, 0.0), start, goal;
  testing::internal::CaptureStdout();
  // Before setPlanners all three calls return -1, and each prints the same "does not plan" line
  // once.
  EXPECT_EQ(cmd.calAllJointsPostion(joints, joints, 0.1), -1);
  EXPECT_EQ(cmd.getAllJointsStartAndGoal(start, goal), -1);
  EXPECT_EQ(cmd.calEndJointsPostion(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "GeneralCartesianPlanCmd does not plan.\nGeneralCartesianPlanCmd does not plan.\n"
            "GeneralCartesianPlanCmd does not plan.\n");
}

TEST_F(CommandObjects, CartesianCommandFollowsItsPathThroughInverseKinematics) {
  // Replaces the robot's kinematics through the reference that getKinematics returns.
  robot_->getKinematics() = std::make_shared<TranslationKinematics>();
  Eigen::MatrixXd pose = Eigen::MatrixXd::Identity(4, 4);
  pose(0, 3) = 0.25;
  const std::vector<double> ref(6, 0.0);
  int destroyed = 0;
  {
    GeneralCartesianPlanCmd cmd(robot_);
    cmd.setPlanners(std::make_shared<LinearDistance>(),
                    std::make_shared<FixedPosePath>(pose, ref, 0, &destroyed));
    std::vector<double> joints(6, 0.0);
    // At t = 0.5 the distance is 0.5, so the motion has not arrived. The path gives x = 0.25, and
    // inverse kinematics turns that into 0.25 for all six joints, with result 0.
    ASSERT_EQ(cmd.calAllJointsPostion(joints, ref, 0.5), 0);
    EXPECT_EQ(joints, std::vector<double>(6, 0.25));
    std::fill(joints.begin(), joints.end(), 9.0);
    // At t = 1.5 the distance is past 1.0, so the call returns 1 (arrived).
    EXPECT_EQ(cmd.calAllJointsPostion(joints, ref, 1.5), 1);
    EXPECT_EQ(joints, std::vector<double>(6, 9.0));  // arrival leaves the joints alone

    // calEndJointsPostion solves the goal pose. Only after that does getAllJointsStartAndGoal give
    // the start (ref) and the solved goal (0.25 each).
    ASSERT_EQ(cmd.calEndJointsPostion(), 0);
    std::vector<double> start, goal;
    ASSERT_EQ(cmd.getAllJointsStartAndGoal(start, goal), 0);
    EXPECT_EQ(start, ref);
    EXPECT_EQ(goal, std::vector<double>(6, 0.25));
  }
  // The command held the only remaining reference to the path, so leaving its scope destroys the
  // path once.
  EXPECT_EQ(destroyed, 1);  // released through the base pointer
}

TEST_F(CommandObjects, CartesianCommandReportsPathAndKinematicsErrors) {
  int destroyed = 0;
  std::vector<double> joints(6, 0.0);
  const std::vector<double> ref(6, 0.0);
  GeneralCartesianPlanCmd failing_path(robot_);
  failing_path.setPlanners(std::make_shared<LinearDistance>(),
                           std::make_shared<FixedPosePath>(Eigen::MatrixXd::Identity(4, 4), ref, 4, &destroyed));
  testing::internal::CaptureStdout();
  // A path error becomes -2, and the path's own code 4 appears in the log.
  EXPECT_EQ(failing_path.calAllJointsPostion(joints, ref, 0.5), -2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "get6DPoseAccordingToDistance error! error_code=4\n");

  GeneralCartesianPlanCmd wrong_shape(robot_);
  wrong_shape.setPlanners(std::make_shared<LinearDistance>(),
                          std::make_shared<FixedPosePath>(Eigen::MatrixXd::Identity(3, 3), ref, 0, &destroyed));
  testing::internal::CaptureStdout();
  EXPECT_EQ(wrong_shape.calAllJointsPostion(joints, ref, 0.5), -2);
  testing::internal::GetCapturedStdout();

  // The arm's three-argument inverse kinematics solves nothing: every step is refused.
  GeneralCartesianPlanCmd unreachable(robot_);
  unreachable.setPlanners(std::make_shared<LinearDistance>(),
                          std::make_shared<FixedPosePath>(Eigen::MatrixXd::Identity(4, 4), ref, 0, &destroyed));
  testing::internal::CaptureStdout();
  // With the fixture arm's kinematics, the per-step solve and the goal solve each fail with -3 and
  // each log the solver's -1 once.
  EXPECT_EQ(unreachable.calAllJointsPostion(joints, ref, 0.5), -3);
  EXPECT_EQ(unreachable.calEndJointsPostion(), -3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "inverseKinematics error! error_code=-1\ninverseKinematics error! error_code=-1\n");
}

}  // namespace
