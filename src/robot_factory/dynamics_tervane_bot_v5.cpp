/*
 * Turns a robot parameter record into an arm dynamics model and evaluates joint torques from it.
 * initDynamicsPara validates the record, packs the MDH lists into four values per joint and the
 * inertial list into ten per joint, builds the Newton-Euler model, and sets up friction
 * coefficients and filters. Each computeJointTorque call smooths q, qd and qdd with first-order
 * filters, runs the Newton-Euler pass with gravity, and adds friction on at most the first five
 * joints. The ready_ and computed_ flags decide whether computeJointTorque and getJointTorque
 * return values or an empty vector, so initDynamicsPara must succeed first.
 */
#include "dynamics_tervane_bot_v5.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>

#include "logger.h"

namespace {

// Gravity along negative z of the base frame, handed to the Newton-Euler pass on every call.
const Eigen::Vector3d kGravity(0.0, 0.0, -9.8);

bool allFinite(const std::vector<double>& values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// The caller must ensure that from holds at least n values and that to already has length n;
// computeJointTorque checks the input sizes before calling this.
void copyInto(const std::vector<double>& from, int n, Eigen::VectorXd& to) {
  for (int i = 0; i < n; ++i) to[i] = from[static_cast<std::size_t>(i)];
}

}  // namespace

// The friction vectors start sized for five joints; initDynamicsPara resizes them to the joint
// count it accepts.
DynamicsTervaneBotV5::DynamicsTervaneBotV5()
    : friction_coefficients_(Eigen::VectorXd::Zero(3 * kFrictionJoints)),
      friction_sign_(Eigen::VectorXd::Zero(kFrictionJoints)),
      friction_torque_(Eigen::VectorXd::Zero(kFrictionJoints)) {}

// Checks run in order: axis count, MDH list lengths, inertial length, then finiteness. The first
// failure is logged and rejects the record. The friction list length is not checked, because
// initDynamicsPara pads or truncates it.
bool DynamicsTervaneBotV5::validate(const RobotPara& para) const {
  const int n = para.axis_num;
  if (n < 1) {
    LOG_ERROR("Dynamics model refused: axis_num is {}.", n);
    return false;
  }
  const std::size_t size = static_cast<std::size_t>(n);
  const MdhPara& mdh = para.mdh_para;
  if (mdh.zds.size() != size || mdh.xas.size() != size || mdh.alphas.size() != size ||
      mdh.qzeros.size() != size) {
    LOG_ERROR("Dynamics model refused: mdh_para does not hold {} values per list.", n);
    return false;
  }
  const std::vector<double>& inertial = para.dynamics_para.inertial_para;
  if (inertial.size() < 10 * size) {
    LOG_ERROR("Dynamics model refused: inertial_para holds {} values, {} needed (10 per axis).",
              inertial.size(), 10 * size);
    return false;
  }
  if (!allFinite(mdh.zds) || !allFinite(mdh.xas) || !allFinite(mdh.alphas) ||
      !allFinite(mdh.qzeros) || !allFinite(inertial) ||
      !allFinite(para.dynamics_para.friction_para)) {
    LOG_ERROR("Dynamics model refused: a kinematic, inertial or friction value is not finite.");
    return false;
  }
  return true;
}

void DynamicsTervaneBotV5::initDynamicsPara(std::shared_ptr<RobotPara> para) {
  robot_para_ptr_ = para;
  // The flag is cleared before validation, so a refused record also makes a previously working
  // model inert.
  ready_ = false;
  if (!para || !validate(*para)) return;

  const int n = para->axis_num;
  const std::size_t size = static_cast<std::size_t>(n);
  n_dof_ = n;
  rne_joint_count_ = n;

  // Joint j takes slots 4j to 4j+3 as qzero, zd, alpha, xa in that order. A six-axis arm gives 24
  // kinematic values and 60 inertial values.
  kinematic_para_.assign(4 * size, 0.0);
  inertial_para_.assign(10 * size, 0.0);
  const MdhPara& mdh = para->mdh_para;
  for (std::size_t j = 0; j < size; ++j) {
    kinematic_para_[4 * j] = mdh.qzeros[j];
    kinematic_para_[4 * j + 1] = mdh.zds[j];
    kinematic_para_[4 * j + 2] = mdh.alphas[j];
    kinematic_para_[4 * j + 3] = mdh.xas[j];
  }
  std::copy_n(para->dynamics_para.inertial_para.begin(), 10 * size, inertial_para_.begin());

  link_model_ = buildMdhRneModel(n, kinematic_para_, inertial_para_);
  rne_model_ = link_model_;
  // The Newton-Euler workspace is sized to the joint count before any evaluation uses it.
  workspace_.resize(n);

  // Friction: 3 values per joint; missing ones are 0, surplus ones dropped. Only the first five
  // joints carry a friction model.
  const std::vector<double>& friction = para->dynamics_para.friction_para;
  friction_para_.assign(3 * size, 0.0);
  std::copy_n(friction.begin(), std::min(friction.size(), 3 * size), friction_para_.begin());
  // With n = 6, friction_para_ holds 18 values but only the first 15 become coefficients, for
  // joints 0 to 4. With n = 3 and 7 friction values given, slots 7 and 8 stay 0.
  friction_joint_count_ = std::min(n, static_cast<int>(kFrictionJoints));
  friction_coefficients_ = Eigen::VectorXd::Zero(3 * friction_joint_count_);
  for (int k = 0; k < 3 * friction_joint_count_; ++k) friction_coefficients_[k] = friction_para_[k];
  friction_sign_ = Eigen::VectorXd::Zero(friction_joint_count_);
  friction_torque_ = Eigen::VectorXd::Zero(friction_joint_count_);

  for (KalmanFilter& kalman : kalman_filters_) kalman.dimension_ = n;
  // The filters are rebuilt only when the joint count changes. Otherwise their state and
  // first-step flag carry over, so re-initialising with the same n keeps the smoothing going.
  if (position_filter_.dimension() != n) {
    unused_filter_ = FirstOrderFilter(n);
    position_filter_ = FirstOrderFilter(n);
    velocity_filter_ = FirstOrderFilter(n);
    acceleration_filter_ = FirstOrderFilter(n);
  }

  // Cleared state plus computed_ = false makes getJointTorque return empty until the next
  // successful computeJointTorque.
  q_ = qd_ = qdd_ = Eigen::VectorXd::Zero(n);
  filtered_q_ = filtered_qd_ = filtered_qdd_ = Eigen::VectorXd::Zero(n);
  friction_velocity_ = Eigen::VectorXd::Zero(n);
  total_torque_ = rigid_body_torque_ = Eigen::VectorXd::Zero(n);
  computed_ = false;
  ready_ = true;
}

std::vector<double> DynamicsTervaneBotV5::passThroughVector(const std::vector<double>& v,
                                                            double t) {
  // Only records the time; the vector is returned unchanged.
  time_ = t;
  return v;
}

std::vector<double> DynamicsTervaneBotV5::computeJointTorque(const std::vector<double>& q,
                                                             const std::vector<double>& qd,
                                                             const std::vector<double>& qdd,
                                                             double t) {
  // An inert model returns empty before any size check, so it never throws.
  if (!ready_) return {};
  const std::size_t size = static_cast<std::size_t>(n_dof_);
  // q must match n_dof_ exactly, while qd and qdd may be longer; copyInto ignores their extra
  // entries.
  if (q.size() != size || qd.size() < size || qdd.size() < size) {
    throw std::invalid_argument("length must equal to n_dof_");
  }
  time_ = t;
  copyInto(q, n_dof_, q_);
  copyInto(qd, n_dof_, qd_);
  copyInto(qdd, n_dof_, qdd_);

  // The acceleration gain is reset to 0.01 on every call, so that output moves 1% of the way per
  // step, against 20% for position and velocity. From 0 with input 10, it becomes 0.1.
  acceleration_filter_.setDiagonalGain(0.01);
  position_filter_.filterInto(q_, filtered_q_);
  velocity_filter_.filterInto(qd_, filtered_qd_);
  acceleration_filter_.filterInto(qdd_, filtered_qdd_);

  // Rigid-body torque is computed from the filtered signals, not the raw inputs.
  computeRneTorque(rne_model_, kGravity, filtered_q_, filtered_qd_, filtered_qdd_, false,
                   workspace_, rigid_body_torque_);
  // On a size mismatch the call returns empty and leaves computed_ and the previous results as
  // they were.
  if (rigid_body_torque_.size() != n_dof_) return {};
  friction_velocity_ = filtered_qd_;
  computeFrictionTorque();

  total_torque_ = rigid_body_torque_;
  // Friction is added only to the first friction_joint_count_ joints; any later joints carry
  // rigid-body torque alone.
  total_torque_.head(friction_joint_count_) += friction_torque_;
  computed_ = true;
  return std::vector<double>(total_torque_.data(), total_torque_.data() + n_dof_);
}

// Per joint, torque = coulomb * sign + viscous * v + offset, with the sign held inside a dead band
// so it does not chatter near zero velocity.
void DynamicsTervaneBotV5::computeFrictionTorque() {
  const int joints = friction_joint_count_;
  if (friction_velocity_.size() < joints) {
    std::cout << "q_dot size not is 3!" << std::endl;
    friction_torque_.setZero();
    return;
  }
  for (int j = 0; j < joints; ++j) {
    const double v = friction_velocity_[j];
    // Example: v = 0.02 sets the sign to +1, and a later v = 0.005 keeps +1. The sign starts at 0,
    // so the Coulomb term is absent until a joint first leaves the band.
    if (v > kSignBand) {
      friction_sign_[j] = 1.0;
    } else if (v < -kSignBand) {
      friction_sign_[j] = -1.0;
    }
    const double coulomb = friction_coefficients_[3 * j];
    const double viscous = friction_coefficients_[3 * j + 1];
    const double offset = friction_coefficients_[3 * j + 2];
    friction_torque_[j] = coulomb * friction_sign_[j] + viscous * v + offset;
  }
}

// Returns only the rigid-body part of the last successful computeJointTorque, without friction.
std::vector<double> DynamicsTervaneBotV5::getJointTorque() {
  if (!computed_) return {};
  return std::vector<double>(rigid_body_torque_.data(),
                             rigid_body_torque_.data() + rigid_body_torque_.size());
}
