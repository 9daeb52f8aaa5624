/*
 * Converts a point's time from start into seconds, and maps an elapsed time to the last trajectory
 * point reached.
 */
#include "trajectory_goal.h"

double trajectoryPointTime(const builtin_interfaces::msg::Duration& time_from_start) {
  return static_cast<double>(time_from_start.sec) +
         static_cast<double>(time_from_start.nanosec) * 1e-9;
}

int trajectoryPointIndex(const std::vector<double>& point_times, double t) {
  int reached = 0;
  for (double time : point_times) {
    if (time > t) break;
    ++reached;
  }
  return reached > 0 ? reached - 1 : 0;
}
