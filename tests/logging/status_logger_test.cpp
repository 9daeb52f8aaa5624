#include <gtest/gtest.h>

#include "status_logger.h"

TEST(StatusLoggerTest, KeepsMostSevereStatusUnlessRecovering) {
  StatusLogger* recorder = StatusLogger::instance();
  recorder->log(RobotStatus::ERROR, 1, __FILE__, __LINE__, "stop");
  recorder->log(RobotStatus::WARN, 2, __FILE__, __LINE__, "minor");
  EXPECT_EQ(ROBOTSTATUS(), RobotStatus::ERROR);
  recorder->recover_flag_ = true;
  recorder->log(RobotStatus::INFO, 0, __FILE__, __LINE__, "back");
  recorder->recover_flag_ = false;
  EXPECT_EQ(ROBOTSTATUS(), RobotStatus::INFO);
  EXPECT_EQ(recorder->statusMessage(), "back");
}
