/*
 * Detects collisions and drives compliant motion from joint torques; each public method takes the
 * one mutex, and the private helpers assume it is already held. initCollisionPara must run first:
 * it sizes every state vector, checks and loads the parameter record, and only then sets ready_,
 * so until a valid record arrives every other call returns its neutral answer. Each control cycle,
 * detectCollision filters the signals, maps the torque residual through the transpose of
 * motor2joint_matrix, records the per-joint band excess and sets detected_. detectDragging and
 * calAdmittanceOutput then integrate that stored excess, while setCollisionSensitivity and
 * checkThreshold reshape the bands and arm or disarm the admittance output.
 */
#include "collision_detector_tervane_bot_v5.h"

#include <algorithm>
#include <cmath>

#include "logger.h"

namespace {

// Below this absolute band excess, a joint's drag motion uses the rest damping and mass instead of
// the drag ones.
constexpr double kExcessDeadband = 0.001;
// A joint is reported as dragged only when its integrated drag velocity exceeds this magnitude.
constexpr double kDraggedVelocity = 0.001;
constexpr int kOutputJoints = 5;  // the contact admittance drives joints 1 to 5

// Checks only the first min(count, size) entries, so a count beyond the vector's length never
// reads past its end.
bool allFinite(const std::vector<double>& values, std::size_t count) {
  const std::size_t n = std::min(count, values.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(values[i])) return false;
  }
  return true;
}

bool allFinite(const std::vector<double>& values) { return allFinite(values, values.size()); }

// Copies the first to.size() entries; callers must first check that from holds at least that many,
// as storeSignals does.
void copyHead(const std::vector<double>& from, Eigen::VectorXd& to) {
  for (Eigen::Index i = 0; i < to.size(); ++i) to[i] = from[static_cast<std::size_t>(i)];
}

// Reads the index-th run of n consecutive values: with n = 6, block(values, 1, 6) returns
// values[6] to values[11]. Callers guarantee that the vector holds at least (index + 1) * n
// values.
Eigen::VectorXd block(const std::vector<double>& values, int index, int n) {
  Eigen::VectorXd out(n);
  for (int j = 0; j < n; ++j) out[j] = values[static_cast<std::size_t>(index * n + j)];
  return out;
}

// Exact-zero test that guards the divisions by masses and coefficients; tiny nonzero values pass.
bool anyZero(const Eigen::VectorXd& v) { return (v.array() == 0.0).any(); }

}  // namespace

CollisionDetectorTervaneBotV5::CollisionDetectorTervaneBotV5() {
  // The acceleration filter gets its gain here, and again after initCollisionPara may replace it
  // with a resized filter.
  acceleration_filter_.setDiagonalGain(0.01);
}

// Refuses a record that is too small for the indices read later: with n = 6, signal_bound_para
// needs max(15, 12) = 15 values and admittance_para needs 42; with n = 8 they need 16 and 56. The
// matrix must be square, finite and invertible because its inverse is taken on load.
bool CollisionDetectorTervaneBotV5::validateParameters(const RobotPara& para) {
  const int n = para.axis_num;
  if (n < kMinJoints) {
    LOG_ERROR("Collision detector refused: it needs at least {} joints, axis_num is {}.",
              kMinJoints, n);
    return false;
  }
  const Eigen::MatrixXd& m = para.motor2joint_matrix;
  if (m.rows() != n || m.cols() != n || !m.allFinite() || !m.fullPivLu().isInvertible()) {
    LOG_ERROR("Collision detector refused: motor2joint_matrix is not an invertible {}x{} matrix.",
              n, n);
    return false;
  }
  const std::vector<double>& sb = para.dynamics_application_para.signal_bound_para;
  const std::size_t sb_needed = std::max(kSignalBoundValues, static_cast<std::size_t>(2 * n));
  if (sb.size() < sb_needed) {
    LOG_ERROR("Collision detector refused: signal_bound_para holds {} values, {} needed.",
              sb.size(), sb_needed);
    return false;
  }
  const std::vector<double>& ad = para.dynamics_application_para.admittance_para;
  if (ad.size() < static_cast<std::size_t>(7 * n)) {
    LOG_ERROR("Collision detector refused: admittance_para holds {} values, {} needed.",
              ad.size(), 7 * n);
    return false;
  }
  if (!allFinite(sb) || !allFinite(ad)) {
    LOG_ERROR("Collision detector refused: a signal_bound_para or admittance_para value is not "
              "finite.");
    return false;
  }
  return true;
}

void CollisionDetectorTervaneBotV5::initCollisionPara(std::shared_ptr<RobotPara> para) {
  std::lock_guard<std::mutex> lock(mutex_);
  robot_para_ptr_ = para;
  // Every flag is cleared before any check, so a rejected or null record leaves the detector inert
  // rather than running on the previous record.
  ready_ = drag_ready_ = admittance_ready_ = detected_ = false;
  if (!para) {
    LOG_ERROR("Collision detector refused: no parameter record.");
    return;
  }
  // A negative axis_num becomes zero so the vectors can still be sized; validation then refuses
  // it.
  const int n = std::max(para->axis_num, 0);
  axis_num_ = n;
  // Every state vector starts sized and zero, so a read-out before any detection is defined.
  for (Eigen::VectorXd* v :
       {&dynamic_torque_, &joint_torque_, &q_, &qd_, &qdd_, &filtered_torque_, &filtered_q_,
        &filtered_qd_, &filtered_qdd_, &torque_residual_, &mapped_dynamic_torque_,
        &mapped_torque_, &mapped_residual_, &motor_positions_, &drag_positions_,
        &followed_positions_, &monitored_torque_, &collision_joints_, &band_excess_,
        &lower_bounds_, &upper_bounds_, &lower_factors_, &upper_factors_, &drag_velocity_,
        &drag_damping_, &drag_mass_, &rest_damping_, &rest_mass_, &admittance_coefficients_,
        &admittance_velocity_, &admittance_acceleration_}) {
    *v = Eigen::VectorXd::Zero(n);
  }
  admittance_output_ = Eigen::VectorXd::Zero(n);
  collision_flag_ = 0;
  admittance_armed_ = 0;
  threshold_flag_ = 0;
  if (!validateParameters(*para)) return;

  m2j_matrix_ = para->motor2joint_matrix;
  m2j_inverse_ = m2j_matrix_.inverse();
  m2j_transpose_ = m2j_matrix_.transpose();

  const std::vector<double>& sb = para->dynamics_application_para.signal_bound_para;
  lower_bounds_ = block(sb, 0, n);
  upper_bounds_ = block(sb, 1, n);
  // sb[10] serves both as the default bound factor and as the scale of the band used for the
  // excess; level 2 maps to factor 1.
  default_level_value_ = sb[10];
  level0_value_ = sb.size() > 11 ? sb[11] : 10.0;
  level2_value_ = 1.0;
  band_scale_ = sb[10];
  lower_factors_.setConstant(default_level_value_);
  upper_factors_.setConstant(default_level_value_);
  // The three limits used by checkThreshold come from sb[12] to sb[14].
  thresholds_ = Eigen::Vector3d(sb[12], sb[13], sb[14]);

  loadAdmittance(para->dynamics_application_para.admittance_para);

  for (FirstOrderFilter* f : {&torque_filter_, &position_filter_, &velocity_filter_,
                              &acceleration_filter_, &unused_filter_}) {
    // A filter is replaced only when its size changes, so a repeated init with the same axis count
    // keeps the filter history.
    if (f->dimension() != n) *f = FirstOrderFilter(n);
  }
  acceleration_filter_.setDiagonalGain(0.01);
  ready_ = true;
}

void CollisionDetectorTervaneBotV5::loadAdmittance(const std::vector<double>& ad) {
  const int n = axis_num_;
  drag_damping_ = block(ad, 0, n);
  drag_mass_ = block(ad, 1, n);
  rest_damping_ = block(ad, 2, n);
  rest_mass_ = block(ad, 3, n);
  admittance_coefficients_ = block(ad, 5, n);
  const std::size_t limits = static_cast<std::size_t>(7 * n);
  // The three limits are optional and are read only when at least 7n + 3 values are present, e.g.
  // 45 for six joints; otherwise the listed defaults apply.
  if (ad.size() > limits + 2) {
    drag_velocity_limit_ = ad[limits];
    drag_acceleration_limit_ = ad[limits + 1];
    admittance_acceleration_limit_ = ad[limits + 2];
  } else {
    drag_velocity_limit_ = 100.0;
    drag_acceleration_limit_ = 800.0;
    admittance_acceleration_limit_ = 600.0;
  }
  // Masses and the admittance coefficient are divisors.
  drag_ready_ = !anyZero(drag_mass_) && !anyZero(rest_mass_);
  if (!drag_ready_) {
    LOG_ERROR("Collision detector: a drag or rest mass in admittance_para is zero; drag "
              "following stays off.");
  }
  admittance_ready_ = !anyZero(admittance_coefficients_.head(kOutputJoints));
  if (!admittance_ready_) {
    LOG_ERROR("Collision detector: an admittance coefficient in admittance_para is zero; the "
              "contact admittance stays off.");
  }
}

double CollisionDetectorTervaneBotV5::levelToFactor(double level) const {
  const double l0 = level0_value_, l1 = default_level_value_, l2 = level2_value_;
  if (level <= 0.0) return l0;
  if (level <= 1.0) return l0 - level * (l0 - l1);
  if (level <= 2.0) return l1 - (level - 1.0) * (l1 - l2);
  return l2;
}

// Public wrapper that takes the lock; internal callers use levelToFactor directly because
// std::mutex is not recursive.
double CollisionDetectorTervaneBotV5::sensitivityLevelToFactor(double level) {
  std::lock_guard<std::mutex> lock(mutex_);
  return levelToFactor(level);
}

void CollisionDetectorTervaneBotV5::setCollisionSensitivity(const std::vector<double>& cmd) {
  std::lock_guard<std::mutex> lock(mutex_);
  applySensitivity(cmd);
}

// The caller holds the lock; detectCollision calls this under its own lock, so this must not lock
// again.
void CollisionDetectorTervaneBotV5::applySensitivity(const std::vector<double>& cmd) {
  if (!ready_ || cmd.empty() || !allFinite(cmd)) return;
  // Truncation toward zero; values far outside the modes select none.
  if (cmd[0] <= -1.0 || cmd[0] >= 5.0) return;
  // For example, -0.5 becomes mode 0 and 4.9 becomes mode 4.
  const int mode = static_cast<int>(cmd[0]);
  const std::size_t size = cmd.size();
  switch (mode) {
    case 0:
      lower_factors_.setConstant(default_level_value_);
      upper_factors_.setConstant(default_level_value_);
      break;
    case 1:
      if (size < 2) return;
      // A second value below 0.5 arms the admittance and widens the bands: the upper factors of
      // joints 2 and 3 become the level-0 factor, and joint 1 gets the default plus one on both
      // sides. Any other value disarms and restores the default on those same entries.
      if (cmd[1] < 0.5) {
        admittance_armed_ = 1;
        upper_factors_[1] = level0_value_;
        upper_factors_[2] = level0_value_;
        upper_factors_[0] = default_level_value_ + 1.0;
        lower_factors_[0] = default_level_value_ + 1.0;
      } else {
        admittance_armed_ = 0;
        upper_factors_.head(3).setConstant(default_level_value_);
        lower_factors_[0] = default_level_value_;
      }
      break;
    case 2:
      // Mode 2 needs three thresholds after the mode; a shorter command changes nothing.
      if (size < 4) return;
      thresholds_ = Eigen::Vector3d(cmd[1], cmd[2], cmd[3]);
      break;
    case 3:
      thresholds_.setConstant(0.2);
      break;
    case 4:
      // Mode 4 takes one level per joint after the mode; a command with fewer levels than joints
      // leaves the remaining joints unchanged, and extra levels are ignored.
      for (std::size_t j = 0; j < static_cast<std::size_t>(axis_num_) && j + 1 < size; ++j) {
        const double factor = levelToFactor(cmd[j + 1]);
        lower_factors_[static_cast<Eigen::Index>(j)] = factor;
        upper_factors_[static_cast<Eigen::Index>(j)] = factor;
      }
      break;
    default:
      break;
  }
}

// Only the first axis_num_ entries of each input are stored, so longer inputs are accepted. A
// rejected sample leaves all stored state, time_ included, untouched.
bool CollisionDetectorTervaneBotV5::storeSignals(const std::vector<double>& dynamic_torque,
                                                 const std::vector<double>& joint_torque,
                                                 const std::vector<double>& q,
                                                 const std::vector<double>& qd,
                                                 const std::vector<double>& qdd, double t) {
  const std::size_t n = static_cast<std::size_t>(axis_num_);
  if (dynamic_torque.size() < n || joint_torque.size() < n || q.size() < n || qd.size() < n ||
      qdd.size() < n) {
    return false;
  }
  // A non-finite sample would poison the filter states for good.
  if (!allFinite(dynamic_torque, n) || !allFinite(joint_torque, n) || !allFinite(q, n) ||
      !allFinite(qd, n) || !allFinite(qdd, n) || !std::isfinite(t)) {
    return false;
  }
  time_ = t;
  copyHead(dynamic_torque, dynamic_torque_);
  copyHead(joint_torque, joint_torque_);
  copyHead(q, q_);
  copyHead(qd, qd_);
  copyHead(qdd, qdd_);
  return true;
}

int CollisionDetectorTervaneBotV5::detectCollision(const std::vector<double>& dynamic_torque,
                                                   const std::vector<double>& joint_torque,
                                                   const std::vector<double>& q,
                                                   const std::vector<double>& qd,
                                                   const std::vector<double>& qdd, double t) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ready_ || !storeSignals(dynamic_torque, joint_torque, q, qd, qdd, t)) return 0;

  acceleration_filter_.setDiagonalGain(0.01);
  position_filter_.filterInto(q_, filtered_q_);
  velocity_filter_.filterInto(qd_, filtered_qd_);
  acceleration_filter_.filterInto(qdd_, filtered_qdd_);
  torque_filter_.filterInto(joint_torque_, filtered_torque_);

  // The residual is mapped with the transpose of motor2joint_matrix; the band excess and the
  // collision test both use the mapped values.
  torque_residual_ = filtered_torque_ - dynamic_torque_;
  mapped_torque_.noalias() = m2j_transpose_ * filtered_torque_;
  mapped_dynamic_torque_.noalias() = m2j_transpose_ * dynamic_torque_;
  mapped_residual_ = mapped_torque_ - mapped_dynamic_torque_;

  for (int j = 0; j < axis_num_; ++j) {
    const double lo = lower_bounds_[j] * band_scale_;
    const double hi = upper_bounds_[j] * band_scale_;
    const double r = mapped_residual_[j];
    // The excess is the signed distance back inside the band: with a scaled band of -2 to 2, a
    // residual of 3 gives -1 and a residual of -3 gives 1; inside the band it is 0.
    band_excess_[j] = r < lo ? lo - r : (r > hi ? hi - r : 0.0);
  }

  // Joints 4 and 5 are watched on the measured torque alone.
  monitored_torque_ = mapped_residual_;
  monitored_torque_[3] = mapped_torque_[3];
  monitored_torque_[4] = mapped_torque_[4];

  collision_flag_ = 0;
  collision_joints_.setZero();
  // Collision bounds are the raw bounds times the sensitivity factors: a lower bound of -1 with
  // factor 3 flags any monitored value below -3.
  for (int j = 0; j < axis_num_; ++j) {
    const double value = monitored_torque_[j];
    if (lower_bounds_[j] * lower_factors_[j] > value ||
        value > upper_bounds_[j] * upper_factors_[j]) {
      collision_joints_[j] = 1.0;
      collision_flag_ = 1;
    }
  }
  detected_ = true;
  // A collision sends mode 1 with a second value of 1, which disarms the admittance and restores
  // the default factors on joints 1 to 3.
  if (collision_flag_ == 1) {
    static const std::vector<double> kDisarm = {1, 1, 1, 1, 1, 1};
    applySensitivity(kDisarm);
  }
  return collision_flag_;
}

std::vector<double> CollisionDetectorTervaneBotV5::getCollisionData() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The header holds the time, the flag, two fixed values and the joint count, followed by ten
  // blocks of n values in the order appended, so six joints give 5 + 60 = 65 entries.
  std::vector<double> data = {time_, static_cast<double>(collision_flag_), 9.0,
                              static_cast<double>(collision_joints_.size()), 10000.0};
  auto append = [&data](const Eigen::VectorXd& v) {
    data.insert(data.end(), v.data(), v.data() + v.size());
  };
  append(collision_joints_);
  append(monitored_torque_);
  append(lower_bounds_.cwiseProduct(lower_factors_));
  append(upper_bounds_.cwiseProduct(upper_factors_));
  append(admittance_velocity_);
  append(filtered_q_);
  append(filtered_qd_);
  append(filtered_qdd_);
  append(filtered_torque_);
  append(dynamic_torque_);
  return data;
}

std::vector<double> CollisionDetectorTervaneBotV5::estimateExternalTorque(
    const std::vector<double>& dynamic_torque, const std::vector<double>& joint_torque,
    const std::vector<double>& q, const std::vector<double>& qd,
    const std::vector<double>& qdd, double t) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t n = static_cast<std::size_t>(axis_num_);
  std::vector<double> external(n, 0.0);
  if (!ready_ || dynamic_torque.size() < n || joint_torque.size() < n ||
      !allFinite(dynamic_torque, n) || !allFinite(joint_torque, n) || !std::isfinite(t)) {
    return external;
  }
  // Positions: those given when complete, else the last ones a detection stored (the force
  // control passes none).
  const std::size_t given = std::min({q.size(), qd.size(), qdd.size(), n});
  // Only the first given entries are overwritten, and only when all of them are finite; the other
  // entries keep their last stored values.
  if (allFinite(q, given) && allFinite(qd, given) && allFinite(qdd, given)) {
    for (std::size_t i = 0; i < given; ++i) {
      const Eigen::Index k = static_cast<Eigen::Index>(i);
      q_[k] = q[i];
      qd_[k] = qd[i];
      qdd_[k] = qdd[i];
    }
  }
  time_ = t;
  copyHead(dynamic_torque, dynamic_torque_);
  copyHead(joint_torque, joint_torque_);
  // Two-link gravity model of joints 2 and 3.
  const double s = std::sin(q_[1]);
  const double c = std::cos(q_[1] + q_[2]);
  dynamic_torque_[1] = -7.2 * s - 4.0 * c;
  dynamic_torque_[2] = -4.0 * c;

  position_filter_.filterInto(joint_torque_, filtered_torque_);
  torque_residual_ = filtered_torque_ - dynamic_torque_;
  // The estimate is the negated residual, so a measured torque above the model gives a negative
  // value. This method sets no detection state, so drag and admittance still wait for
  // detectCollision.
  for (std::size_t i = 0; i < n; ++i) external[i] = -torque_residual_[static_cast<Eigen::Index>(i)];
  return external;
}

std::vector<double> CollisionDetectorTervaneBotV5::detectDragging(
    const std::vector<double>& /*dynamic_torque*/, const std::vector<double>& /*joint_torque*/,
    const std::vector<double>& /*q*/, const std::vector<double>& /*qd*/,
    const std::vector<double>& /*qdd*/, double /*t*/) {
  // The arguments are ignored: the step works on the q_ and band_excess_ left by earlier calls.
  std::lock_guard<std::mutex> lock(mutex_);
  const int n = axis_num_;
  std::vector<double> result(static_cast<std::size_t>(n), kNotDragged);
  // Without a detection there is no band excess to follow: nothing is dragged.
  if (!ready_ || !drag_ready_ || !detected_) return result;

  // Positions are integrated in motor space through the inverse of motor2joint_matrix and mapped
  // back with the matrix itself.
  motor_positions_.noalias() = m2j_inverse_ * q_;
  drag_positions_ = motor_positions_;
  for (int j = 0; j < n; ++j) {
    const double e = band_excess_[j];
    double v = drag_velocity_[j];
    // Example: an excess of 0.5, drag damping of 10, drag mass of 2 and velocity of 0 give an
    // acceleration of 0.25 and a new velocity of 0.00125, which is enough to count as dragged.
    double a = std::abs(e) > kExcessDeadband ? (e - drag_damping_[j] * v) / drag_mass_[j]
                                             : (e - rest_damping_[j] * v) / rest_mass_[j];
    // The limit applies only to acceleration along the current velocity, so acceleration against
    // the motion is not clamped; at zero velocity both limits apply.
    if (v >= 0.0) a = std::min(a, drag_acceleration_limit_);
    if (v <= 0.0) a = std::max(a, -drag_acceleration_limit_);
    v = std::clamp(v + kControlPeriod * a, -drag_velocity_limit_, drag_velocity_limit_);
    drag_velocity_[j] = v;
    drag_positions_[j] += kControlPeriod * v;
  }
  followed_positions_.noalias() = m2j_matrix_ * drag_positions_;
  for (int j = 0; j < n; ++j) {
    const bool dragged = std::abs(drag_velocity_[j]) > kDraggedVelocity && j != 3 && j != 4;
    if (dragged) result[static_cast<std::size_t>(j)] = followed_positions_[j];
  }
  return result;
}

std::vector<double> CollisionDetectorTervaneBotV5::calAdmittanceOutput(bool reset) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<double> result(kOutputJoints, 0.0);
  // A reset zeroes the integrator before the readiness check, so it takes effect even while the
  // output is off.
  if (reset) {
    admittance_velocity_.setZero();
    admittance_acceleration_.setZero();
  }
  if (!ready_ || !admittance_ready_ || !detected_) return result;
  for (int j = 0; j < kOutputJoints; ++j) {
    const double e = band_excess_[j];
    const double c = admittance_coefficients_[j];
    const double v = admittance_velocity_[j];
    // Example: a coefficient of 2, an excess of 1 and a velocity of 0 give an acceleration of 0.5
    // and a velocity of 0.005 after one step.
    const double a = std::clamp((e - c * v) / c, -admittance_acceleration_limit_,
                                admittance_acceleration_limit_);
    admittance_acceleration_[j] = a;
    admittance_velocity_[j] = v + kAdmittanceStep * a;
  }
  // The velocities integrate even while disarmed and are output, mapped by motor2joint_matrix,
  // only while armed. Arming therefore outputs whatever velocity has accumulated, unless a reset
  // call clears it.
  if (admittance_armed_ == 1) {
    admittance_output_.noalias() = m2j_matrix_ * admittance_velocity_;
    for (int j = 0; j < kOutputJoints; ++j) result[static_cast<std::size_t>(j)] = admittance_output_[j];
  }
  return result;
}

int CollisionDetectorTervaneBotV5::checkThreshold(const std::vector<double>& a,
                                                  const std::vector<double>& b) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty first input clears the threshold flag and, while armed, the collision flag too.
  if (a.empty()) {
    threshold_flag_ = 0;
    if (admittance_armed_ == 1) {
      collision_flag_ = 0;
      return 0;
    }
    return collision_flag_;
  }
  // At most three pairs are compared: with a threshold of 0.2, a = 0.5 and b = 0.2 differ by 0.3
  // and set the flag.
  const std::size_t count = std::min({a.size(), b.size(), std::size_t{3}});
  threshold_flag_ = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Eigen::Index k = static_cast<Eigen::Index>(i);
    threshold_input_a_[k] = a[i];
    threshold_input_b_[k] = b[i];
    const double d = std::abs(a[i] - b[i]);
    threshold_difference_[k] = d;
    if (d > thresholds_[k]) threshold_flag_ = 1;
  }
  // Only while armed does the threshold result replace the collision flag, and a trip disarms the
  // admittance.
  if (admittance_armed_ == 0) return collision_flag_;
  collision_flag_ = threshold_flag_;
  if (collision_flag_ == 1) admittance_armed_ = 0;
  return collision_flag_;
}

std::vector<double> CollisionDetectorTervaneBotV5::lowerFactors() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<double>(lower_factors_.data(), lower_factors_.data() + lower_factors_.size());
}

std::vector<double> CollisionDetectorTervaneBotV5::upperFactors() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<double>(upper_factors_.data(), upper_factors_.data() + upper_factors_.size());
}

std::vector<double> CollisionDetectorTervaneBotV5::thresholds() {
  std::lock_guard<std::mutex> lock(mutex_);
  return {thresholds_[0], thresholds_[1], thresholds_[2]};
}

int CollisionDetectorTervaneBotV5::admittanceArmed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return admittance_armed_;
}
