#pragma once

// Parameters of one trapezoid move. Positions in the axis unit (radians), velocities per second,
// accelerations per second squared.
struct TrapezoidPara {
  double reserved = 0.0;  // kept for record layout; never read
  double q0 = 0.0;        // start position
  double q1 = 0.0;        // goal position
  double v0 = 0.0;        // start velocity
  double v1 = 0.0;        // end velocity
  double vmax = 0.0;      // velocity limit, > 0
  double aa = 0.0;        // acceleration, > 0
  double ad = 0.0;        // deceleration, < 0
};

// Timing of a planned trapezoid move. Durations are never negative; Vv and the distances carry the
// direction of motion.
struct TrapezoidTimePara {
  double Vv = 0.0;    // cruise (or triangular peak) velocity
  double Ta = 0.0;    // acceleration phase duration
  double Pa = 0.0;    // acceleration phase distance
  double Td = 0.0;    // deceleration phase duration
  double Pd = 0.0;    // deceleration phase distance
  double Tv = 0.0;    // constant-velocity phase duration
  double Pv = 0.0;    // constant-velocity phase distance
  double acc = 0.0;   // acceleration of the first phase (0 when the phase is empty)
  double dec = 0.0;   // acceleration of the last phase (0 when the phase is empty)
  double Tall = 0.0;  // Ta + Tv + Td
};
