#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A pseudo-terminal pair standing in for a serial device: the driver under test opens
// `devicePath()`, a simulated device reads and writes the other end.
class PtyPair {
 public:
  PtyPair();  // throws std::runtime_error when no pty can be had
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& devicePath() const { return device_path_; }
  int simulatorFd() const { return master_fd_; }

  // Simulator side: bytes the driver wrote, waiting at most timeout_ms for the first one.
  std::vector<uint8_t> read(int timeout_ms, size_t max_bytes = 4096);
  // Simulator side: bytes for the driver to read.
  void write(const std::vector<uint8_t>& bytes);

 private:
  int master_fd_ = -1;
  int slave_fd_ = -1;  // kept open so the simulator side never sees a hang-up between opens
  std::string device_path_;
};
