/*
 * Runs a first-order recursive filter per channel. step updates output_, last_output_ and
 * last_input_ in place. filter and filterInto both call it, then hand output_ back either as a
 * returned copy or written into the caller's vector. The first call seeds each channel it covers
 * with its input, so the output starts at the signal instead of climbing from zero.
 */
#include "low_pass_filter.h"

#include <algorithm>
#include <cstddef>

// A negative count becomes 0, which leaves every vector empty, so step updates nothing.
LowPassFilter::LowPassFilter(int channel_num)
    : channel_num_(std::max(channel_num, 0)),
      output_(static_cast<std::size_t>(channel_num_), 0.0),
      last_output_(static_cast<std::size_t>(channel_num_), 0.0),
      last_input_(static_cast<std::size_t>(channel_num_), 0.0) {}

void LowPassFilter::step(const std::vector<double>& x) {
  // A short input only updates the channels it has; the rest keep their state.
  const std::size_t n = std::min(static_cast<std::size_t>(channel_num_), x.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (first_sample_) {
      output_[i] = last_output_[i] = last_input_[i] = x[i];
    } else {
      // kOutputGain + 2 * kInputGain comes to about 1, so a steady input stays put: with last
      // output, last input and x all 2, y is about 2.
      const double y = kOutputGain * last_output_[i] + kInputGain * x[i] + kInputGain * last_input_[i];
      output_[i] = last_output_[i] = y;
      last_input_[i] = x[i];
    }
  }
  first_sample_ = false;
}

std::vector<double> LowPassFilter::filter(const std::vector<double>& x) {
  step(x);
  return output_;
}

void LowPassFilter::filterInto(const std::vector<double>& x, std::vector<double>& out) {
  step(x);
  out.resize(output_.size());
  std::copy(output_.begin(), output_.end(), out.begin());
}
