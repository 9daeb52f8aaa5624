/*
 * Plans a single-axis accelerate, cruise and decelerate profile from TrapezoidPara into
 * TrapezoidTimePara, then evaluates position from that record. plan first tries to cruise at plus
 * or minus vmax. If the ramps do not fit, it falls back to a triangular peak velocity and refuses
 * shapes whose cruise runs backwards; the timing is stored only on success. rePlan keeps the
 * axis's own distance and end velocities but adopts another axis's durations and solves for the
 * cruise velocity. getPosition reads only para_ and time_para_.
 */
#include "trapezoid_planner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

namespace {

// Acceleration of a phase; an empty phase has none (keeps the record free of 0/0).
double phaseAcceleration(double dv, double duration) { return duration > 0.0 ? dv / duration : 0.0; }

bool finiteDuration(double t) { return std::isfinite(t) && t >= 0.0; }

}  // namespace

bool TrapezoidPlanner::inputsUsable(const TrapezoidPara& p) {
  const double values[] = {p.q0, p.q1, p.v0, p.v1, p.vmax, p.aa, p.ad};
  for (double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return p.vmax > 0.0 && p.aa > 0.0 && p.ad < 0.0;
}

bool TrapezoidPlanner::timingFinite(const TrapezoidTimePara& tp) {
  const double values[] = {tp.Vv, tp.Ta, tp.Pa, tp.Td, tp.Pd, tp.Tv, tp.Pv, tp.acc, tp.dec, tp.Tall};
  for (double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

bool TrapezoidPlanner::canReachVelocity(double v0, double v1, double v, double aa, double ad,
                                        double h) {
  // pa and pd are the ramp distances (average velocity times duration). Example, v0 = v1 = 0, v =
  // 1, aa = 1, ad = -1: pa = pd = 0.5, so h >= 1 reaches v and h = 0.5 does not.
  const double pa = (v0 + v) / 2.0 * std::fabs((v - v0) / aa);
  const double pd = (v1 + v) / 2.0 * std::fabs((v1 - v) / ad);
  return std::fabs(h) >= std::fabs(pa + pd) && (pa + pd) * h >= 0.0;
}

bool TrapezoidPlanner::canChangeVelocityWithin(double v0, double v1, double aa, double h) {
  // c is the distance needed to go straight from v0 to v1 at rate aa; the change is refused when
  // that exceeds |h| or points against h.
  const double c = std::fabs((v1 - v0) / aa) * (v0 + v1) / 2.0;
  return !(std::fabs(h) < std::fabs(c) || c * h < 0.0);
}

void TrapezoidPlanner::fillRampPhases(const TrapezoidPara& p, double v, TrapezoidTimePara* tp) {
  tp->Ta = std::fabs((v - p.v0) / p.aa);
  tp->Pa = (p.v0 + v) / 2.0 * tp->Ta;
  tp->Td = std::fabs((p.v1 - v) / p.ad);
  tp->Pd = (p.v1 + v) / 2.0 * tp->Td;
}

double TrapezoidPlanner::peakVelocity(const TrapezoidPara& p, double h) {
  const double aa = p.aa, ad = p.ad;
  if (h > 0.0) {
    // From v^2-v0^2 = 2*aa*xa and v1^2-v^2 = 2*ad*xd with xa+xd = h. Example, h = 0.5, v0 = v1 =
    // 0, aa = 1, ad = -1: v = sqrt(-1/-2), about 0.707.
    return std::sqrt((2.0 * aa * ad * h - aa * p.v1 * p.v1 + ad * p.v0 * p.v0) / (ad - aa));
  }
  return -std::sqrt((-2.0 * aa * ad * h - aa * p.v1 * p.v1 + ad * p.v0 * p.v0) / (ad - aa));
}

TrapezoidTimePara TrapezoidPlanner::zeroDistanceTiming() {
  TrapezoidTimePara tp;
  // All velocities stay 0, so getPosition holds q0, and axes re-timed to this record still get a
  // positive span.
  tp.Ta = 0.05;
  tp.Td = 0.05;
  tp.Tv = 0.05;
  tp.Tall = 0.15;
  return tp;
}

void TrapezoidPlanner::printPlanInputs(bool arrive_max_v_flag, double h) const {
  std::cout << "arrive_max_v_flag:" << arrive_max_v_flag << '\n';
  std::cout << "v0:" << para_.v0 << '\n';
  std::cout << "v1:" << para_.v1 << '\n';
  std::cout << "vmax:" << para_.vmax << '\n';
  std::cout << "aa:" << para_.aa << '\n';
  std::cout << "ad:" << para_.ad << '\n';
  std::cout << "h:" << h << '\n';
}

int TrapezoidPlanner::plan() {
  std::cout << "TrapezoidPlanner::plan\n";
  const TrapezoidPara& p = para_;
  // NaN passes every sign test below, so refuse it (and unusable limits) before anything else.
  if (!inputsUsable(p)) {
    std::cout << "TrapezoidPlanner::plan refused: non-finite input or non-positive limit."
              << '\n';
    return -1;
  }
  if (std::fabs(p.v0) > std::fabs(p.vmax) || std::fabs(p.v1) > std::fabs(p.vmax)) {
    std::cout << "You set v0 over vmax, or v1 over vmax!\n";
    return -1;
  }
  const double h = p.q1 - p.q0;
  if (h == 0.0) {
    // A zero distance cannot start or end moving.
    if (p.v0 != 0.0 || p.v1 != 0.0) return -2;
    time_para_ = zeroDistanceTiming();
    std::cout << "TrapezoidPlanner::plan finish!\n";
    return 0;
  }

  TrapezoidTimePara tp;
  // The sign of h sets the direction of the cruise velocity.
  double v = h > 0.0 ? p.vmax : -p.vmax;
  fillRampPhases(p, v, &tp);
  const bool arrive_max_v_flag = canReachVelocity(p.v0, p.v1, v, p.aa, p.ad, h);
  printPlanInputs(arrive_max_v_flag, h);
  if (!arrive_max_v_flag) {
    if (!canChangeVelocityWithin(p.v0, p.v1, p.aa, h)) {
      std::cout << (h > 0.0 ? "too close to plan+..." : "too close to plan-...") << '\n';
      return -2;
    }
    v = peakVelocity(p, h);
    fillRampPhases(p, v, &tp);
  }
  tp.Vv = v;
  // Example, h = 4 with the limits above: Pa = Pd = 0.5, Pv = 3, Tv = 3, Tall = 5, acc = 1, dec =
  // -1; the triangular case h = 0.5 gives Pv = 0 and Tv = 0.
  tp.Pv = h - tp.Pa - tp.Pd;
  // The peak formula assumes the axis speeds up from v0 and slows down to v1. When v0 or v1 is
  // faster than that peak the cruise distance points against the motion and the position would
  // jump where the last phase begins: no profile of this shape fits, so refuse like a short move.
  if (tp.Pv * tp.Vv < 0.0 && std::fabs(tp.Pv) > 1e-9 * std::max(1.0, std::fabs(h))) {
    std::cout << (h > 0.0 ? "too close to plan+..." : "too close to plan-...") << '\n';
    return -2;
  }
  tp.Tv = std::fabs(tp.Pv / tp.Vv);
  tp.Tall = tp.Tv + tp.Ta + tp.Td;
  tp.acc = phaseAcceleration(tp.Vv - p.v0, tp.Ta);
  tp.dec = phaseAcceleration(p.v1 - tp.Vv, tp.Td);
  // Finite inputs can still overflow (huge distance, tiny limits): never hand that to a motor.
  if (!timingFinite(tp)) {
    std::cout << "TrapezoidPlanner::plan refused: the timing is not finite.\n";
    return -1;
  }
  time_para_ = tp;
  std::cout << "TrapezoidPlanner::plan finish!\n";
  return 0;
}

double TrapezoidPlanner::getPosition(int* arrive_flag, double t) const {
  const TrapezoidTimePara& tp = time_para_;
  if (!(t >= 0.0)) t = 0.0;  // also catches NaN
  double pos;
  // The phases join without jumps, because each one starts from the distance its predecessor ends
  // at (Pa, then Pa+Pv).
  if (t < tp.Ta) {
    pos = para_.q0 + para_.v0 * t + tp.acc * t * t / 2.0;
  } else if (t < tp.Ta + tp.Tv) {
    pos = para_.q0 + tp.Pa + tp.Vv * (t - tp.Ta);
  } else if (t < tp.Ta + tp.Tv + tp.Td) {
    const double tau = t - tp.Ta - tp.Tv;
    pos = para_.q0 + tp.Pa + tp.Pv + tp.Vv * tau + tp.dec * tau * tau / 2.0;
  } else {
    pos = para_.q1;
  }
  // The flag is 1 whenever pos is within 1e-5 of q1, which can already hold late in the
  // deceleration phase.
  if (arrive_flag != nullptr) *arrive_flag = std::fabs(pos - para_.q1) < 1e-5 ? 1 : 0;
  return pos;
}

void TrapezoidPlanner::setPara(const void* para) {
  if (para != nullptr) para_ = *static_cast<const TrapezoidPara*>(para);
}

int TrapezoidPlanner::rePlan(const void* time_para) {
  if (time_para == nullptr) {
    std::cout << "TrapezoidPlanner::rePlan refused: no timing record.\n";
    return -1;
  }
  const TrapezoidTimePara& ref = *static_cast<const TrapezoidTimePara*>(time_para);
  std::printf("Ta=%lf,Td=%lf,Tall=%lf,Tv=%lf;\n", ref.Ta, ref.Td, ref.Tall, ref.Tv);
  std::printf("q0=%lf,q1=%lf,v0=%lf,v1=%lf;\n", para_.q0, para_.q1, para_.v0, para_.v1);
  const double h = para_.q1 - para_.q0;
  // Durations must be finite and non-negative; span divides below, so it must be positive unless
  // the distance is zero.
  const bool durations_usable = finiteDuration(ref.Ta) && finiteDuration(ref.Td) &&
                                finiteDuration(ref.Tv) && finiteDuration(ref.Tall);
  const double span = 2.0 * ref.Tv + ref.Ta + ref.Td;
  if (!durations_usable || (h != 0.0 && !(span > 0.0))) {
    std::cout << "TrapezoidPlanner::rePlan refused: unusable timing record.\n";
    return -1;
  }

  TrapezoidTimePara tp = time_para_;
  tp.Ta = ref.Ta;
  tp.Td = ref.Td;
  tp.Tv = ref.Tv;
  // Tall is copied from the reference, not recomputed from the three phases.
  tp.Tall = ref.Tall;
  // For a zero distance only the durations change; the rest of the record keeps its current
  // values.
  if (h == 0.0) {
    time_para_ = tp;
    return 0;
  }
  // From h = (v0+Vv)/2*Ta + Vv*Tv + (Vv+v1)/2*Td. Example, Ta = 1, Tv = 3, Td = 1, h = 2, v0 = v1
  // = 0: span = 8 and Vv = 0.5.
  tp.Vv = (2.0 * h - (para_.v1 * tp.Td + tp.Ta * para_.v0)) / span;
  std::printf("Vv=%lf;\n", tp.Vv);
  tp.acc = phaseAcceleration(tp.Vv - para_.v0, tp.Ta);
  tp.dec = phaseAcceleration(para_.v1 - tp.Vv, tp.Td);
  tp.Pa = tp.acc * tp.Ta * tp.Ta / 2.0 + para_.v0 * tp.Ta;
  tp.Pv = tp.Vv * tp.Tv;
  // Pd is the distance getPosition covers in its deceleration phase; in the example above, Pa =
  // 0.25, Pv = 1.5 and Pd = 0.25 sum to h.
  tp.Pd = tp.Vv * tp.Td + tp.dec * tp.Td * tp.Td / 2.0;
  if (!timingFinite(tp)) {
    std::cout << "TrapezoidPlanner::rePlan refused: the timing is not finite.\n";
    return -1;
  }
  time_para_ = tp;
  return 0;
}

int TrapezoidPlanner::getStartAndGoal(double* start, double* goal) const {
  if (start != nullptr) *start = para_.q0;
  if (goal != nullptr) *goal = para_.q1;
  return 0;
}
