/*
 * Computes joint torques of a serial arm by the recursive Newton-Euler method, for either a
 * modified-DH or a standard-DH description held in one RneModel. computeRneTorque first checks
 * that q and every parameter list fit the joint count. It sizes the RneWorkspace and tau only when
 * their sizes change, then runs one recursion. An outward pass from base to tip fills rotations,
 * origins, angular rates and each link's force and moment in the workspace, and an inward pass
 * from tip to base sums them into joint torques. buildMdhRneModel turns two flat lists into the
 * modified-DH half of a model.
 */
#include "rne_model.h"

#include <cmath>
#include <iostream>
#include <stdexcept>

namespace {

// Rotation about x by angle in radians; with rotZ it builds each link's rotation from its twist
// and joint angle.
Eigen::Matrix3d rotX(double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  Eigen::Matrix3d r;
  r << 1, 0, 0, 0, c, -s, 0, s, c;
  return r;
}

Eigen::Matrix3d rotZ(double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  Eigen::Matrix3d r;
  r << c, -s, 0, s, c, 0, 0, 0, 1;
  return r;
}

void printVector(const char* label, const Eigen::VectorXd& v) {
  std::cout << label << v.transpose() << std::endl;
}

// The debug trace both recursions print, each under its own tag.
void printInputs(const char* tag, const Eigen::VectorXd& q, const Eigen::VectorXd& qd,
                 const Eigen::VectorXd& qdd) {
  std::cout << tag << std::endl;
  printVector("q: ", q);
  printVector("q_dot: ", qd);
  printVector("q_dotdot: ", qdd);
}

void printOutwardStep(const char* tag, int i, const Eigen::Vector3d& omega,
                      const Eigen::Vector3d& omega_dot, const Eigen::Vector3d& accel,
                      const Eigen::Vector3d& accel_com) {
  // std::endl flushes after every line, so a debug run pays one flush per printed value inside the
  // recursion.
  std::cout << tag << std::endl << "i:" << i << std::endl;
  printVector("Wi:", omega);
  printVector("Wi_dot:", omega_dot);
  printVector("Oi_dotdot:", accel);
  printVector("Bi_dotdot:", accel_com);
}

void printInwardStep(const char* tag, int i, const Eigen::Vector3d& f,
                     const Eigen::Vector3d& moment, double tau) {
  std::cout << tag << std::endl << "i:" << i << std::endl;
  printVector("Fi:", f);
  printVector("Ti:", moment);
  std::cout << "Ui:" << tau << std::endl;
}

// Newton-Euler for link i in its own frame: the acceleration of its centre of mass c, then the
// force and moment that move the link. Returns the centre-of-mass acceleration.
Eigen::Vector3d linkWrench(int i, const Eigen::Vector3d& accel, const Eigen::Vector3d& c,
                           double mass, const Eigen::Matrix3d& inertia, RneWorkspace& w) {
  // The centre of mass c is fixed in the link frame, so it accelerates as the origin plus the
  // tangential term omega_dot x c and the centripetal term omega x (omega x c). The force is mass
  // times that, and the moment is Euler's equation with the tensor about the centre of mass.
  const Eigen::Vector3d accel_com =
      w.omega_dot[i].cross(c) + w.omega[i].cross(w.omega[i].cross(c)) + accel;
  w.link_force[i] = mass * accel_com;
  w.link_moment[i] = inertia * w.omega_dot[i] + w.omega[i].cross(inertia * w.omega[i]);
  return accel_com;
}

// Craig's modified-DH recursion: frame i sits on joint i.
void computeMdh(const RneModel& m, const Eigen::Vector3d& g, const Eigen::VectorXd& q,
                const Eigen::VectorXd& qd, const Eigen::VectorXd& qdd, bool debug,
                RneWorkspace& w, Eigen::VectorXd& tau) {
  // The MDH recursion reads nj_; buildMdhRneModel sets it and n_joints_ to the same count.
  const int n = m.nj_;
  const Eigen::Vector3d z = Eigen::Vector3d::UnitZ();
  Eigen::Vector3d omega_prev = Eigen::Vector3d::Zero();
  Eigen::Vector3d omega_dot_prev = Eigen::Vector3d::Zero();
  // The base is given acceleration -g instead of applying gravity to each link, so gravity reaches
  // every link through the propagated origin accelerations; for g = (0, 0, -9.81) the base
  // accelerates by (0, 0, 9.81).
  Eigen::Vector3d accel_prev = -g;
  if (debug) printInputs("mdh dyn!", q, qd, qdd);
  for (int i = 0; i < n; ++i) {
    const double alpha = m.mdh_alpha_[i];
    const double d = m.mdh_d_[i];
    const double theta = q[i] + m.mdh_angle_offsets_[i];
    // Frame i relative to frame i-1 under MDH: the twist about x first, then the joint angle about
    // z; the offset is added, so q[i] = 0 puts the joint at mdh_angle_offsets_[i].
    w.rotation[i] = rotX(alpha) * rotZ(theta);
    // Translation part of the MDH link transform: a along x of frame i-1, then d along the twisted
    // z, giving (a, -sin(alpha) d, cos(alpha) d) in frame i-1.
    w.origin[i] = Eigen::Vector3d(m.mdh_a_[i], -std::sin(alpha) * d, std::cos(alpha) * d);
    const Eigen::Matrix3d rt = w.rotation[i].transpose();
    const Eigen::Vector3d& p = w.origin[i];
    // Parent rate expressed in frame i; every joint is treated as revolute about its own z, so
    // qd[i] adds straight to the z component.
    const Eigen::Vector3d omega_in = rt * omega_prev;
    w.omega[i] = omega_in + qd[i] * z;
    // The cross term is the parent's rotation carrying the joint's own spin axis around.
    w.omega_dot[i] = rt * omega_dot_prev + omega_in.cross(qd[i] * z) + qdd[i] * z;
    // Origin i lies at p in frame i-1, so its acceleration is formed there from the parent's rates
    // and then rotated into frame i.
    const Eigen::Vector3d accel =
        rt * (omega_dot_prev.cross(p) + omega_prev.cross(omega_prev.cross(p)) + accel_prev);
    const Eigen::Vector3d accel_com =
        linkWrench(i, accel, m.mdh_centres_of_mass_[i], m.mdh_masses_[i], m.mdh_inertias_[i], w);
    if (debug) printOutwardStep("mdh dyn!", i, w.omega[i], w.omega_dot[i], accel, accel_com);
    omega_prev = w.omega[i];
    omega_dot_prev = w.omega_dot[i];
    accel_prev = accel;
  }
  // The inward pass starts with zero force and moment beyond the last link, so the tip carries no
  // external load.
  Eigen::Vector3d f_next = Eigen::Vector3d::Zero();
  Eigen::Vector3d n_next = Eigen::Vector3d::Zero();
  for (int i = n - 1; i >= 0; --i) {
    Eigen::Vector3d f_child = Eigen::Vector3d::Zero();
    Eigen::Vector3d n_child = Eigen::Vector3d::Zero();
    Eigen::Vector3d p_child = Eigen::Vector3d::Zero();
    // The last link has no child; for the others the child's force and moment are rotated from
    // frame i+1 into frame i, and the child's origin is the lever for its force.
    if (i + 1 < n) {
      f_child = w.rotation[i + 1] * f_next;
      n_child = w.rotation[i + 1] * n_next;
      p_child = w.origin[i + 1];
    }
    const Eigen::Vector3d f = f_child + w.link_force[i];
    const Eigen::Vector3d moment = w.link_moment[i] + n_child +
                                   m.mdh_centres_of_mass_[i].cross(w.link_force[i]) +
                                   p_child.cross(f_child);
    // With each frame on its own joint axis, the joint torque is the z component of the moment in
    // frame i.
    tau[i] = moment.z();
    if (debug) printInwardStep("mdh dyn!", i, f, moment, tau[i]);
    f_next = f;
    n_next = moment;
  }
  if (debug) printVector("return U:", tau);
}

// Standard-DH recursion: joint i turns about z of frame i-1, quantities kept in frame i.
void computeSdh(const RneModel& m, const Eigen::Vector3d& g, const Eigen::VectorXd& q,
                const Eigen::VectorXd& qd, const Eigen::VectorXd& qdd, bool debug,
                RneWorkspace& w, Eigen::VectorXd& tau) {
  // The standard-DH recursion reads n_joints_.
  const int n = m.n_joints_;
  const Eigen::Vector3d z = Eigen::Vector3d::UnitZ();
  Eigen::Vector3d omega_prev = Eigen::Vector3d::Zero();
  Eigen::Vector3d omega_dot_prev = Eigen::Vector3d::Zero();
  Eigen::Vector3d accel_prev = -g;
  if (debug) printInputs("sdh dyn!", q, qd, qdd);
  for (int i = 0; i < n; ++i) {
    const double alpha = m.alpha_[i];
    const double d = m.d_[i];
    // Standard DH: the joint angle about z of frame i-1 first, then the twist about the new x.
    w.rotation[i] = rotZ(q[i] + m.angle_offsets_[i]) * rotX(alpha);
    // Offset from origin i-1 to origin i written in frame i: rotating (a cos theta, a sin theta,
    // d) back by the joint angle and the twist leaves (a, d sin alpha, d cos alpha).
    w.origin[i] = Eigen::Vector3d(m.a_[i], d * std::sin(alpha), d * std::cos(alpha));
    const Eigen::Matrix3d rt = w.rotation[i].transpose();
    const Eigen::Vector3d& p = w.origin[i];
    // The joint axis is z of frame i-1, so the joint rate is added before rotating into frame i.
    w.omega[i] = rt * (omega_prev + qd[i] * z);
    w.omega_dot[i] = rt * (omega_dot_prev + qdd[i] * z + omega_prev.cross(qd[i] * z));
    // Here p is already in frame i, so the acceleration is built from frame i's own rates, and
    // only the parent's origin acceleration is rotated in.
    const Eigen::Vector3d accel =
        w.omega_dot[i].cross(p) + w.omega[i].cross(w.omega[i].cross(p)) + rt * accel_prev;
    const Eigen::Vector3d accel_com =
        linkWrench(i, accel, m.centres_of_mass_[i], m.masses_[i], m.inertias_[i], w);
    if (debug) printOutwardStep("sdh dyn!", i, w.omega[i], w.omega_dot[i], accel, accel_com);
    omega_prev = w.omega[i];
    omega_dot_prev = w.omega_dot[i];
    accel_prev = accel;
  }
  Eigen::Vector3d f_next = Eigen::Vector3d::Zero();
  Eigen::Vector3d n_next = Eigen::Vector3d::Zero();
  for (int i = n - 1; i >= 0; --i) {
    Eigen::Vector3d f_child = Eigen::Vector3d::Zero();
    Eigen::Vector3d n_child = Eigen::Vector3d::Zero();
    if (i + 1 < n) {
      const Eigen::Matrix3d& r = w.rotation[i + 1];
      f_child = r * f_next;
      // Child moment about origin i: its own moment plus the lever to origin i+1, brought into
      // frame i+1 by R transpose, crossed with the child's force, all then rotated into frame i.
      n_child = r * (n_next + (r.transpose() * w.origin[i]).cross(f_next));
    }
    const Eigen::Vector3d& p = w.origin[i];
    const Eigen::Vector3d f = f_child + w.link_force[i];
    const Eigen::Vector3d moment =
        n_child + (p + m.centres_of_mass_[i]).cross(w.link_force[i]) + w.link_moment[i];
    // The torque is the moment's component along the joint axis z of frame i-1, written in frame i
    // as R_i transpose times z.
    tau[i] = moment.dot(w.rotation[i].transpose() * z);
    if (debug) printInwardStep("sdh dyn!", i, f, moment, tau[i]);
    f_next = f;
    n_next = moment;
  }
  if (debug) printVector("return U:", tau);
}

template <typename A, typename B, typename C, typename D, typename E, typename F, typename G>
bool allSized(std::size_t n, const A& a, const B& b, const C& c, const D& d, const E& e,
              const F& f, const G& g) {
  return a.size() == n && b.size() == n && c.size() == n && d.size() == n && e.size() == n &&
         f.size() == n && g.size() == n;
}

// Only the list set of the chosen description is checked, and all seven lists must hold exactly n
// entries; a negative count fits nothing.
bool listsFit(const RneModel& m, int n) {
  if (n < 0) return false;
  const std::size_t size = static_cast<std::size_t>(n);
  if (m.is_mdh) {
    return allSized(size, m.mdh_angle_offsets_, m.mdh_d_, m.mdh_alpha_, m.mdh_a_,
                    m.mdh_inertias_, m.mdh_masses_, m.mdh_centres_of_mass_);
  }
  return allSized(size, m.angle_offsets_, m.d_, m.alpha_, m.a_, m.inertias_, m.masses_,
                  m.centres_of_mass_);
}

}  // namespace

RneModel buildMdhRneModel(int nj, const std::vector<double>& kinematic,
                          const std::vector<double>& inertial) {
  // Both flat lists must hold exactly 4 and 10 values per joint; nj = 6 needs 24 kinematic and 60
  // inertial values, and nj = 0 gives an empty model.
  if (nj < 0 || kinematic.size() != static_cast<std::size_t>(4 * nj) ||
      inertial.size() != static_cast<std::size_t>(10 * nj)) {
    throw std::invalid_argument("length must equal to nj_");
  }
  RneModel model;
  // Both counts are set, so the count computeRneTorque reads matches the list lengths; the
  // standard-DH lists stay empty.
  model.n_joints_ = nj;
  model.nj_ = nj;
  model.is_mdh = true;
  for (int j = 0; j < nj; ++j) {
    model.mdh_angle_offsets_.push_back(kinematic[4 * j]);
    model.mdh_d_.push_back(kinematic[4 * j + 1]);
    model.mdh_alpha_.push_back(kinematic[4 * j + 2]);
    model.mdh_a_.push_back(kinematic[4 * j + 3]);
    const double* in = &inertial[10 * j];
    Eigen::Matrix3d inertia;
    // Six stored values fill the symmetric tensor: Ixy goes to (0,1) and (1,0), Ixz to (0,2) and
    // (2,0), Iyz to (1,2) and (2,1).
    inertia << in[0], in[1], in[2], in[1], in[3], in[4], in[2], in[4], in[5];
    model.mdh_inertias_.push_back(inertia);
    model.mdh_centres_of_mass_.emplace_back(in[6], in[7], in[8]);
    model.mdh_masses_.push_back(in[9]);
  }
  return model;
}

void RneWorkspace::resize(int n) {
  // A negative count gives empty lists.
  const std::size_t size = static_cast<std::size_t>(n > 0 ? n : 0);
  rotation.resize(size);
  origin.resize(size);
  omega.resize(size);
  omega_dot.resize(size);
  link_force.resize(size);
  link_moment.resize(size);
}

void computeRneTorque(const RneModel& model, const Eigen::Vector3d& g, const Eigen::VectorXd& q,
                      const Eigen::VectorXd& qd, const Eigen::VectorXd& qdd, bool debug,
                      RneWorkspace& work, Eigen::VectorXd& tau) {
  const int n = model.is_mdh ? model.nj_ : model.n_joints_;
  // qd and qdd may be longer than n, and only their first n values are read; a list of the chosen
  // description that is not exactly n long also ends here.
  if (q.size() != n || qd.size() < n || qdd.size() < n || !listsFit(model, n)) {
    std::cout << "error: joint number is not equal to the length of q" << std::endl;
    tau.resize(0);
    return;
  }
  // Only omega's size is compared because resize sets all six lists together, so a workspace
  // reused for the same joint count is not resized again.
  if (static_cast<int>(work.omega.size()) != n) work.resize(n);
  // tau is resized only when its size changes, so a tau reused across cycles does not allocate.
  if (tau.size() != n) tau.resize(n);
  if (model.is_mdh) {
    computeMdh(model, g, q, qd, qdd, debug, work, tau);
  } else {
    computeSdh(model, g, q, qd, qdd, debug, work, tau);
  }
}
