#pragma once

#include <atomic>

#include <rclcpp/rclcpp.hpp>

// Never has work; counts how often an executor asks, which is once per look for work while its
// group is free. An executor thread that loops instead of sleeping shows here.
class ScanCounter : public rclcpp::Executable {
 public:
  bool is_ready() override {
    ++scans_;
    return false;
  }
  void execute() override {}
  int scans() const { return scans_.load(); }

 private:
  std::atomic<int> scans_{0};
};
