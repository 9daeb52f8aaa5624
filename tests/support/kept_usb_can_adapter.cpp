/*
 * Simulates an adapter and its motor on a pty reached through a symlink. A background thread (run)
 * moves the bytes the host wrote into taken_, cuts them into send records and hands each record to
 * deliver, which updates the motor and records a Received. Answers built by answer go straight to
 * the pty or, while the adapter is stalled, wait in held_answers_. All state is guarded by mutex_,
 * and changed_ is notified after each pass so that waitUntil can recheck its predicate.
 */
#include "kept_usb_can_adapter.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

constexpr size_t kSendRecord = 30;  // 55 AA 1E 03 ... id at 13..16, length at 18, data at 21..28
constexpr double kPMax = 12.5, kVMax = 30.0, kTMax = 10.0;

// The inverse of pack over [-range, range]: unpack(32768, 12.5, 16) gives about 0.0002 rather than
// exactly 0, because 65535 steps have no middle step.
double unpack(uint32_t raw, double range, int bits) {
  return raw * 2.0 * range / ((1u << bits) - 1) - range;
}

uint32_t pack(double value, double range, int bits) {
  // Values beyond the range are clamped first: pack(20, 12.5, 16) gives 65535, and pack(0, 12.5,
  // 16) rounds 32767.5 up to 32768.
  const double clamped = std::fmax(-range, std::fmin(range, value));
  return static_cast<uint32_t>(std::lround((clamped + range) / (2.0 * range) * ((1u << bits) - 1)));
}

}  // namespace

KeptUsbCanAdapter::KeptUsbCanAdapter(uint32_t motor_id, uint32_t master_id, size_t capacity)
    : motor_id_(motor_id), master_id_(master_id), capacity_(capacity) {
  char tmpl[] = "/tmp/kept_adapter_XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  dir_ = tmpl;
  link_ = dir_ + "/ttyACM";
  openPty();
  thread_ = std::thread([this] { run(); });
}

KeptUsbCanAdapter::~KeptUsbCanAdapter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // stop_ is set under the lock, and the thread is joined before the descriptor is closed, so
    // run never reads a closed descriptor.
    stop_ = true;
  }
  thread_.join();
  if (master_fd_ >= 0) close(master_fd_);
  unlink(link_.c_str());
  rmdir(dir_.c_str());
}

// Called with mutex_ held or before the thread runs.
void KeptUsbCanAdapter::openPty() {
  int slave = -1;
  char name[128];
  if (openpty(&master_fd_, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("pty");
  termios tio{};
  tcgetattr(slave, &tio);
  cfmakeraw(&tio);
  tcsetattr(slave, TCSANOW, &tio);
  close(slave);  // the host's close and reopen must not hang up on us; the driver holds it
  // The descriptor is made non-blocking because run reads it while holding mutex_.
  fcntl(master_fd_, F_SETFL, fcntl(master_fd_, F_GETFL) | O_NONBLOCK);
  const std::string tmp = link_ + ".new";
  unlink(tmp.c_str());
  // The link is swapped by renaming a fresh symlink over it, so a host opening the path always
  // finds either the old pty or the new one.
  if (symlink(name, tmp.c_str()) != 0 || rename(tmp.c_str(), link_.c_str()) != 0) {
    throw std::runtime_error("symlink");
  }
}

void KeptUsbCanAdapter::replug() {
  std::lock_guard<std::mutex> lock(mutex_);
  close(master_fd_);
  // The bytes taken and the answers held for the old device are dropped; position, zero, enable
  // state and received_ carry over.
  taken_.clear();
  held_answers_.clear();
  openPty();
}

void KeptUsbCanAdapter::stall(int late_answers) {
  std::lock_guard<std::mutex> lock(mutex_);
  stalled_ = true;
  late_answers_ = late_answers;
}

void KeptUsbCanAdapter::resume() {
  std::lock_guard<std::mutex> lock(mutex_);
  stalled_ = false;
  // Everything taken during the stall is marked as kept; run counts it down by one record per
  // delivery, so those deliveries carry kept = true.
  kept_bytes_ = taken_.size();
}

void KeptUsbCanAdapter::push(double by) {
  std::lock_guard<std::mutex> lock(mutex_);
  position_ += by;
}

double KeptUsbCanAdapter::position() {
  std::lock_guard<std::mutex> lock(mutex_);
  return position_ - zero_;
}

bool KeptUsbCanAdapter::enabled() {
  std::lock_guard<std::mutex> lock(mutex_);
  return enabled_;
}

std::vector<KeptUsbCanAdapter::Received> KeptUsbCanAdapter::received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

bool KeptUsbCanAdapter::waitUntil(const std::function<bool()>& pred,
                                  std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // pred is evaluated without mutex_, so it may call position(), enabled() or received(). Each
  // round waits for a notification from run or for 5 ms, and pred is checked once more at the
  // deadline.
  while (Clock::now() < deadline) {
    if (pred()) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(5));
  }
  return pred();
}

void KeptUsbCanAdapter::run() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
      // A stalled adapter takes until its buffers are full; then the host's line fills.
      if (!stalled_ || taken_.size() < capacity_) {
        uint8_t bytes[512];
        // While stalled, only the free room is read: with a capacity of 100 and 90 bytes taken, at
        // most 10 bytes are read. At 100, nothing is read, so the host's writes back up in the
        // pty.
        const size_t room = stalled_ ? std::min(sizeof(bytes), capacity_ - taken_.size())
                                     : sizeof(bytes);
        const ssize_t n = read(master_fd_, bytes, room);
        if (n > 0) taken_.insert(taken_.end(), bytes, bytes + n);
      }
      if (!stalled_) {
        if (!held_answers_.empty()) {
          (void)!write(master_fd_, held_answers_.data(), held_answers_.size());
          held_answers_.clear();
        }
      }
      // Frames already on the bus when the stall began still reach the motor.
      while (taken_.size() >= kSendRecord && (!stalled_ || late_answers_ > 0)) {
        if (taken_[0] != 0x55 || taken_[1] != 0xAA || taken_[2] != 0x1E || taken_[3] != 0x03) {
          taken_.erase(taken_.begin());
          continue;
        }
        if (stalled_) --late_answers_;
        delivering_kept_ = !stalled_ && kept_bytes_ > 0;
        deliver(taken_.data());
        taken_.erase(taken_.begin(), taken_.begin() + kSendRecord);
        kept_bytes_ -= std::min(kept_bytes_, kSendRecord);
      }
    }
    changed_.notify_all();
    pollfd p{master_fd_, POLLIN, 0};
    poll(&p, 1, 1);
  }
}

// Called with mutex_ held: one CAN frame reaches the motor.
void KeptUsbCanAdapter::deliver(const uint8_t* r) {
  const uint32_t id = r[13] | (r[14] << 8) | (r[15] << 16) | (uint32_t(r[16]) << 24);
  const uint8_t* d = r + 21;
  Received got{Received::kStatus, 0, 0, delivering_kept_, Clock::now()};
  // A special frame has its first seven data bytes at 0xFF, and its last byte picks the action;
  // any other last byte leaves no record and no answer.
  const bool special = std::all_of(d, d + 7, [](uint8_t b) { return b == 0xFF; });
  if (id == motor_id_ && special) {
    switch (d[7]) {
      case 0xFC: got.kind = Received::kEnable; enabled_ = true; break;
      case 0xFD: got.kind = Received::kDisable; enabled_ = false; break;
      case 0xFE: got.kind = Received::kSetZero; zero_ = position_; break;  // no answer
      default: return;
    }
    received_.push_back(got);
    if (got.kind != Received::kSetZero) answer(nullptr, 0);
    return;
  }
  if (id == motor_id_) {  // MIT target: position is the first 16 bits
    got.kind = Received::kTarget;
    got.value = unpack((d[0] << 8) | d[1], kPMax, 16);
    // The distance is measured against the zeroed reading: with the motor at the default 0.5 and
    // no zero set, a target of raw 32768 is about 0.0002 and lies about 0.4998 away.
    got.distance = std::fabs(got.value - (position_ - zero_));
    received_.push_back(got);
    answer(nullptr, 0);
    return;
  }
  // A management frame names the motor in its first two data bytes, little-endian. A status
  // request is recorded with the default kind kStatus and answered with feedback.
  if (id == 0x7FF && static_cast<uint32_t>(d[0] | (d[1] << 8)) == motor_id_) {
    if (d[2] == 0xCC) {
      received_.push_back(got);
      answer(nullptr, 0);
    } else if (d[2] == 0x33 || d[2] == 0x55) {  // register read / write: echoed with its value
      uint8_t reply[8] = {d[0], d[1], d[2], d[3], 0, 0, 0, 0};
      uint32_t value = 0;
      if (d[2] == 0x55 && d[3] == 10) mode_ = d[4];
      if (d[3] == 10) value = mode_;
      // Registers 21 to 23 answer with the float bit pattern of the matching range, register 10
      // answers with mode_, and any other register answers with 0.
      float range = d[3] == 21 ? kPMax : d[3] == 22 ? kVMax : d[3] == 23 ? kTMax : 0;
      if (range > 0) std::memcpy(&value, &range, 4);
      std::memcpy(reply + 4, &value, 4);
      answer(reply, 8);
    }
  }
}

// Called with mutex_ held: a received-frame report (AA 11 len id[4] data[8] 55); feedback when
// `data` is null.
void KeptUsbCanAdapter::answer(const uint8_t* data, size_t n) {
  uint8_t report[16] = {0xAA, 0x11, 8};  // 0x11: a frame received from the bus
  for (int i = 0; i < 4; ++i) report[3 + i] = static_cast<uint8_t>(master_id_ >> (8 * i));
  if (data) {
    std::memcpy(report + 7, data, n);
  } else {
    const uint32_t p = pack(position_ - zero_, kPMax, 16);
    // Velocity and torque always report zero: pack(0, 30, 12) rounds 2047.5 up to 2048.
    const uint32_t v = pack(0, kVMax, 12), t = pack(0, kTMax, 12);
    const uint8_t d[8] = {static_cast<uint8_t>(((enabled_ ? 1 : 0) << 4) | (motor_id_ & 0xF)),
                          static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p),
                          static_cast<uint8_t>(v >> 4),
                          static_cast<uint8_t>(((v & 0xF) << 4) | (t >> 8)),
                          static_cast<uint8_t>(t), 30, 30};
    std::memcpy(report + 7, d, 8);
  }
  report[15] = 0x55;
  // Held answers are written by run once the stall ends, ahead of any answer to later frames.
  if (stalled_) {
    held_answers_.insert(held_answers_.end(), report, report + 16);
  } else {
    (void)!write(master_fd_, report, 16);
  }
}
