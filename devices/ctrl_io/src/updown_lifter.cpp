#include "updown_lifter.h"

#include <modbus/modbus.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "lifter_modbus_context.h"

namespace {

// An unopenable device is tried again this often, so a lifter plugged in later is found.
constexpr std::chrono::milliseconds kReopenPeriod{1000};

// Errors after which the open device is useless (an adapter pulled out): close and reopen.
bool deviceGone(int error) {
  return error == EIO || error == ENXIO || error == ENODEV || error == EBADF;
}

std::string nameOf(const YAML::Node& node) {
  try {
    const YAML::Node dev_name = node.IsMap() ? node["dev_name"] : YAML::Node();
    return dev_name.IsScalar() ? dev_name.Scalar() : std::string("?");
  } catch (const YAML::Exception&) {
    return "?";
  }
}

}  // namespace

UpdownLifter::UpdownLifter(const YAML::Node& init_para) : name_(nameOf(init_para)) {
  std::string error;
  settings_valid_ = parseUpdownLifterConfig(init_para, &config_, &error);
  if (!settings_valid_) {
    say("unusable settings: %s; the lifter refuses every command", error.c_str());
    return;
  }
  std::string refused;
  ctx_ = newLifterModbusContext(config_, &refused);
  if (ctx_ == nullptr) {
    say("%s; the lifter refuses every command", refused.c_str());
    settings_valid_ = false;
    return;
  }
  // Opened here so that the first command already knows whether the device exists.
  link_.port_open = openPort();
  worker_ = std::thread(&UpdownLifter::run, this);
}

UpdownLifter::~UpdownLifter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
  if (ctx_ != nullptr) modbus_free(ctx_);
}

void UpdownLifter::say(const char* format, ...) const {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (settings_valid_) {
    std::fprintf(stderr, "UpdownLifter id %d on \"%s\": %s\n", config_.slave_id, name_.c_str(),
                 text);
  } else {
    std::fprintf(stderr, "UpdownLifter on \"%s\": %s\n", name_.c_str(), text);
  }
}

std::chrono::milliseconds UpdownLifter::staleLimit() const {
  // Three polls, each of which may wait a full response time per register it reads.
  return std::chrono::milliseconds(3 * (config_.poll_period_ms + 3 * config_.response_timeout_ms));
}

// ---- Control-thread side: only the cached state, under a short lock -------------------------

int UpdownLifter::setIoCmd(int io_cmd) {
  if (!settings_valid_) {
    say("command %d refused: the settings are unusable", io_cmd);
    return lifter_error::kBadSettings;
  }
  const auto named = config_.positions.find(io_cmd);
  if (named == config_.positions.end()) {
    say("command %d names no position; refused", io_cmd);
    return lifter_error::kUnknownCommand;
  }
  int refused = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!link_.port_open) {
      refused = lifter_error::kPortClosed;
    } else if (link_.polled && !link_.answering) {
      refused = lifter_error::kNotAnswering;
    } else if (link_.read_refusal != 0) {
      refused = lifter_error::refused(link_.read_refusal);
    } else if (link_.fault != 0) {
      refused = lifter_error::kDeviceFault;
    } else {
      move_.generation += 1;
      move_.target = config_.countsOf(named->second);
      move_.pending = true;
    }
  }
  if (refused == 0) {
    wake_.notify_all();
  } else {
    say("command %d refused: %s", io_cmd,
        refused == lifter_error::kPortClosed     ? "the device cannot be opened"
        : refused == lifter_error::kNotAnswering ? "the controller does not answer"
        : refused == lifter_error::kDeviceFault  ? "the controller reports a fault"
                                                 : "the controller refuses status reads");
  }
  return refused;
}

int UpdownLifter::getIoStatus(int* status) {
  if (status == nullptr) return lifter_error::kBadArgument;
  if (!settings_valid_) return lifter_error::kBadSettings;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!link_.port_open) return lifter_error::kPortClosed;
  // Before the worker's first exchange nothing is known yet: not done, and no failure either.
  if (link_.polled && !link_.answering) return lifter_error::kNotAnswering;
  if (link_.read_refusal != 0) return lifter_error::refused(link_.read_refusal);
  if (link_.fault != 0) return lifter_error::kDeviceFault;
  if (move_.generation != 0 && move_.refused_generation == move_.generation) {
    return move_.refused_code;
  }
  const bool confirmed = move_.generation != 0 && move_.confirmed == move_.generation;
  const double error = config_.positionOf(link_.position) - config_.positionOf(move_.target);
  *status = confirmed && std::fabs(error) <= config_.position_tolerance ? 1 : 0;
  return 0;
}

void UpdownLifter::cancelIoCmd() {
  std::lock_guard<std::mutex> lock(mutex_);
  move_.pending = false;
}

// ---- Worker thread: the only user of the bus ------------------------------------------------

void UpdownLifter::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (!connected_) {
      lock.unlock();
      const bool opened = openPort();
      lock.lock();
      link_.port_open = opened;
      if (!opened) {
        wake_.wait_for(lock, kReopenPeriod, [this] { return stopping_; });
        continue;
      }
    }
    lock.unlock();
    const unsigned handled = exchange();
    lock.lock();
    wake_.wait_for(lock, std::chrono::milliseconds(config_.poll_period_ms),
                   [this, handled] { return stopping_ || move_.generation != handled; });
  }
  lock.unlock();
  closePort();
}

// The context keeps its settings across a close, so a reopen needs only the connect.
bool UpdownLifter::openPort() {
  if (modbus_connect(ctx_) != 0) {
    if (!reported_unopenable_) say("cannot open the device: %s", modbus_strerror(errno));
    reported_unopenable_ = true;  // one line until it opens
    return false;
  }
  if (reported_unopenable_) say("the device is open again");
  reported_unopenable_ = false;
  connected_ = true;
  return true;
}

void UpdownLifter::closePort() {
  if (!connected_) return;
  modbus_close(ctx_);
  connected_ = false;
}

// One round: the pending target (if any), then the present position and the fault register.
// A reading confirms the target of the generation taken at the start: that target was either
// written in this round or in an earlier one. Returns that generation.
unsigned UpdownLifter::exchange() {
  Move move;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    move = move_;
  }
  bool ok = true;
  int refusal = 0;  // an exception is an answer: the reads below still run
  if (move.pending) {
    const int written = writeTarget(move.target);
    if (written > 0) refusal = written;
    ok = written >= 0;
  }
  uint16_t position = 0;
  uint16_t fault = 0;
  int read = ok ? readRegister(config_.position_register, config_.position_input_register,
                               &position)
                : -1;
  if (read == 0 && config_.fault_register != UpdownLifterConfig::kNoRegister) {
    read = readRegister(config_.fault_register, false, &fault);
  }
  ok = read == 0;
  const int read_refusal = read > 0 ? read : 0;  // refused, yet answered
  const int error = errno;

  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = Clock::now();
    const bool first_verdict = !link_.polled;
    link_.polled = true;
    if (refusal != 0) noteRefusalLocked(move, refusal);
    if (ok || read_refusal != 0) {
      link_.answered_once = true;
      link_.last_answer = now;
      noteReadRefusalLocked(read_refusal);
    }
    if (ok) {
      link_.position = position;
      if (refusal == 0) {
        if (move.pending && move_.generation == move.generation) move_.pending = false;
        move_.confirmed = move.generation;
      }
    }
    const bool answering = ok || read_refusal != 0 ||
                           (link_.answered_once && now - link_.last_answer <= staleLimit());
    if (!answering) move_.pending = false;  // never start late
    noteLinkChangeLocked(answering, ok ? fault : link_.fault, first_verdict);
  }
  if (!ok && deviceGone(error)) {
    closePort();
    std::lock_guard<std::mutex> lock(mutex_);
    link_.port_open = false;
  }
  return move.generation;
}

// The register value was range-checked when the settings were read; the column only moves
// to one of the named positions.
int UpdownLifter::writeTarget(uint16_t counts) {
  const auto written = [](int result) {
    if (result == 1) return 0;
    const int exception = errno - MODBUS_ENOBASE;
    return exception > 0 && exception < MODBUS_EXCEPTION_MAX ? exception : -1;
  };
  modbus_flush(ctx_);
  const int target = written(modbus_write_register(ctx_, config_.target_register, counts));
  if (target != 0 || config_.run_register == UpdownLifterConfig::kNoRegister) return target;
  return written(modbus_write_register(ctx_, config_.run_register, config_.run_value));
}

// The controller's word on this target is final: it is not written again, and the command
// waiting for it learns at once.
void UpdownLifter::noteRefusalLocked(const Move& move, int exception) {
  if (move_.generation != move.generation) return;  // a newer target is on its way
  move_.pending = false;
  move_.refused_generation = move.generation;
  move_.refused_code = lifter_error::refused(exception);
  say("target %u refused by the controller: Modbus exception %d (%s), code %d",
      static_cast<unsigned>(move.target), exception, modbus_strerror(MODBUS_ENOBASE + exception),
      move_.refused_code);
}

int UpdownLifter::readRegister(int address, bool input, uint16_t* value) {
  modbus_flush(ctx_);
  const int count = input ? modbus_read_input_registers(ctx_, address, 1, value)
                          : modbus_read_registers(ctx_, address, 1, value);
  if (count == 1) return 0;
  const int exception = errno - MODBUS_ENOBASE;
  return exception > 0 && exception < MODBUS_EXCEPTION_MAX ? exception : -1;
}

// Once when the controller starts refusing status reads, and once when it serves them again.
void UpdownLifter::noteReadRefusalLocked(int exception) {
  if (exception == link_.read_refusal) return;
  if (exception != 0) {
    say("status read refused by the controller: Modbus exception %d (%s), code %d", exception,
        modbus_strerror(MODBUS_ENOBASE + exception), lifter_error::refused(exception));
  } else {
    say("status reads served again");
  }
  link_.read_refusal = exception;
}

// Printed under the lock, so whoever sees the new state finds the line already written; it
// happens only when the link or the fault changes. A lifter that answers from the start is
// not announced.
void UpdownLifter::noteLinkChangeLocked(bool answering, uint16_t fault, bool first_verdict) {
  if (first_verdict ? !answering : answering != link_.answering) {
    say(answering ? "the controller answers again" : "the controller does not answer");
  }
  if (fault != link_.fault) {
    if (fault != 0) {
      say("the controller reports fault 0x%04X", fault);
    } else {
      say("the controller's fault has cleared");
    }
  }
  link_.answering = answering;
  link_.fault = fault;
}
