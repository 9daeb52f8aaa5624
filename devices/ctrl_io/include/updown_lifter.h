#pragma once

#include <yaml-cpp/yaml.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "ctrl_io_interface.h"
#include "updown_lifter_config.h"

typedef struct _modbus modbus_t;

// Results of the lifter besides 0.
namespace lifter_error {
constexpr int kUnknownCommand = -1;  // setIoCmd value that names no position
constexpr int kBadSettings = -2;     // ctrl_io_init_para unusable: every command is refused
constexpr int kPortClosed = -3;      // the serial device cannot be opened
constexpr int kNotAnswering = -5;    // no answer from the controller within the stale limit
constexpr int kDeviceFault = -6;     // the controller's fault register is non-zero
constexpr int kBadArgument = -22;    // null status pointer
// A target or status read the controller refused with Modbus exception `exception` (1 to 11):
// -100 - exception.
constexpr int kRefusedBase = -100;
constexpr int refused(int exception) { return kRefusedBase - exception; }
}  // namespace lifter_error

// A lifting column behind a Modbus RTU controller (libmodbus). setIoCmd moves to a named
// position; getIoStatus writes 1 once a reading taken after the target was written lies
// within the tolerance of it, 0 before that (and before the first command).
// The control thread never touches the bus: a worker thread writes targets and polls the
// present position (and fault register), and both operations only read its latest results
// under a short lock. A target given while the controller is silent or reports a fault is
// refused, and one not written before the link is found silent is dropped, so the column never
// starts late. A target the controller refuses with a Modbus exception fails its status at once
// with lifter_error::refused(exception): the controller answered, it is no silent link. So does
// a status read it refuses, until a read is served again; no target is taken meanwhile.
class UpdownLifter : public CtrlIoInterface {
 public:
  explicit UpdownLifter(const YAML::Node& init_para);
  ~UpdownLifter() override;
  UpdownLifter(const UpdownLifter&) = delete;
  UpdownLifter& operator=(const UpdownLifter&) = delete;

  int setIoCmd(int io_cmd) override;
  int getIoStatus(int* status) override;
  // A target not written yet is dropped.
  void cancelIoCmd() override;

  bool settingsValid() const { return settings_valid_; }
  const UpdownLifterConfig& config() const { return config_; }
  // The controller's answers are this old at most before the link counts as silent.
  std::chrono::milliseconds staleLimit() const;

 private:
  using Clock = std::chrono::steady_clock;

  // What the worker has learnt; guarded by mutex_.
  struct Link {
    bool port_open = false;
    bool polled = false;  // at least one exchange was tried
    bool answered_once = false;
    Clock::time_point last_answer{};
    bool answering = false;  // the worker's verdict after its last exchange
    uint16_t position = 0;
    uint16_t fault = 0;
    int read_refusal = 0;  // the Modbus exception of the last status read, 0 when served
  };
  // The target in flight; guarded by mutex_.
  struct Move {
    unsigned generation = 0;  // 0: nothing commanded yet
    uint16_t target = 0;
    bool pending = false;    // not yet written to the controller
    unsigned confirmed = 0;  // generation whose write preceded the last reading
    unsigned refused_generation = 0;  // generation the controller refused, with its code
    int refused_code = 0;
  };

  void run();
  bool openPort();
  void closePort();
  unsigned exchange();
  // 0 when written, the Modbus exception code when the controller refused it, -1 without an
  // answer.
  int writeTarget(uint16_t counts);
  // 0 when read, the Modbus exception code when the controller refused it, -1 without an answer.
  int readRegister(int address, bool input, uint16_t* value);
  void noteLinkChangeLocked(bool answering, uint16_t fault, bool first_verdict);
  void noteRefusalLocked(const Move& move, int exception);
  void noteReadRefusalLocked(int exception);
  void say(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  UpdownLifterConfig config_;
  bool settings_valid_ = false;
  std::string name_;  // device path as given, for messages

  modbus_t* ctx_ = nullptr;  // settings applied once; the worker's alone once it runs
  bool connected_ = false;
  bool reported_unopenable_ = false;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  Link link_;
  Move move_;
  std::thread worker_;
};
