// The real loop on its own thread while executor-like threads push, read, stop and offset.
// Meant to run clean under ThreadSanitizer.
#include <atomic>
#include <chrono>
#include <thread>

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
      AbstractCmdInterface* cmd = makeJointMove(start, goal, 0.8, n % 3 == 0);
      const bool blocking = cmd->block_flag_;
      if (!loop_->pushCmdIntoQueue(cmd)) continue;
      if (!blocking) continue;
      for (int polls = 0; polls < 200; ++polls) {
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
  loop_->requestExit();
  loop_thread.join();
  // Whatever is left is deleted by the destructor (checked by the sanitizer builds).
  SUCCEED();
}
