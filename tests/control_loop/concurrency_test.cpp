// The real loop on its own thread while executor-like threads push, read, stop and offset.
// Meant to run clean under ThreadSanitizer.
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "arrival_clock.h"
#include "loop_fixture.h"
#include "robot.h"

TEST_F(LoopTest, ConcurrentCommandNodeCallsWhileLoopRuns) {
  StatusLogger::instance()->print_level_.store(5);
  std::thread loop_thread([this] { loop_->interpolate(); });
  std::atomic<bool> done{false};
  std::vector<std::thread> workers;

  workers.emplace_back([&] {  // joint moves, some blocking like the command node's producers
    int n = 0;
    while (!done) {
      const double target = (n++ % 2 == 0) ? 0.05 : -0.05;
      std::vector<double> goal = zeros();
      goal[0] = target;
      std::vector<double> start;
      if (!loop_->copyLastJointPlanGoals(&start)) start = loop_->getCurrentActualJoint();
      const bool blocking = n % 3 == 0;
      // As the command node does: a blocking command waits for an empty queue, so the current
      // command it then polls and releases is its own.
      while (blocking && !loop_->isCmdQueueEmpty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      if (!loop_->pushCmdIntoQueue(makeJointMove(start, goal, 0.8, blocking))) continue;
      if (!blocking) continue;
      for (int polls = 0; polls < 2500; ++polls) {
        const int state = loop_->getCurCmdState();
        if (state == CMD_EXE_SUCCESS || state == CMD_EXE_FAILED || state == CMD_EXE_TIMEOUT) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      loop_->unlockCurCmdBlock();
    }
  });
  workers.emplace_back([&] {  // state readers
    while (!done) {
      loop_->getCurrentActualJoint();
      loop_->getCurrentReferenceJoint();
      loop_->getTcpPose();
      loop_->getCurCmdTime();
      loop_->isMotionFinished();
      loop_->getLastQueuedCmdType();
      loop_->getEdgeCleanFlag();
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  workers.emplace_back([&] {  // stops and recoveries
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(37));
      loop_->stopMove();
      loop_->setEmergencyStop(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(11));
      loop_->setEmergencyStop(false);
      loop_->resetStopFlags();
      loop_->startEdgeClean();
    }
  });
  workers.emplace_back([&] {  // tele-operation style offsets, switches and simulator states
    int n = 0;
    while (!done) {
      std::vector<double> offsets = zeros();
      offsets[1] = (n++ % 2 == 0) ? 1e-4 : -1e-4;
      loop_->setJointOffsetCmd(offsets);
      loop_->setGraspFlexEnable(n % 5 != 0);
      loop_->setCollisionEnable(n % 7 == 0);
      loop_->setIsaacsimGripperState({0.1, -0.1});
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });

  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  done = true;
  for (auto& w : workers) w.join();

  // The storm leaves a loop that still works: stop flags clear, the queue drains, the arm stays
  // where it was sent, and a last move from there is taken and reaches its goal.
  loop_->resetStopFlags();
  const auto settled = [this] {
    for (int polls = 0; polls < 5000; ++polls) {
      if (loop_->isCmdQueueEmpty() && loop_->getLoopState() == WAITINGSTATE) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  };
  // No ASSERT before the join: the loop thread must be joined whatever happens.
  EXPECT_TRUE(settled());
  EXPECT_EQ(loop_->getStopFlag(), 0);
  EXPECT_FALSE(loop_->getStopMoveFlag());
  EXPECT_FALSE(loop_->getEmergencyStop());
  const std::vector<double> rest = loop_->getCurrentActualJoint();
  const JointData reference = loop_->getCurrentReferenceJoint();
  for (std::size_t i = 0; i < rest.size(); ++i) {
    EXPECT_NEAR(rest[i], reference.pos[i], 1e-9) << "axis " << i + 1;
  }
  std::vector<double> goal = rest;
  goal[0] = 0.1;
  EXPECT_TRUE(loop_->pushCmdIntoQueue(makeJointMove(rest, goal, 0.8)));
  EXPECT_TRUE(settled());
  EXPECT_NEAR(loop_->getCurrentActualJoint()[0], 0.1, 0.01);

  loop_->requestExit();
  loop_thread.join();
}

// A stop and a later recover handed over from two threads at once, the loop on its own thread
// taking them in whichever cycles they land: the stop always brakes the move to rest short of
// its goal.
TEST_F(LoopTest, RecoverRacingAStopNeverCutsItsBraking) {
  StatusLogger::instance()->print_level_.store(5);
  std::thread loop_thread([this] { loop_->interpolate(); });
  auto waitFor = [](auto done, int ms) {
    for (int i = 0; i < ms && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
  };
  constexpr int kRaces = 10;
  for (int race = 0; race < kRaces; ++race) {
    const std::vector<double> start = loop_->getCurrentActualJoint();
    std::vector<double> goal = start;
    goal[0] = start[0] > 0 ? -0.5 : 0.5;
    ASSERT_TRUE(loop_->pushCmdIntoQueue(makeJointMove(start, goal, 0.5)));
    ASSERT_TRUE(waitFor(
        [&] { return std::fabs(loop_->getCurrentActualJoint()[0] - start[0]) > 0.02; }, 3000));
    std::atomic<bool> go{false};
    const std::int64_t stop_at = arrivalClockNowNs();
    std::thread stopper([&] {
      while (!go.load()) {
      }
      loop_->stopMove(stop_at);
    });
    std::thread recoverer([&] {
      while (!go.load()) {
      }
      loop_->resetStopFlags(stop_at + 1000);
    });
    go.store(true);
    stopper.join();
    recoverer.join();
    ASSERT_TRUE(waitFor([&] { return loop_->isCmdQueueEmpty(); }, 5000));
    EXPECT_GT(std::fabs(loop_->getCurrentActualJoint()[0] - goal[0]), 0.05) << "race " << race;
  }
  loop_->requestExit();
  loop_thread.join();
}
