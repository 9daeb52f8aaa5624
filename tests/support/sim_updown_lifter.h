#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pty_pair.h"

typedef struct _modbus modbus_t;
typedef struct _modbus_mapping_t modbus_mapping_t;

// A lifting column's Modbus RTU controller on a pseudo-terminal, answered by libmodbus's own
// server calls in a thread of its own. The column moves at `counts_per_second` towards the
// target register, however often it is asked (after the run register was written, when it has
// one); at the target it stops and the run register reads 0 again.
class SimUpdownLifter {
 public:
  struct Registers {
    int target = 0x10;
    int position = 0x11;
    bool position_is_input = false;  // the present position is an input register
    int run = -1;                    // -1: the column moves as soon as the target changes
    int fault = -1;                  // -1: no fault register
  };

  SimUpdownLifter(int slave_id, Registers registers, int counts_per_second);
  ~SimUpdownLifter();
  SimUpdownLifter(const SimUpdownLifter&) = delete;
  SimUpdownLifter& operator=(const SimUpdownLifter&) = delete;

  const std::string& devicePath() const { return pty_.devicePath(); }

  // Silent: requests are read and dropped and the column stands, as with a controller without
  // power.
  void setSilent(bool silent) { silent_ = silent; }
  // Writes to the target register are answered with this Modbus exception and not taken, as a
  // controller does with a target it cannot reach; 0 takes them again.
  void refuseTargets(int exception) { refuse_targets_ = exception; }
  // Reads of the position register are answered with this Modbus exception (a controller whose
  // register map differs from the settings); 0 serves them again.
  void refuseReads(int exception) { refuse_reads_ = exception; }
  void setFault(uint16_t code);
  void setPosition(uint16_t counts);
  uint16_t position() const;
  // Register writes served so far, in order: (address, value).
  std::vector<std::pair<int, uint16_t>> writes() const;
  int requestsServed() const { return served_; }

 private:
  void serve();
  void record(const uint8_t* request, int length);
  int refusal(const uint8_t* request, int length) const;
  void move(double seconds);           // mutex_ held
  uint16_t& positionRegister() const;  // mutex_ held

  PtyPair pty_;
  const Registers registers_;
  const int counts_per_second_;
  double travel_ = 0.0;  // counts earned by elapsed time but not moved yet
  modbus_t* ctx_ = nullptr;
  modbus_mapping_t* map_ = nullptr;
  mutable std::mutex mutex_;  // map_ and writes_
  std::vector<std::pair<int, uint16_t>> writes_;
  std::atomic<bool> silent_{false};
  std::atomic<int> refuse_targets_{0};
  std::atomic<int> refuse_reads_{0};
  std::atomic<bool> running_{true};
  std::atomic<int> served_{0};
  std::thread thread_;
};
