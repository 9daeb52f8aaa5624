/*
 * Tests the five-axis collision detector set up from makeModelPara. It covers sensitivity
 * commands, collision bounds, drag and admittance outputs, threshold latching, rejection of bad
 * samples and parameters, the external-torque estimate and concurrent use. Most cases build a
 * fresh detector so that earlier commands and detections cannot carry over. The fixture's detect
 * helper zeroes every input except the measured torque and, optionally, the model torque. Order
 * matters: drag output stays at kNotDragged before any detection, and arming through mode 1
 * changes the factors that later detections use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "collision_detector_tervane_bot_v5.h"
#include "model_para.h"

namespace {

// This sentinel stands in for a position in detectDragging's result when a joint is not being
// dragged.
constexpr double kNotDragged = CollisionDetectorInterface::kNotDragged;
// Five zeros, used for every model torque, position, velocity and acceleration input a case does
// not vary.
const std::vector<double> kZeros(5, 0.0);

// Level factors of makeModelPara: level 0 -> 10, 1 -> 2 (default), 2 -> 1. Bounds +-10, band
// scale 2, so the default collision bounds are +-20.
class CollisionDetectorTest : public testing::Test {
 protected:
  void SetUp() override { detector_.initCollisionPara(makeModelPara(5)); }

  // Returns the collision flag, 1 or 0, for one sample in which only the measured torque and,
  // optionally, the model torque are set.
  int detect(const std::vector<double>& measured,
             const std::vector<double>& model = kZeros) {
    return detector_.detectCollision(model, measured, kZeros, kZeros, kZeros, 0.0);
  }

  CollisionDetectorTervaneBotV5 detector_;
};

TEST_F(CollisionDetectorTest, SensitivityLevelMapsToBoundFactor) {
  ASSERT_TRUE(detector_.isReady());
  // Levels at or below 0 give 10, and levels of 2 and above give 1. Between the points the factor
  // is linear. For example, 0.5 lies halfway between 10 and 2 and gives 6, and 1.5 lies halfway
  // between 2 and 1 and gives 1.5.
  const std::vector<std::pair<double, double>> cases = {
      {-1.0, 10.0}, {0.0, 10.0}, {0.5, 6.0}, {1.0, 2.0}, {1.5, 1.5}, {2.0, 1.0}, {3.0, 1.0}};
  for (const auto& [level, factor] : cases) {
    EXPECT_DOUBLE_EQ(detector_.sensitivityLevelToFactor(level), factor) << "level " << level;
  }
}

TEST_F(CollisionDetectorTest, SensitivityModes) {
  using V = std::vector<double>;
  // Each case applies its commands in order to a fresh detector. It then checks the lower and
  // upper factor of each joint, the three thresholds and the armed flag.
  struct Case {
    const char* name;
    std::vector<V> commands;
    V lower, upper, thresholds;
    int armed;
  };
  const V defaults(5, 2.0), initial_thresholds = {0.2, 0.3, 0.4};
  // Mode 4 sets levels only for the joints that follow it; 4.9 truncates to 4. Mode 0 restores the
  // default factor of 2. Mode 1 below 0.5 arms: joint 1 gets factor 3 and the upper factors of
  // joints 2 and 3 become 10. Mode 1 at 0.5 disarms: those go back to 2 and the lower factors keep
  // what mode 4 set. Mode 2 sets three thresholds and mode 3 resets them to 0.2. Empty, short,
  // non-finite, unknown or out-of-int commands change nothing.
  const std::vector<Case> cases = {
      {"levels per joint", {{4, 0, 2}}, {10, 1, 2, 2, 2}, {10, 1, 2, 2, 2}, initial_thresholds, 0},
      {"4.9 truncates to mode 4", {{4.9, 1.5}}, {1.5, 2, 2, 2, 2}, {1.5, 2, 2, 2, 2},
       initial_thresholds, 0},
      {"-0.5 truncates to mode 0", {{4, 0, 0}, {-0.5}}, defaults, defaults, initial_thresholds, 0},
      {"unknown mode", {{7, 0, 0, 0}}, defaults, defaults, initial_thresholds, 0},
      {"arm", {{1, 0.49}}, {3, 2, 2, 2, 2}, {3, 10, 10, 2, 2}, initial_thresholds, 1},
      {"arm then disarm", {{4, 0, 0, 0}, {1, 0.49}, {1, 0.5}}, {2, 10, 10, 2, 2},
       {2, 2, 2, 2, 2}, initial_thresholds, 0},
      {"thresholds", {{2, 1, 2, 3}}, defaults, defaults, {1, 2, 3}, 0},
      {"default thresholds", {{2, 1, 2, 3}, {3}}, defaults, defaults, {0.2, 0.2, 0.2}, 0},
      {"empty command", {{}}, defaults, defaults, initial_thresholds, 0},
      {"mode 1 too short", {{1}}, defaults, defaults, initial_thresholds, 0},
      {"mode 2 too short", {{2, 1, 2}}, defaults, defaults, initial_thresholds, 0},
      {"not finite", {{4, std::nan(""), 1}, {std::numeric_limits<double>::infinity(), 0}},
       defaults, defaults, initial_thresholds, 0},
      {"mode beyond int", {{1e300, 0, 0, 0}, {-1e300, 0}}, defaults, defaults,
       initial_thresholds, 0},
  };
  for (const Case& c : cases) {
    CollisionDetectorTervaneBotV5 detector;
    detector.initCollisionPara(makeModelPara(5));
    for (const V& command : c.commands) detector.setCollisionSensitivity(command);
    EXPECT_EQ(detector.lowerFactors(), c.lower) << c.name;
    EXPECT_EQ(detector.upperFactors(), c.upper) << c.name;
    EXPECT_EQ(detector.thresholds(), c.thresholds) << c.name;
    EXPECT_EQ(detector.admittanceArmed(), c.armed) << c.name;
  }
}

TEST_F(CollisionDetectorTest, TorqueOnABoundIsInsideAndJustBeyondIsACollision) {
  struct Case {
    int joint;
    double torque;
    int collision;
  };
  // The smallest double above 20, so the case sits just outside the default bound of ±20 with no
  // tolerance.
  const double beyond = std::nextafter(20.0, 100.0);
  // Each case arms first. This shows that a torque exactly on the bound keeps the detector armed,
  // while a collision disarms it.
  for (const Case& c : {Case{0, 20.0, 0}, Case{0, -20.0, 0}, Case{0, beyond, 1}, Case{2, -beyond, 1},
                        Case{4, beyond, 1}}) {
    CollisionDetectorTervaneBotV5 detector;
    detector.initCollisionPara(makeModelPara(5));
    detector.setCollisionSensitivity({1, 0.2});  // armed; a collision disarms
    detector.setCollisionSensitivity({4, 1, 1, 1, 1, 1});  // every factor back to 2
    std::vector<double> measured(5, 0.0);
    measured[static_cast<std::size_t>(c.joint)] = c.torque;
    EXPECT_EQ(detector.detectCollision(kZeros, measured, kZeros, kZeros, kZeros, 0.0), c.collision)
        << "joint " << c.joint + 1 << " torque " << c.torque;
    EXPECT_EQ(detector.admittanceArmed(), c.collision ? 0 : 1);
    // Index 1 holds the collision flag and per-joint flags start at index 5, so joint j is read at
    // 5 + j.
    const std::vector<double> data = detector.getCollisionData();
    EXPECT_EQ(data[1], c.collision);
    EXPECT_EQ(data[5 + static_cast<std::size_t>(c.joint)], c.collision);
  }
}

TEST_F(CollisionDetectorTest, JointsFourAndFiveWatchTheMeasuredTorqueAlone) {
  // Bounds +-20: a model torque of 100 alone is a residual of -100, a measured torque of 30
  // matched by the model is a residual of 0.
  struct Case {
    std::size_t joint;
    double model, measured;
    int collision;
  };
  // Joints 1 to 3 react to the residual, measured minus model torque. Joints 4 and 5 react to the
  // measured torque alone, so the same inputs flip the result between the two groups.
  for (const Case& c : {Case{0, 100.0, 0.0, 1}, Case{0, 30.0, 30.0, 0}, Case{3, 100.0, 0.0, 0},
                        Case{3, 30.0, 30.0, 1}, Case{4, 100.0, 0.0, 0}, Case{4, 30.0, 30.0, 1}}) {
    CollisionDetectorTervaneBotV5 detector;
    detector.initCollisionPara(makeModelPara(5));
    std::vector<double> model(5, 0.0), measured(5, 0.0);
    model[c.joint] = c.model;
    measured[c.joint] = c.measured;
    EXPECT_EQ(detector.detectCollision(model, measured, kZeros, kZeros, kZeros, 0.0), c.collision)
        << "joint " << c.joint + 1 << " model " << c.model << " measured " << c.measured;
  }
}

TEST_F(CollisionDetectorTest, NothingIsDraggedBeforeAnyDetection) {
  const std::vector<double> all_free(5, kNotDragged);
  EXPECT_EQ(detector_.detectDragging(kZeros, kZeros, kZeros, kZeros, kZeros, 0.0), all_free);
  EXPECT_EQ(detector_.detectDragging({}, {}, {}, {}, {}, 0.0), all_free);
  EXPECT_EQ(detector_.calAdmittanceOutput(false), kZeros);
  // Five leading values plus ten per joint give 55 for five axes.
  EXPECT_EQ(detector_.getCollisionData().size(), 5u + 10u * 5u);
}

TEST_F(CollisionDetectorTest, DraggedJointsFollowAndJointsFourAndFiveNeverDo) {
  // Torque 30 on every joint: 10 beyond the band of +-20 everywhere.
  detect(std::vector<double>(5, 30.0));
  const std::vector<double> drag =
      detector_.detectDragging(kZeros, kZeros, kZeros, kZeros, kZeros, 0.0);
  ASSERT_EQ(drag.size(), 5u);
  // Excess -10, drag mass 2, one 5 ms step from rest: v = 0.005 * -5, position 0.005 * v.
  for (int j : {0, 1, 2}) {
    EXPECT_NEAR(drag[static_cast<std::size_t>(j)], 0.005 * 0.005 * -5.0, 1e-15)
        << "joint " << j + 1 << " follows the push";
  }
  // Joints 4 and 5 report kNotDragged even though their torque is just as far beyond the band as
  // the others.
  EXPECT_EQ(drag[3], kNotDragged);
  EXPECT_EQ(drag[4], kNotDragged);
}

TEST_F(CollisionDetectorTest, AdmittanceOutputIsZeroUntilArmed) {
  detector_.setCollisionSensitivity({1, 0.0});  // arming widens joint 1 to +-30
  detect({40.0, 0, 0, 0, 0});  // collision: disarms again
  ASSERT_EQ(detector_.admittanceArmed(), 0);
  // While disarmed, the output is zero whichever flag is passed.
  EXPECT_EQ(detector_.calAdmittanceOutput(true), kZeros);
  detector_.setCollisionSensitivity({1, 0.0});
  const std::vector<double> out = detector_.calAdmittanceOutput(false);
  // Excess -20, coefficient 0.8, steps of 0.01 s: -0.25 after the disarmed step, then -0.4975.
  EXPECT_NEAR(out[0], -0.4975, 1e-12) << "the state advanced while disarmed and is now output";
}

TEST_F(CollisionDetectorTest, CheckThresholdLatchesOnlyWhileArmed) {
  // While disarmed, checkThreshold returns the collision flag set by this detection, even with
  // empty inputs.
  detect({30.0, 0, 0, 0, 0});
  EXPECT_EQ(detector_.checkThreshold({}, {}), 1) << "not armed: the collision flag";
  detector_.setCollisionSensitivity({1, 0.0});
  EXPECT_EQ(detector_.checkThreshold({}, {}), 0) << "armed: cleared";
  // The second list is compared with the thresholds 0.2, 0.3 and 0.4. Equal values do not latch,
  // but 0.41 on the third does, and that also disarms.
  EXPECT_EQ(detector_.checkThreshold({0.0, 0.0, 0.0}, {0.2, 0.3, 0.4}), 0) << "on the thresholds";
  EXPECT_EQ(detector_.checkThreshold({0.0, 0.0, 0.0}, {0.0, 0.0, 0.41}), 1);
  EXPECT_EQ(detector_.admittanceArmed(), 0);
  EXPECT_EQ(detector_.checkThreshold({0.0, 0.0, 0.0, 5.0}, {0.0}), 1) << "short b is not read past";
}

TEST_F(CollisionDetectorTest, NonFiniteSampleIsIgnoredAndDoesNotPoisonTheFilters) {
  std::vector<double> bad(5, 0.0);
  bad[1] = std::nan("");
  // A NaN in joint 2 makes the whole sample ignored. The next sample still detects normally, and
  // no stored collision value becomes non-finite.
  EXPECT_EQ(detect(bad), 0);
  EXPECT_EQ(detect({0, 0, 0, 0, 0}), 0);
  for (double value : detector_.getCollisionData()) EXPECT_TRUE(std::isfinite(value));
  EXPECT_EQ(detect({0, 0, 0, 0}), 0) << "short sample ignored";
}

TEST(CollisionDetectorSetUp, UnusableParametersLeaveTheDetectorInert) {
  // Four ways to make setup fail: signal bounds cut to 14 values, four axes, a zeroed entry in the
  // motor-to-joint matrix, and admittance values cut to 34. Even after arming and widening
  // commands, each case must give no collision, no dragging, zero admittance and zero external
  // torque.
  auto short_bounds = makeModelPara(5);
  short_bounds->dynamics_application_para.signal_bound_para.resize(14);
  auto four_axes = makeModelPara(4);
  auto singular = makeModelPara(5);
  singular->motor2joint_matrix(2, 2) = 0.0;
  auto short_admittance = makeModelPara(5);
  short_admittance->dynamics_application_para.admittance_para.resize(34);
  for (const auto& para : {short_bounds, four_axes, singular, short_admittance}) {
    CollisionDetectorTervaneBotV5 detector;
    detector.initCollisionPara(para);
    const std::size_t n = static_cast<std::size_t>(para->axis_num);
    const std::vector<double> big(n, 1000.0);
    EXPECT_FALSE(detector.isReady());
    detector.setCollisionSensitivity({1, 0.0});
    detector.setCollisionSensitivity({4, 1, 1, 1, 1, 1, 1});
    EXPECT_EQ(detector.detectCollision(big, big, big, big, big, 0.0), 0);
    EXPECT_EQ(detector.detectDragging(big, big, big, big, big, 0.0),
              std::vector<double>(n, kNotDragged));
    EXPECT_EQ(detector.calAdmittanceOutput(false), kZeros);
    EXPECT_EQ(detector.estimateExternalTorque(big, big, {}, {}, {}, 0.0),
              std::vector<double>(n, 0.0));
  }
}

TEST(CollisionDetectorSetUp, ZeroMassOrCoefficientSwitchesOnlyItsPartOff) {
  auto para = makeModelPara(5);
  para->dynamics_application_para.admittance_para[5 + 2] = 0.0;   // drag mass of joint 3
  para->dynamics_application_para.admittance_para[25 + 0] = 0.0;  // coefficient of joint 1
  CollisionDetectorTervaneBotV5 detector;
  detector.initCollisionPara(para);
  // Only the part with a zero mass or coefficient is switched off. Collision detection still fires
  // on a torque of 30. Dragging stays kNotDragged and admittance stays zero even when armed after
  // that collision.
  EXPECT_TRUE(detector.isReady());
  EXPECT_FALSE(detector.isDragReady());
  EXPECT_FALSE(detector.isAdmittanceReady());
  EXPECT_EQ(detector.detectCollision(kZeros, std::vector<double>(5, 30.0), kZeros, kZeros, kZeros,
                                     0.0),
            1);
  detector.setCollisionSensitivity({1, 0.0});
  EXPECT_EQ(detector.detectDragging(kZeros, kZeros, kZeros, kZeros, kZeros, 0.0),
            std::vector<double>(5, kNotDragged));
  for (double value : detector.calAdmittanceOutput(false)) EXPECT_EQ(value, 0.0);
}

TEST(CollisionDetectorSetUp, AdmittanceLimitsComeAfterTheSevenBlocksOnly) {
  struct Case {
    std::vector<double> tail;  // values after the seven blocks
    double velocity_limit, drag_acceleration_limit, admittance_acceleration_limit;
  };
  // Seven blocks of five make 35 values. The three limits are read only when all three follow the
  // blocks, so one or two extra values keep the defaults of 100 for velocity, 800 for drag
  // acceleration and 600 for admittance acceleration.
  for (const Case& c : {Case{{}, 100.0, 800.0, 600.0}, Case{{0.5}, 100.0, 800.0, 600.0},
                        Case{{0.5, 0.5}, 100.0, 800.0, 600.0}, Case{{2.0, 40.0, 30.0}, 2.0, 40.0, 30.0}}) {
    auto para = makeModelPara(5);
    std::vector<double>& ad = para->dynamics_application_para.admittance_para;
    // No drag damping and tiny masses and coefficients: every step runs into the limits.
    std::fill(ad.begin(), ad.begin() + 5, 0.0);
    std::fill(ad.begin() + 5, ad.begin() + 10, 0.001);
    std::fill(ad.begin() + 25, ad.begin() + 30, 0.001);
    ad.insert(ad.end(), c.tail.begin(), c.tail.end());
    CollisionDetectorTervaneBotV5 detector;
    detector.initCollisionPara(para);
    ASSERT_TRUE(detector.isReady()) << ad.size() << " values";
    detector.detectCollision(kZeros, std::vector<double>(5, 30.0), kZeros, kZeros, kZeros, 0.0);
    detector.setCollisionSensitivity({1, 0.0});
    // With tiny coefficients the first armed step hits the acceleration limit. One 0.01 s step
    // therefore moves -0.01 times that limit, which is -6 with the default of 600.
    EXPECT_NEAR(detector.calAdmittanceOutput(true)[0], -0.01 * c.admittance_acceleration_limit,
                1e-12)
        << ad.size() << " values";
    double velocity = 0.0;
    // In each 0.005 s drag step the velocity falls by 0.005 times the drag acceleration limit
    // until it reaches the velocity limit, and the returned drag is 0.005 times that velocity.
    // With the defaults the velocity falls by 4 per step and reaches -100 after 25 steps; with
    // limits of 40 and 2 it falls by 0.2 and is capped after 10 steps.
    for (int step = 0; step < 30; ++step) {
      velocity = std::max(velocity - 0.005 * c.drag_acceleration_limit, -c.velocity_limit);
      const std::vector<double> drag =
          detector.detectDragging(kZeros, kZeros, kZeros, kZeros, kZeros, 0.0);
      ASSERT_NEAR(drag[0], 0.005 * velocity, 1e-12) << ad.size() << " values, step " << step;
    }
  }
}

TEST(CollisionDetectorExternalTorque, UsesTheGravityModelWithLastPositionsWhenNoneAreGiven) {
  CollisionDetectorTervaneBotV5 detector;
  detector.initCollisionPara(makeModelPara(5));
  const std::vector<double> q = {0.0, 0.3, 0.2, 0.0, 0.0};
  // The force control passes no positions: the last ones given are used.
  for (const std::vector<double>& positions : {q, std::vector<double>{}}) {
    const std::vector<double> external =
        detector.estimateExternalTorque(kZeros, kZeros, positions, positions, positions, 0.0);
    ASSERT_EQ(external.size(), 5u);
    // At q2 = 0.3 and q3 = 0.2, joint 3 carries -4 cos(q2 + q3) and joint 2 adds -7.2 sin(q2) to
    // that. Joint 1 gets zero. The empty second pass must give the same values.
    EXPECT_NEAR(external[1], -7.2 * std::sin(0.3) - 4.0 * std::cos(0.5), 1e-12);
    EXPECT_NEAR(external[2], -4.0 * std::cos(0.5), 1e-12);
    EXPECT_EQ(external[0], 0.0);
  }
}

// Sensitivity commands from executor threads while the control thread detects (run under TSan).
TEST(CollisionDetectorConcurrency, SensitivityCommandsAndDetectionSerialise) {
  CollisionDetectorTervaneBotV5 detector;
  detector.initCollisionPara(makeModelPara(5));
  // This thread alternately arms and disarms and sets levels on joints 1 to 3. Meanwhile the main
  // thread detects with torques of 0, 15 and 30 in turn, so commands, collisions and drag steps
  // interleave.
  std::thread commands([&detector] {
    for (int i = 0; i < 2000; ++i) {
      detector.setCollisionSensitivity({1, static_cast<double>(i % 2)});
      detector.setCollisionSensitivity({4, 0.5, 1.5, 2.5});
    }
  });
  for (int i = 0; i < 2000; ++i) {
    detector.detectCollision(kZeros, std::vector<double>(5, (i % 3) * 15.0), kZeros, kZeros,
                             kZeros, i * 0.005);
    detector.detectDragging(kZeros, kZeros, kZeros, kZeros, kZeros, 0.0);
  }
  commands.join();
  // The factors must remain finite; data races themselves are left to the sanitizer.
  for (double factor : detector.upperFactors()) EXPECT_TRUE(std::isfinite(factor));
}

}  // namespace
