#include "sim_damiao_adapter.h"

#include <stdexcept>

#include "damiao_adapter_codec.h"

SimDamiaoAdapter::SimDamiaoAdapter() { thread_ = std::thread([this] { run(); }); }

SimDamiaoAdapter::~SimDamiaoAdapter() {
  running_ = false;
  thread_.join();
}

void SimDamiaoAdapter::addMotor(uint32_t id, uint32_t master_id, int motor_model) {
  Motor m;
  m.id = id;
  m.master_id = master_id;
  if (!damiao::modelLimits(motor_model, &m.limits)) throw std::invalid_argument("motor model");
  m.moved_at = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  motors_[id] = m;
}

void SimDamiaoAdapter::setSilent(bool silent) {
  std::lock_guard<std::mutex> lock(mutex_);
  silent_ = silent;
}

void SimDamiaoAdapter::setFault(uint32_t id, uint8_t state) {
  std::lock_guard<std::mutex> lock(mutex_);
  Motor& m = motors_.at(id);
  m.fault = state;
  if (state != 0) m.enabled = false;  // the drive switches itself off on a fault
}

void SimDamiaoAdapter::setPosition(uint32_t id, double position) {
  std::lock_guard<std::mutex> lock(mutex_);
  motors_.at(id).position = position;
}

SimDamiaoAdapter::Motor SimDamiaoAdapter::motor(uint32_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return motors_.at(id);
}

std::vector<CanFrame> SimDamiaoAdapter::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void SimDamiaoAdapter::clearReceived() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
}

bool SimDamiaoAdapter::waitUntil(const std::function<bool()>& pred,
                                 std::chrono::milliseconds timeout) {
  return progress_.waitUntil(pred, timeout);
}

void SimDamiaoAdapter::run() {
  damiao::AdapterRecordScanner<damiao::kAdapterSendSize> scanner(0x55, 0xAA, 0);
  std::array<uint8_t, damiao::kAdapterSendSize> record;
  while (running_) {
    const std::vector<uint8_t> bytes = pty_.read(5);
    scanner.feed(bytes.data(), bytes.size());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      CanFrame frame;
      while (scanner.next(&record)) {
        if (!damiao::decodeAdapterSend(record.data(), &frame)) continue;
        received_.push_back(frame);
        if (received_.size() > 100000) received_.erase(received_.begin(), received_.begin() + 50000);
        if (!silent_) handle(frame);
      }
    }
    if (!replies_.empty()) {
      pty_.write(replies_);
      replies_.clear();
    }
    if (!bytes.empty()) progress_.advance();  // reads that brought frames
  }
}

SimDamiaoAdapter::Motor* SimDamiaoAdapter::motorFor(const CanFrame& frame) {
  uint32_t id = frame.id;
  if (frame.id == damiao::kManagementId) id = frame.data[0] | (frame.data[1] << 8);
  else if (frame.id >= damiao::kVelocityBase) id = frame.id - damiao::kVelocityBase;
  else if (frame.id >= damiao::kPositionVelocityBase) id = frame.id - damiao::kPositionVelocityBase;
  auto it = motors_.find(id);
  return it == motors_.end() ? nullptr : &it->second;
}

// Called with mutex_ held.
void SimDamiaoAdapter::handle(const CanFrame& frame) {
  Motor* m = motorFor(frame);
  if (!m) return;  // nobody on the bus with that id: no answer
  advance(*m);
  const bool live = m->enabled && m->fault == 0;
  if (frame.id == damiao::kManagementId) {
    const uint8_t op = frame.data[2];
    const uint8_t reg = frame.data[3];
    if (op == 0x55 && reg == damiao::kModeRegister) {
      m->mode = frame.data[4] | (frame.data[5] << 8);
      answerRegister(*m, op, reg, m->mode);
    } else if (op == 0x33 && reg == damiao::kModeRegister) {
      answerRegister(*m, op, reg, m->mode);
    } else if (op == 0xCC) {
      answer(*m);
    }
    return;
  }
  damiao::Special special;
  if (frame.id == m->id && damiao::decodeSpecial(frame, &special)) {
    switch (special) {
      case damiao::Special::kEnable: m->enabled = m->fault == 0; break;
      case damiao::Special::kDisable: m->enabled = false; break;
      case damiao::Special::kClearError: m->fault = 0; break;
      case damiao::Special::kSaveZero:
        m->position = 0.0;
        ++m->zero_sets;
        break;
    }
    if (special != damiao::Special::kEnable && special != damiao::Special::kDisable) return;
    answer(*m);
    return;
  }
  ++m->commands;
  if (frame.id == m->id) {
    damiao::MitCommand mit;
    damiao::decodeMit(frame, m->limits, &mit);
    if (live) {
      // With stiffness the motor settles at the target; without it, kd makes it run at speed.
      m->velocity_control = mit.kp == 0.0;
      if (!m->velocity_control) m->position = mit.position;
      m->velocity = mit.velocity;
      m->torque = mit.torque;
    }
  } else if (frame.id == damiao::kPositionVelocityBase + m->id) {
    double target, speed;
    damiao::decodePositionVelocity(frame, &target, &speed);
    if (live) {
      m->velocity_control = false;
      m->position = target;
    }
  } else {
    const double velocity = damiao::decodeVelocity(frame);
    if (live) {
      m->velocity_control = true;
      m->velocity = velocity;
    }
  }
  answer(*m);
}

// Under velocity control the velocity integrates into the position while enabled.
void SimDamiaoAdapter::advance(Motor& m) {
  const auto now = std::chrono::steady_clock::now();
  const double dt = std::chrono::duration<double>(now - m.moved_at).count();
  m.moved_at = now;
  if (!m.enabled || m.fault != 0) {
    m.velocity = 0.0;
    return;
  }
  if (m.velocity_control) m.position += m.velocity * dt;
}

void SimDamiaoAdapter::answer(const Motor& m) {
  damiao::Feedback f;
  f.state = m.fault ? m.fault : (m.enabled ? damiao::kStateEnabled : damiao::kStateDisabled);
  f.position = m.position;
  f.velocity = m.velocity;
  f.torque = m.torque;
  f.mos_temperature = 30;
  f.rotor_temperature = 32;
  const auto record = damiao::encodeAdapterReport(damiao::encodeFeedback(m.master_id, m.id, f, m.limits));
  replies_.insert(replies_.end(), record.begin(), record.end());
}

void SimDamiaoAdapter::answerRegister(const Motor& m, uint8_t op, uint8_t reg, uint32_t value) {
  CanFrame reply;
  reply.id = m.master_id;
  reply.data = {static_cast<uint8_t>(m.id), static_cast<uint8_t>(m.id >> 8), op, reg,
                static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  const auto record = damiao::encodeAdapterReport(reply);
  replies_.insert(replies_.end(), record.begin(), record.end());
}
