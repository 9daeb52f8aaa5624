#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A USB-to-CAN serial adapter with one DaMiao motor behind it (MIT mode, ranges 12.5/30/10),
// written from the adapter's and the motor's byte layouts alone. Like a real adapter, what it
// has taken from the line is kept when it stalls and goes to the motor when it resumes,
// whatever the host flushed meanwhile; it takes up to `capacity` bytes while stalled. The motor
// holds still (it is moved only by `push`), so every target it gets can be measured against
// where it is. The device is reached through a link that a replug points at a fresh pty.
class KeptUsbCanAdapter {
 public:
  using Clock = std::chrono::steady_clock;
  struct Received {
    enum Kind { kTarget, kEnable, kDisable, kSetZero, kStatus } kind;
    double value = 0;     // a target's position
    double distance = 0;  // from where the motor was when it took the target
    bool kept = false;    // taken while stalled, delivered on the resume
    Clock::time_point at;
  };

  KeptUsbCanAdapter(uint32_t motor_id, uint32_t master_id, size_t capacity);
  ~KeptUsbCanAdapter();
  KeptUsbCanAdapter(const KeptUsbCanAdapter&) = delete;
  KeptUsbCanAdapter& operator=(const KeptUsbCanAdapter&) = delete;

  const std::string& devicePath() const { return link_; }
  // From now on bytes are taken but not delivered; the motor's answers to the next
  // `late_answers` frames already on the bus wait in the adapter too.
  void stall(int late_answers);
  void resume();
  void push(double by);   // turns the motor by hand
  void replug();          // the old device goes away, a new one appears under the same link
  double position();
  bool enabled();
  std::vector<Received> received();
  bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

 private:
  void openPty();
  void run();
  void deliver(const uint8_t* record);
  void answer(const uint8_t* data, size_t n);

  const uint32_t motor_id_;
  const uint32_t master_id_;
  const size_t capacity_;
  std::string dir_;
  std::string link_;
  int master_fd_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint8_t> taken_;
  std::vector<uint8_t> held_answers_;
  std::vector<Received> received_;
  bool stalled_ = false;
  int late_answers_ = 0;
  bool delivering_kept_ = false;
  size_t kept_bytes_ = 0;  // of taken_, taken while stalled
  double position_ = 0.5;
  double zero_ = 0.0;
  bool enabled_ = false;
  uint32_t mode_ = 1;
  bool stop_ = false;
  std::thread thread_;
};
