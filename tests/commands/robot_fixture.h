/*
 * Gives each command test a robot loaded from the six-axis test configuration, with every axis's
 * motor swapped for a FakeMotor and the IO map cut down to a single FakeCtrlIo at id 3. motors_
 * and tool_ share those fakes with the robot's parameters, so scripting a fake changes what every
 * command sees.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_ctrl_io.h"
#include "fake_motor.h"
#include "zentarc.h"

// The six-axis sample arm with its motors and tool devices replaced by scriptable fakes.
class FakeArmTest : public testing::Test {
 protected:
  static constexpr int kToolId = 3;

  void SetUp() override {
    testing::internal::CaptureStdout();  // the loader's progress lines
    robot_ = std::make_shared<Zentarc>(std::string(ARM_TEST_CONFIG_DIR) + "/tervane_6axis.yaml");
    testing::internal::GetCapturedStdout();
    RobotPara& para = robot_->getRobotPara();
    // Stops the setup when the configuration does not give six axes, since tests index motors_ up
    // to 5.
    ASSERT_EQ(para.axis_num, 6);
    for (auto& axis : para.axis_paras) {
      motors_.push_back(std::make_shared<FakeMotor>(0.0, true));
      axis.motor = motors_.back();
    }
    tool_ = std::make_shared<FakeCtrlIo>(1);
    para.ctrl_io_map_.clear();
    para.ctrl_io_map_[kToolId].device = tool_;
  }

  std::shared_ptr<Robot> robot_;
  std::vector<std::shared_ptr<FakeMotor>> motors_;
  std::shared_ptr<FakeCtrlIo> tool_;
};
