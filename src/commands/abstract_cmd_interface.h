#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>

class Robot;

// What a producer knew of the stops when it checked a request: the loop's count of stop and
// emergency-stop requests at that check, and when the request arrived (arrival_clock.h). A stop
// requested after the check, or one that arrived after the request did (a request that waited
// behind another is judged by its arrival, not by when its handler ran), refuses it.
struct StopMark {
  static constexpr std::uint64_t kNotChecked = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t stops = kNotChecked;  // kNotChecked: never refused
  std::int64_t arrival_ns = 0;
};

// Type code by which the control loop dispatches a command.
enum CmdType : int {
  ALLAXISESJOINTPLANCMD = 0,
  GENERALCARTESIANPLANCMD = 1,
  SETIOCMD = 2,
  MOTORIOCMD = 3,
  FORCECONTROLCMD = 4,
};

// A motion command: it moves the arm along a plan.
inline bool isPlanCmd(int type) {
  return type == ALLAXISESJOINTPLANCMD || type == GENERALCARTESIANPLANCMD;
}

// How far a command got.
enum CmdExeState : int {
  CMD_EXE_SUCCESS = 0,
  CMD_EXE_WAIT = 1,     // constructed, not yet taken by the control loop
  CMD_EXE_RUNNING = 2,  // taken by the control loop
  CMD_EXE_TIMEOUT = 3,
  CMD_EXE_FAILED = 4,   // failed or aborted (motors disabled, stop, motor failure)
};

// Base of every command carried from the command node to the control loop. Created with new,
// owned by the command queue and then by the control loop, always deleted through this base.
// The loop tells the kinds apart by cmd_type_ and converts the pointer to the subclass.
class AbstractCmdInterface {
 public:
  explicit AbstractCmdInterface(std::shared_ptr<Robot> robot);
  virtual ~AbstractCmdInterface();

  AbstractCmdInterface(const AbstractCmdInterface&) = delete;
  AbstractCmdInterface& operator=(const AbstractCmdInterface&) = delete;

  int getCmdState() const { return cmd_state_.load(); }
  void setCmdState(int state) { cmd_state_.store(state); }
  bool getBlockFlag() const { return block_flag_.load(); }
  void setBlockFlag(bool block) { block_flag_.store(block); }

  int cmd_type_ = -1;  // a CmdType, set by the subclass constructor
  // The loop writes the state and reads the block flag every cycle, while a waiting producer
  // reads the state and clears the flag from another thread.
  std::atomic<int> cmd_state_{CMD_EXE_WAIT};
  // Set by a producer that waits for the outcome: the loop keeps the ended command until the
  // producer clears it.
  std::atomic<bool> block_flag_{false};
  // What the producer knew of the stops when it last checked the request, just before its push:
  // a stop counted after that check, or one that arrived after the request, must still catch the
  // command. Unchecked: never.
  StopMark stop_mark_;

 protected:
  std::shared_ptr<Robot> robot_;
  int reserved_ = 2;  // kept for record layout; never read
};
