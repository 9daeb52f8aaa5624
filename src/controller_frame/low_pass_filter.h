#pragma once

#include <vector>

// First-order low-pass (3 Hz cut-off at the 5 ms period, bilinear transform) over a fixed number
// of channels. Keeps its state in place; filterInto allocates nothing once the output is sized.
class LowPassFilter {
 public:
  explicit LowPassFilter(int channel_num);

  // Steps the filter with x and returns the new output.
  std::vector<double> filter(const std::vector<double>& x);
  // Same step, writing the output into out (resized to the channel count if needed).
  void filterInto(const std::vector<double>& x, std::vector<double>& out);

 private:
  static constexpr double kOutputGain = 0.909993668824279;
  static constexpr double kInputGain = 0.04500316558786;

  void step(const std::vector<double>& x);

  int channel_num_;
  bool first_sample_ = true;
  std::vector<double> output_;
  std::vector<double> last_output_;
  std::vector<double> last_input_;
};
