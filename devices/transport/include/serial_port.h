#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// A raw 8N1 serial line (a USB serial adapter, an RS-485 dongle or a pseudo-terminal in tests).
// Reads and writes may come from different threads; two writers must hold their own lock.
class SerialPort {
 public:
  // Opens `path` at `baud` (a standard rate up to 4 Mbaud). Null on failure, with a line in
  // `error` naming the path and the reason (missing device, no permission, not a tty, bad rate).
  static std::unique_ptr<SerialPort> open(const std::string& path, int baud, std::string* error);

  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Writes every byte; 0 on success, -1 when the line is gone or the write stalls.
  int writeAll(const uint8_t* data, size_t size);
  // As writeAll, with the number of bytes that did go into the line in `written`.
  int writeAll(const uint8_t* data, size_t size, size_t* written);
  // Reads what is there, waiting at most `timeout_us` for the first byte: the number of bytes
  // read, 0 on timeout, -1 when the line is gone.
  int readSome(uint8_t* data, size_t capacity, int timeout_us);
  // Drops bytes received but not read yet.
  void discardInput();
  // Drops bytes written but not sent yet (what waits in the operating system for the device).
  void discardOutput();
  // Bytes written but not sent yet, or -1 when the line cannot tell.
  long outputQueued() const;

  const std::string& path() const { return path_; }

 private:
  SerialPort(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};
