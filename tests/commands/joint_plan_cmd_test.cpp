/*
 * Tests AllAxisesJointPlanCmd: planning every axis, retiming them to the slowest, owning the
 * planners handed to it, and evaluating them each cycle. StubPlanner writes every plan, replan and
 * destruction into a shared PlannerLog, so tests can read call order and lifetimes. The fixture
 * numbers stubs from 1 and captures what planAllJoints prints. The last tests use TrapezoidPlanner
 * to check that real plans finish together and that evaluation allocates nothing.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "all_axises_joint_plan_cmd.h"
#include "allocation_counter.h"
#include "robot_fixture.h"
#include "trajectory_interface.h"
#include "trapezoid_planner.h"

namespace {

// A scriptable planner that counts its lives and calls. `alive` catches leaks, a destructor that
// runs twice trips the `destroyed` check (and ASan in the sanitizer build).
struct PlannerLog {
  // Goes up in each stub's constructor and down in its destructor, so 0 at the end means every
  // stub was deleted.
  int alive = 0;
  // Counts deletions without ever going down, so a count above the number created shows a double
  // delete.
  int destroyed = 0;
  std::vector<int> planned;    // axis ids in call order
  std::vector<int> replanned;  // axis ids in call order
  // The time record passed to each rePlan, expected to be the slowest axis's getTimePara address.
  std::vector<const void*> replan_records;
};

class StubPlanner : public TrajectoryInterface {
 public:
  // replan_flag goes to the base class; plan_result is what plan() returns.
  StubPlanner(PlannerLog* log, int id, double motion_time, int replan_flag = 1, int plan_result = 0)
      : TrajectoryInterface(replan_flag), log_(log), id_(id), motion_time_(motion_time),
        plan_result_(plan_result) {
    ++log_->alive;
  }
  ~StubPlanner() override {
    --log_->alive;
    ++log_->destroyed;
  }

  int plan() override {
    log_->planned.push_back(id_);
    return plan_result_;
  }
  // With the default arrive_time_ of 0 the axis arrives at once. The position is id + t, so stub 3
  // at t = 1.0 gives 4.0.
  double getPosition(int* arrive_flag, double t) const override {
    *arrive_flag = t >= arrive_time_ ? 1 : 0;
    return id_ + t;
  }
  // Keeps only the pointer, so tests can check which record reached which axis.
  void setPara(const void* para) override { para_ = para; }
  void* getPara() override { return const_cast<void*>(para_); }
  int rePlan(const void* time_para) override {
    log_->replanned.push_back(id_);
    log_->replan_records.push_back(time_para);
    return replan_result_;
  }
  double getMotionTime() const override { return motion_time_; }
  // Each stub hands out the address of its own time_record_, so a replan's record shows which axis
  // it came from.
  void* getTimePara() override { return &time_record_; }
  // A nonzero start_goal_result_ is returned before either output is written.
  int getStartAndGoal(double* start, double* goal) const override {
    if (start_goal_result_ != 0) return start_goal_result_;
    *start = id_;
    *goal = id_ + 0.5;
    return 0;
  }

  double arrive_time_ = 0.0;
  int replan_result_ = 0;
  int start_goal_result_ = 0;
  const void* para_ = nullptr;
  int time_record_ = 0;

 private:
  PlannerLog* log_;
  int id_;
  double motion_time_;
  int plan_result_;
};

class JointPlanCmd : public FakeArmTest {
 protected:
  // Stub ids start at 1 to match the axis numbers in the command's log. The caller owns the stubs
  // until they are passed to setTrajInterfacePtrs.
  std::vector<TrajectoryInterface*> makeStubs(const std::vector<double>& motion_times, int replan_flag = 1) {
    std::vector<TrajectoryInterface*> planners;
    for (size_t i = 0; i < motion_times.size(); ++i) {
      planners.push_back(new StubPlanner(&log_, static_cast<int>(i) + 1, motion_times[i], replan_flag));
    }
    return planners;
  }
  // Only valid for planners made by makeStubs.
  static StubPlanner* stub(TrajectoryInterface* p) { return static_cast<StubPlanner*>(p); }

  int planQuietly(AllAxisesJointPlanCmd* cmd, std::string* out) {
    testing::internal::CaptureStdout();
    const int r = cmd->planAllJoints();
    *out = testing::internal::GetCapturedStdout();
    return r;
  }

  static int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    // The search restarts one character past each match, so overlapping matches are counted too.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  PlannerLog log_;
};

TEST_F(JointPlanCmd, RetimesEveryAxisToTheFirstSlowest) {
  // The slowest time, 2.5, first appears on axis 2. Axis 3 has the same time but is still
  // replanned, and all five others take axis 2's time record.
  const std::vector<double> times = {1.2, 2.5, 2.5, 1.0, 0.5, 2.0};
  {
    AllAxisesJointPlanCmd cmd(robot_);
    EXPECT_EQ(cmd.getAxisNum(), 6);
    auto planners = makeStubs(times);
    cmd.setTrajInterfacePtrs(planners);
    std::string out;
    ASSERT_EQ(planQuietly(&cmd, &out), 0);
    EXPECT_EQ(log_.planned, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(log_.replanned, (std::vector<int>{1, 3, 4, 5, 6}));  // all but axis 2
    for (const void* record : log_.replan_records) EXPECT_EQ(record, planners[1]->getTimePara());
    EXPECT_NE(out.find("motion_time=1.200000\nmotion_time=2.500000\n"), std::string::npos) << out;
    // One retimed duration is printed for each of the six axes.
    EXPECT_EQ(countOf(out, "traject_motion_time:"), 6);
    EXPECT_NE(out.find("traject_motion_time:2.500000\n"), std::string::npos);
    EXPECT_EQ(out.substr(out.size() - 27), "All axises replan suceess.\n");
  }
  // Leaving the command's scope deletes all six stubs exactly once.
  EXPECT_EQ(log_.alive, 0);
  EXPECT_EQ(log_.destroyed, 6);
}

TEST_F(JointPlanCmd, KeepsOwnDurationsWithoutTheReplanFlag) {
  AllAxisesJointPlanCmd cmd(robot_);
  // With replan_flag 0 no stub is replanned, and the final message reads "plan" instead of
  // "replan".
  cmd.setTrajInterfacePtrs(makeStubs({1.2, 2.5, 2.5, 1.0, 0.5, 2.0}, 0));
  std::string out;
  ASSERT_EQ(planQuietly(&cmd, &out), 0);
  EXPECT_TRUE(log_.replanned.empty());
  EXPECT_EQ(countOf(out, "traject_motion_time:"), 0);
  EXPECT_EQ(out.substr(out.size() - 25), "All axises plan suceess.\n");
}

TEST_F(JointPlanCmd, StopsAtTheFirstFailingAxis) {
  AllAxisesJointPlanCmd cmd(robot_);
  std::vector<TrajectoryInterface*> planners = makeStubs({1, 1, 1, 1, 1, 1});
  // The test deletes the stub it replaces itself, before the command ever owns it.
  delete planners[1];
  planners[1] = new StubPlanner(&log_, 2, 1.0, 1, -2);
  cmd.setTrajInterfacePtrs(planners);
  std::string out;
  // The failing plan's code -2 is returned as it is, and axes 3 to 6 are never planned.
  EXPECT_EQ(planQuietly(&cmd, &out), -2);
  EXPECT_EQ(log_.planned, (std::vector<int>{1, 2}));
  EXPECT_NE(out.find("The 2 axis plan fail!!! ,error code =-2\n"), std::string::npos) << out;
}

TEST_F(JointPlanCmd, ReportsAFailingRePlan) {
  AllAxisesJointPlanCmd cmd(robot_);
  // Axis 2 is the slowest (3), so axes 1, 3 and 4 are replanned in turn. Axis 4 fails, and the
  // success line is never printed.
  auto planners = makeStubs({1, 3, 1, 1, 1, 1});
  stub(planners[3])->replan_result_ = -4;
  cmd.setTrajInterfacePtrs(planners);
  std::string out;
  EXPECT_EQ(planQuietly(&cmd, &out), -4);
  EXPECT_EQ(log_.replanned, (std::vector<int>{1, 3, 4}));
  EXPECT_NE(out.find("The 4 axis rePlan fail!!! ,error code =-4\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("replan suceess"), std::string::npos);
}

TEST_F(JointPlanCmd, NoAxisTakingTimeMeansNothingToRetimeTo) {
  AllAxisesJointPlanCmd cmd(robot_);
  // With every motion time 0 there is no slowest axis to retime to, so nothing is replanned and
  // planning still returns 0.
  cmd.setTrajInterfacePtrs(makeStubs({0, 0, 0, 0, 0, 0}));
  std::string out;
  EXPECT_EQ(planQuietly(&cmd, &out), 0);
  EXPECT_TRUE(log_.replanned.empty());
}

// Ownership: the command takes every planner handed to it, accepted or refused.
TEST_F(JointPlanCmd, RefusedListIsDeletedAtOnce) {
  AllAxisesJointPlanCmd cmd(robot_);
  testing::internal::CaptureStdout();
  // Five planners for a six-axis arm are refused, and all five are deleted at once. The command
  // then has no planners, so planAllJoints returns -1.
  cmd.setTrajInterfacePtrs(makeStubs({1, 1, 1, 1, 1}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Input traj_interface_ptrs_ size not equal robot_para_.axis_num!!!\n");
  EXPECT_EQ(log_.alive, 0);
  EXPECT_EQ(log_.destroyed, 5);
  std::string out;
  EXPECT_EQ(planQuietly(&cmd, &out), -1);
  EXPECT_EQ(out, "It does not have a trajectory_interface when joint plan\n");
}

TEST_F(JointPlanCmd, RefusesEmptyOrRepeatedEntriesDeletingEachPlannerOnce) {
  AllAxisesJointPlanCmd cmd(robot_);
  auto repeated = makeStubs({1, 1, 1, 1, 1});
  // The repeated pointer adds no new planner, so each list holds five distinct stubs. The null
  // entry is skipped. Both lists are refused, giving 5 + 5 = 10 deletions.
  repeated.push_back(repeated[0]);
  testing::internal::CaptureStdout();
  cmd.setTrajInterfacePtrs(repeated);
  auto with_null = makeStubs({1, 1, 1, 1, 1});
  with_null.push_back(nullptr);
  cmd.setTrajInterfacePtrs(with_null);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(countOf(out, "empty or repeated planner"), 2) << out;
  EXPECT_EQ(log_.alive, 0);
  EXPECT_EQ(log_.destroyed, 10);
}

TEST_F(JointPlanCmd, ReplacingTheListDeletesOnlyPlannersNoLongerNamed) {
  auto first = makeStubs({1, 1, 1, 1, 1, 1});
  {
    AllAxisesJointPlanCmd cmd(robot_);
    cmd.setTrajInterfacePtrs(first);
    cmd.setTrajInterfacePtrs(first);  // the same list again: nothing changes hands
    EXPECT_EQ(log_.destroyed, 0);
    auto second = makeStubs({2, 2, 2, 2, 2});
    // The second list keeps first[0], so only first[1] to first[5] are deleted (5). The 6 still
    // alive are first[0] and the five new stubs.
    second.insert(second.begin(), first[0]);  // keeps axis 1's planner
    cmd.setTrajInterfacePtrs(second);
    EXPECT_EQ(log_.destroyed, 5);
    EXPECT_EQ(log_.alive, 6);
    testing::internal::CaptureStdout();
    // The one-entry list is refused, but first[0] is not deleted because the current list still
    // names it.
    cmd.setTrajInterfacePtrs({first[0]});  // refused: first[0] is still the command's own
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(log_.alive, 6);
  }
  // The command's six remaining planners go with it, so the total is 5 + 6 = 11.
  EXPECT_EQ(log_.alive, 0);
  EXPECT_EQ(log_.destroyed, 11);
}

TEST_F(JointPlanCmd, DestroyedThroughTheBaseReleasesPlannersAndRobot) {
  const long robot_users = robot_.use_count();
  AbstractCmdInterface* cmd = new AllAxisesJointPlanCmd(robot_);
  static_cast<AllAxisesJointPlanCmd*>(cmd)->setTrajInterfacePtrs(makeStubs({1, 1, 1, 1, 1, 1}));
  // The command holds one more owner of the robot for as long as it lives.
  EXPECT_EQ(robot_.use_count(), robot_users + 1);
  delete cmd;
  EXPECT_EQ(log_.alive, 0);
  EXPECT_EQ(robot_.use_count(), robot_users);
}

TEST_F(JointPlanCmd, AxisParametersGoToTheirPlanner) {
  AllAxisesJointPlanCmd cmd(robot_);
  auto planners = makeStubs({1, 1, 1, 1, 1, 1});
  cmd.setTrajInterfacePtrs(planners);
  int record = 0;
  // Index 5 is the last of six axes. Indexes 6 and -1 are both refused with -1.
  EXPECT_EQ(cmd.setAxisTrajectoryPara(5, &record), 0);
  EXPECT_EQ(stub(planners[5])->para_, &record);
  testing::internal::CaptureStdout();
  EXPECT_EQ(cmd.setAxisTrajectoryPara(6, &record), -1);
  EXPECT_EQ(cmd.setAxisTrajectoryPara(-1, &record), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "idx=6 over the max axis number.\nidx=-1 over the max axis number.\n");
}

TEST_F(JointPlanCmd, ArrivesOnlyWhenEveryAxisHas) {
  AllAxisesJointPlanCmd cmd(robot_);
  auto planners = makeStubs({1, 1, 1, 1, 1, 1});
  // Only axis 5 has not arrived at t = 1.0, so the call returns 0. The positions are id + t, that
  // is i + 2.
  stub(planners[4])->arrive_time_ = 2.0;
  cmd.setTrajInterfacePtrs(planners);
  std::vector<double> joints(6, 0.0);
  EXPECT_EQ(cmd.calAllJointsPostion(joints, 1.0), 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(joints[i], i + 2.0);
  // At t = 2.0 every axis has arrived, so the result is 1.
  EXPECT_EQ(cmd.calAllJointsPostion(joints, 2.0), 1);

  std::vector<double> short_joints(5, 0.0);
  testing::internal::CaptureStdout();
  // A joint vector shorter than the axis count is refused and left unchanged.
  EXPECT_EQ(cmd.calAllJointsPostion(short_joints, 1.0), -1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(short_joints, std::vector<double>(5, 0.0));

  AllAxisesJointPlanCmd empty(robot_);
  testing::internal::CaptureStdout();
  EXPECT_EQ(empty.calAllJointsPostion(joints, 1.0), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "It does not have a trajectory_interface when cal joint pos\n");
}

TEST_F(JointPlanCmd, PerCycleEvaluationAllocatesNothing) {
  AllAxisesJointPlanCmd cmd(robot_);
  std::vector<TrajectoryInterface*> planners;
  for (int i = 0; i < 6; ++i) {
    auto* planner = new TrapezoidPlanner(1);
    TrapezoidPara para;
    para.q0 = 0.0;
    // Targets run from 0.3 to 1.8, so the axes have different distances and all but the slowest
    // get replanned.
    para.q1 = 0.3 * (i + 1);
    para.vmax = 1.0;
    para.aa = 2.0;
    para.ad = -2.0;
    planner->setPara(&para);
    planners.push_back(planner);
  }
  cmd.setTrajInterfacePtrs(planners);
  std::string out;
  ASSERT_EQ(planQuietly(&cmd, &out), 0);
  std::vector<double> joints(6, 0.0), start(6, 0.0), goal(6, 0.0);
  allocation_counter::arm();
  // 600 cycles at 0.005 s cover the whole move and the time after arrival.
  for (double t = 0.0; t < 3.0; t += 0.005) {
    cmd.calAllJointsPostion(joints, t);
    cmd.getAllJointsStartAndGoal(start, goal);
  }
  EXPECT_EQ(allocation_counter::disarm(), 0);
  // The counter does see an allocation.
  allocation_counter::arm();
  auto probe = std::make_unique<double>(1.0);
  EXPECT_EQ(allocation_counter::disarm(), 1);
}

TEST_F(JointPlanCmd, TrapezoidAxesStartAndStopTogether) {
  AllAxisesJointPlanCmd cmd(robot_);
  // Axis 4 moves farthest (2.0), which makes its duration the common one after retiming.
  const std::vector<double> targets = {0.5, -1.0, 0.0, 2.0, -0.25, 0.75};
  std::vector<TrajectoryInterface*> planners;
  for (int i = 0; i < 6; ++i) planners.push_back(new TrapezoidPlanner(1));
  cmd.setTrajInterfacePtrs(planners);
  for (int i = 0; i < 6; ++i) {
    TrapezoidPara para;
    para.q1 = targets[i];
    para.vmax = 1.0;
    para.aa = 2.0;
    para.ad = -2.0;
    ASSERT_EQ(cmd.setAxisTrajectoryPara(i, &para), 0);
  }
  std::string out;
  ASSERT_EQ(planQuietly(&cmd, &out), 0);
  const double common = planners[3]->getMotionTime();  // the longest move
  std::vector<double> joints(6, 0.0);
  for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(planners[i]->getMotionTime(), common) << i;
  // At 0.1 s before the common end no axis reports all done. At the end every axis is exactly on
  // its target.
  EXPECT_EQ(cmd.calAllJointsPostion(joints, common - 0.1), 0);
  EXPECT_EQ(cmd.calAllJointsPostion(joints, common), 1);
  EXPECT_EQ(joints, targets);

  std::vector<double> start, goal;
  ASSERT_EQ(cmd.getAllJointsStartAndGoal(start, goal), 0);
  // para.q0 is never set here, and the test expects every start to be 0.
  EXPECT_EQ(start, std::vector<double>(6, 0.0));
  EXPECT_EQ(goal, targets);
}

TEST_F(JointPlanCmd, StartAndGoalStopAtTheFirstFailingPlanner) {
  AllAxisesJointPlanCmd cmd(robot_);
  auto planners = makeStubs({1, 1, 1, 1, 1, 1});
  stub(planners[2])->start_goal_result_ = -1;
  cmd.setTrajInterfacePtrs(planners);
  std::vector<double> start, goal(8, 7.0);
  // Both vectors are first resized to the six axes: old entries stay and new ones are 0. They are
  // then filled axis by axis until axis 3 fails, which leaves start zeros and goal sevens from
  // index 2 on.
  EXPECT_EQ(cmd.getAllJointsStartAndGoal(start, goal), -1);
  EXPECT_EQ(start, (std::vector<double>{1, 2, 0, 0, 0, 0}));
  EXPECT_EQ(goal, (std::vector<double>{1.5, 2.5, 7, 7, 7, 7}));
}

}  // namespace
