/*
 * Builds rmw QoS profiles: a QoS starts from a whole rmw profile and a history setting, and each
 * chained setter changes one policy of that profile, which get_rmw_qos_profile hands to the
 * middleware layer. The subclasses only choose a starting profile and depth.
 */
#pragma once

#include <cstddef>

#include "rmw/qos_profiles.h"
#include "rmw/types.h"

namespace rclcpp {

// History kind and depth, applied after the initial profile is copied, so they override that
// profile's own history and depth.
struct QoSInitialization {
  rmw_qos_history_policy_t history_policy;
  size_t depth;
  QoSInitialization(rmw_qos_history_policy_t policy, size_t history_depth)
      : history_policy(policy), depth(history_depth) {}
};

struct KeepLast : QoSInitialization {
  explicit KeepLast(size_t depth) : QoSInitialization(RMW_QOS_POLICY_HISTORY_KEEP_LAST, depth) {}
};

// Depth 0, because keep-all keeps every sample and uses no depth.
struct KeepAll : QoSInitialization {
  KeepAll() : QoSInitialization(RMW_QOS_POLICY_HISTORY_KEEP_ALL, 0) {}
};

// Quality of service of a topic; the defaults are ROS 2's (reliable, volatile, keep last).
class QoS {
 public:
  explicit QoS(const QoSInitialization& initialization,
               const rmw_qos_profile_t& initial_profile = rmw_qos_profile_default)
      : profile_(initial_profile) {
    profile_.history = initialization.history_policy;
    profile_.depth = initialization.depth;
  }
  // Depth alone, so that create_publisher<T>("topic", 10) works.
  QoS(size_t history_depth) : QoS(KeepLast(history_depth)) {}  // NOLINT

  // Setting a depth also forces keep-last, e.g. QoS(KeepAll()).keep_last(10) ends as keep last
  // with depth 10.
  QoS& keep_last(size_t depth) {
    profile_.history = RMW_QOS_POLICY_HISTORY_KEEP_LAST;
    profile_.depth = depth;
    return *this;
  }
  // Also zeroes the depth, so a later depth() returns 0.
  QoS& keep_all() {
    profile_.history = RMW_QOS_POLICY_HISTORY_KEEP_ALL;
    profile_.depth = 0;
    return *this;
  }
  QoS& reliable() { return reliability(RMW_QOS_POLICY_RELIABILITY_RELIABLE); }
  QoS& best_effort() { return reliability(RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT); }
  QoS& reliability(rmw_qos_reliability_policy_t policy) {
    profile_.reliability = policy;
    return *this;
  }
  QoS& durability_volatile() { return durability(RMW_QOS_POLICY_DURABILITY_VOLATILE); }
  QoS& transient_local() { return durability(RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL); }
  QoS& durability(rmw_qos_durability_policy_t policy) {
    profile_.durability = policy;
    return *this;
  }
  // Changes only the kind; the depth stays, e.g.
  // keep_last(7).history(RMW_QOS_POLICY_HISTORY_KEEP_ALL) leaves depth 7.
  QoS& history(rmw_qos_history_policy_t policy) {
    profile_.history = policy;
    return *this;
  }

  size_t depth() const { return profile_.depth; }
  rmw_qos_profile_t& get_rmw_qos_profile() { return profile_; }
  const rmw_qos_profile_t& get_rmw_qos_profile() const { return profile_; }

 private:
  rmw_qos_profile_t profile_;
};

class SystemDefaultsQoS : public QoS {
 public:
  // System-default history with depth 0, over the system-default profile.
  SystemDefaultsQoS()
      : QoS(QoSInitialization(RMW_QOS_POLICY_HISTORY_SYSTEM_DEFAULT, 0), rmw_qos_profile_system_default) {}
};

class SensorDataQoS : public QoS {
 public:
  // Depth 5 replaces whatever depth rmw_qos_profile_sensor_data carries.
  SensorDataQoS() : QoS(KeepLast(5), rmw_qos_profile_sensor_data) {}
};

class ServicesQoS : public QoS {
 public:
  // Keep last 10 replaces the history settings of the services default profile.
  ServicesQoS() : QoS(KeepLast(10), rmw_qos_profile_services_default) {}
};

}  // namespace rclcpp
