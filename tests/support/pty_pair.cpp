/*
 * Opens a pty pair in raw mode and keeps both ends open for its lifetime. It gives the simulator
 * side a polling read and a write that keeps going until every byte is written.
 */
#include "pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

PtyPair::PtyPair() {
  char name[256] = {0};
  if (openpty(&master_fd_, &slave_fd_, name, nullptr, nullptr) != 0) {
    throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
  }
  device_path_ = name;
  termios tio{};
  tcgetattr(slave_fd_, &tio);
  // Raw mode passes bytes through unchanged, with no echo and no line editing.
  cfmakeraw(&tio);
  tcsetattr(slave_fd_, TCSANOW, &tio);
  fcntl(master_fd_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_fd_, F_SETFD, FD_CLOEXEC);
}

PtyPair::~PtyPair() {
  if (slave_fd_ >= 0) ::close(slave_fd_);
  if (master_fd_ >= 0) ::close(master_fd_);
}

std::vector<uint8_t> PtyPair::read(int timeout_ms, size_t max_bytes) {
  std::vector<uint8_t> out;
  pollfd p{master_fd_, POLLIN, 0};
  // A timeout, or an event other than readable input, gives an empty vector; otherwise a single
  // read returns what is there, up to max_bytes.
  if (::poll(&p, 1, timeout_ms) <= 0 || !(p.revents & POLLIN)) return out;
  out.resize(max_bytes);
  ssize_t n = ::read(master_fd_, out.data(), out.size());
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

void PtyPair::write(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(master_fd_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      // Interrupted or full writes are retried at once until the line takes the rest of the bytes.
      if (errno == EINTR || errno == EAGAIN) continue;
      throw std::runtime_error(std::string("pty write: ") + std::strerror(errno));
    }
    done += static_cast<size_t>(n);
  }
}
