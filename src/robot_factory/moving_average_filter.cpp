/*
 * Starts with no samples and a zero sum; a negative dimension gives an empty sum.
 */
#include "moving_average_filter.h"

#include <algorithm>

MovingAverageFilter::MovingAverageFilter(int dimension, int window_length)
    : dimension_(dimension),
      window_length_(window_length),
      sum_(Eigen::VectorXd::Zero(std::max(dimension, 0))) {}
