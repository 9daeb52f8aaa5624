/*
 * Unit tests for three signal filters. The first-order filter is checked for taking its first
 * input as its state, for moving a gain fraction towards each later input, and for passing vectors
 * of another length through without touching its state. The Kalman and moving-average filters are
 * only checked for the values their fields hold after construction.
 */
#include <gtest/gtest.h>

#include "first_order_filter.h"
#include "kalman_filter.h"
#include "moving_average_filter.h"

namespace {

// Five elements, the length that a default-constructed FirstOrderFilter filters in the tests
// below.
Eigen::VectorXd constant(double value) { return Eigen::VectorXd::Constant(5, value); }

TEST(FirstOrderFilter, FirstStepReturnsItsInputWhateverTheGain) {
  for (double gain : {0.2, 0.01, 1.0}) {
    FirstOrderFilter filter;
    filter.setDiagonalGain(gain);
    Eigen::VectorXd x(5);
    x << 1, 2, 3, 4, 5;
    EXPECT_EQ(filter.filter(x), x) << "gain " << gain;
    // The state now equals x, so a second identical input moves it by gain times zero.
    EXPECT_EQ(filter.filter(x), x) << "a constant input stays unchanged";
  }
}

// Each step adds gain times (input minus state). With gain 0.2, a zero state and input 1 the
// outputs are 0.2, then 0.2 + 0.2 × 0.8 = 0.36, then 0.488 and 0.5904.
TEST(FirstOrderFilter, StepsMoveTheGainsFractionTowardsTheInput) {
  struct Case {
    double gain;
    std::vector<double> expected;
  };
  for (const Case& c : {Case{0.2, {0.2, 0.36, 0.488, 0.5904}}, Case{0.01, {0.01, 0.0199, 0.029701}}}) {
    FirstOrderFilter filter;
    filter.setDiagonalGain(c.gain);
    // Seeds the state with zeros, because the first call only takes its input as the state.
    filter.filter(constant(0.0));
    for (double expected : c.expected) {
      const Eigen::VectorXd out = filter.filter(constant(1.0));
      for (int i = 0; i < 5; ++i) EXPECT_NEAR(out[i], expected, 1e-12) << "gain " << c.gain;
    }
  }
}

TEST(FirstOrderFilter, InputOfAnotherLengthPassesUnchangedAndKeepsTheState) {
  FirstOrderFilter filter;
  filter.filter(constant(0.0));
  const Eigen::VectorXd six = Eigen::VectorXd::Constant(6, 3.0);
  EXPECT_EQ(filter.filter(six), six);
  EXPECT_EQ(filter.state_, constant(0.0));
  FirstOrderFilter six_axis(6);
  EXPECT_EQ(six_axis.filter(six), six);
}

TEST(SignalFilterRecords, StartWithTheirDocumentedValues) {
  KalmanFilter kalman(2);
  EXPECT_EQ(kalman.dimension_, 2);
  EXPECT_TRUE(kalman.process_noise_.isApprox(0.01 * Eigen::MatrixXd::Identity(2, 2)));
  EXPECT_TRUE(kalman.measurement_noise_.isApprox(10.0 * Eigen::MatrixXd::Identity(2, 2)));
  EXPECT_TRUE(kalman.state_.isZero());
  EXPECT_TRUE(kalman.first_);
  MovingAverageFilter average(5, 10);
  EXPECT_EQ(average.window_length_, 10);
  EXPECT_TRUE(average.samples_.empty());
  EXPECT_EQ(average.sum_.size(), 5);
}

}  // namespace
