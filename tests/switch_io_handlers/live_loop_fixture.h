#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "command_node_fixture.h"
#include "fake_ctrl_io.h"

// The command node with its control loop on a thread of its own, as in the running process.
// A tool-device command that ends makes the loop wait until its producer releases it, which a
// loop stepped from the producer's own thread never could; blocking tool requests need this.
class LiveLoopFixture : public CommandNodeFixture {
 protected:
  void SetUp() override {
    CommandNodeFixture::SetUp();
    robot_->getRobotPara().ctrl_io_map_[1].device = tool_;
    // Waits of the node are real sleeps now; the base's node stepped the loop instead.
    node_.reset();
    node_ = std::make_shared<RobotCmdRosTwoWrapper>(interpolator_.get(), robot_);
    loop_ = std::thread([this] { interpolator_->interpolate(); });
    ASSERT_TRUE(waitUntil(
        [this] { return interpolator_->isCmdQueueEmpty() && interpolator_->getEnableFlag(); }));
  }

  void TearDown() override {
    interpolator_->requestExit();
    if (loop_.joinable()) loop_.join();
    CommandNodeFixture::TearDown();
  }

  static bool waitUntil(const std::function<bool()>& pred,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  std::shared_ptr<FakeCtrlIo> tool_ = std::make_shared<FakeCtrlIo>(1);
  std::thread loop_;
};
