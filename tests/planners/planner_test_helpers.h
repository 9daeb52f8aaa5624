#pragma once

#include <gtest/gtest.h>

#include <string>

// Hands para to the planner and plans, keeping what plan() prints off the test log; the printed
// text goes to out when asked for. Returns what plan() returned.
template <typename Planner, typename Para>
int planQuietly(Planner* planner, const Para& para, std::string* out = nullptr) {
  planner->setPara(&para);
  testing::internal::CaptureStdout();
  const int result = planner->plan();
  const std::string printed = testing::internal::GetCapturedStdout();
  if (out != nullptr) *out = printed;
  return result;
}

// The planned position at time t; the arrive flag goes to arrived when asked for.
template <typename Planner>
double position(const Planner& planner, double t, int* arrived = nullptr) {
  int flag = -1;
  const double pos = planner.getPosition(&flag, t);
  if (arrived != nullptr) *arrived = flag;
  return pos;
}
