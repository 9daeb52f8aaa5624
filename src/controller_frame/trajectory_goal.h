#pragma once

#include <builtin_interfaces/msg/duration.hpp>
#include <vector>

// Result codes of the "follow_joint_trajectory" action.
namespace trajectory_result {
constexpr int kSucceeded = 102000000;
constexpr int kPointOutOfRange = 102000003;  // also malformed points, point times, a far start
constexpr int kFailed = 102000006;
constexpr int kTooFewPoints = 102000013;
constexpr int kStopped = 102000018;
constexpr int kCollisionStop = 102001001;
}  // namespace trajectory_result

// A point's time from the start in seconds; the nanoseconds count as unsigned.
double trajectoryPointTime(const builtin_interfaces::msg::Duration& time_from_start);

// Index of the last point whose time is not after t, 0 before the first point's time; lies in
// [0, n - 1] for n points.
int trajectoryPointIndex(const std::vector<double>& point_times, double t);
