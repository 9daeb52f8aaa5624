#include "plan_speed_check.h"

#include <cmath>
#include <cstddef>

#include "all_axises_joint_plan_cmd.h"
#include "joint_write_stage.h"

namespace {

// A plan no command may outlast: the loop times a trajectory out after 200 s.
constexpr double kLongestPlan = 200.0;

}  // namespace

bool findPlanSpeedExcess(AllAxisesJointPlanCmd& plan, const std::vector<double>& max_joint_vel,
                         double period, PlanSpeedExcess* excess) {
  const std::size_t axes = max_joint_vel.size();
  std::vector<double> previous(axes, 0.0);
  std::vector<double> current(axes, 0.0);
  if (plan.calAllJointsPostion(previous, 0.0) < 0 || previous.size() < axes) return false;

  double t = 0.0;
  for (int arrived = 0; arrived != 1 && t <= kLongestPlan;) {
    t += period;  // summed as the loop sums it, so both meet the same sample times
    arrived = plan.calAllJointsPostion(current, t);
    if (arrived < 0 || current.size() < axes) return false;
    for (std::size_t i = 0; i < axes; ++i) {
      const double speed = (current[i] - previous[i]) / period;
      if (std::fabs(speed) > max_joint_vel[i] * (1.0 + kVelocityLimitTolerance)) {
        *excess = PlanSpeedExcess{static_cast<int>(i), speed, t};
        return true;
      }
    }
    previous.swap(current);
  }
  return false;
}
