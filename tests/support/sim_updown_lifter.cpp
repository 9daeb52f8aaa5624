/*
 * Runs a Modbus RTU slave on the simulator end of a pseudo-terminal. A background thread receives
 * with a short timeout, moves the column by the time since its last turn, then refuses, records or
 * answers each request from a libmodbus register map. The map, the write log and the banked travel
 * are shared with the test thread under mutex_; silence, refusals and the request count are
 * atomics read without the lock. The destructor clears running_ and joins before freeing the
 * context and map.
 */
#include "sim_updown_lifter.h"

#include <modbus/modbus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace {

// Holding and input tables get 256 registers each, so every register number in Registers must stay
// below this.
constexpr int kRegisterCount = 0x100;
constexpr uint32_t kPollMicroseconds = 10000;  // how often the thread looks at running_

// Modbus sends words high byte first.
uint16_t word(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]); }

}  // namespace

SimUpdownLifter::SimUpdownLifter(int slave_id, Registers registers, int counts_per_second)
    : registers_(registers), counts_per_second_(counts_per_second) {
  // No coils or discrete inputs.
  map_ = modbus_mapping_new(0, 0, kRegisterCount, kRegisterCount);
  // The context only frames and checks messages: it serves the pty's simulator end, which it
  // neither opens nor closes.
  ctx_ = modbus_new_rtu(pty_.devicePath().c_str(), 9600, 'N', 8, 1);
  if (map_ == nullptr || ctx_ == nullptr) throw std::runtime_error("libmodbus: out of memory");
  modbus_set_slave(ctx_, slave_id);
  modbus_set_socket(ctx_, pty_.simulatorFd());
  // A receive gives up after this timeout, so the loop rechecks running_ and moves the column even
  // with no traffic.
  modbus_set_indication_timeout(ctx_, 0, kPollMicroseconds);
  thread_ = std::thread(&SimUpdownLifter::serve, this);
}

SimUpdownLifter::~SimUpdownLifter() {
  running_ = false;
  thread_.join();
  modbus_free(ctx_);  // not modbus_close: the pty pair owns the descriptor
  modbus_mapping_free(map_);
}

void SimUpdownLifter::serve() {
  uint8_t request[MODBUS_RTU_MAX_ADU_LENGTH];
  auto last = std::chrono::steady_clock::now();
  while (running_) {
    const int length = modbus_receive(ctx_, request);
    // Saved at once, before later calls can overwrite errno.
    const int error = errno;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    // The clock is reset even while silent, so a silent spell is never made up as travel later.
    if (!silent_) move(std::chrono::duration<double>(now - last).count());
    last = now;
    if (length == 0) continue;  // addressed to another slave
    if (length < 0) {
      // A timeout is normal idling; other receive errors flush the line so the next frame starts
      // clean.
      if (error != ETIMEDOUT) modbus_flush(ctx_);
      continue;
    }
    // Dropped after being read, so nothing is answered or recorded.
    if (silent_) continue;
    // A refused request neither changes the map nor enters the write log.
    if (const int exception = refusal(request, length)) {
      modbus_reply_exception(ctx_, request, static_cast<unsigned>(exception));
    } else {
      record(request, length);
      modbus_reply(ctx_, request, length, map_);
    }
    // Counts exception answers too.
    ++served_;
  }
}

// The exception a request is answered with, 0 for none.
int SimUpdownLifter::refusal(const uint8_t* request, int length) const {
  // Eight bytes is the shortest frame that carries a function, an address, a value and a CRC.
  if (length < 8) return 0;
  const uint8_t function = request[1];
  const int address = word(request + 2);
  // Only single-register target writes are refused; a multiple-register write covering the target
  // is taken.
  if (function == MODBUS_FC_WRITE_SINGLE_REGISTER && address == registers_.target) {
    return refuse_targets_;
  }
  const bool read = function == MODBUS_FC_READ_HOLDING_REGISTERS ||
                    function == MODBUS_FC_READ_INPUT_REGISTERS;
  // Read refusal needs the read to start exactly at the position register.
  return read && address == registers_.position ? refuse_reads_.load() : 0;
}

void SimUpdownLifter::record(const uint8_t* request, int length) {
  const uint8_t function = request[1];
  if (function == MODBUS_FC_WRITE_SINGLE_REGISTER && length >= 8) {
    writes_.emplace_back(word(request + 2), word(request + 4));
  } else if (function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS && length >= 9) {
    const int address = word(request + 2);
    const int count = word(request + 4);
    for (int i = 0; i < count && 7 + 2 * i + 1 < length; ++i) {
      writes_.emplace_back(address + i, word(request + 7 + 2 * i));
    }
  }
}

// Returns a reference into the map, so the caller must hold mutex_ while using it.
uint16_t& SimUpdownLifter::positionRegister() const {
  return registers_.position_is_input ? map_->tab_input_registers[registers_.position]
                                      : map_->tab_registers[registers_.position];
}

void SimUpdownLifter::move(double seconds) {
  const uint16_t target = map_->tab_registers[registers_.target];
  uint16_t& position = positionRegister();
  // Without a run register, only target and position decide whether the column moves.
  const bool stopped = registers_.run >= 0 && map_->tab_registers[registers_.run] == 0;
  if (stopped || position == target) {
    travel_ = 0.0;  // a standing column banks no travel
    return;
  }
  // Fractions are banked: at 250 counts/s, each 10 ms turn earns 2.5, moves 2 and keeps 0.5, and a
  // step never passes the target.
  travel_ += counts_per_second_ * seconds;
  const int step = std::min<int>(static_cast<int>(travel_), std::abs(target - position));
  travel_ -= step;
  position = static_cast<uint16_t>(position < target ? position + step : position - step);
  // Arriving clears run, as a controller reports a finished move.
  if (position == target && registers_.run >= 0) map_->tab_registers[registers_.run] = 0;
}

void SimUpdownLifter::setFault(uint16_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Without a fault register, the code is dropped.
  if (registers_.fault >= 0) map_->tab_registers[registers_.fault] = code;
}

void SimUpdownLifter::setPosition(uint16_t counts) {
  std::lock_guard<std::mutex> lock(mutex_);
  positionRegister() = counts;
  // The target follows, or the column would drive back to the old target.
  map_->tab_registers[registers_.target] = counts;
}

uint16_t SimUpdownLifter::position() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return positionRegister();
}

std::vector<std::pair<int, uint16_t>> SimUpdownLifter::writes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writes_;
}
