#pragma once

#include <poll.h>

#include <cerrno>
#include <ctime>

// Waits at most timeout_us for `fd` to become readable: 1 readable, 0 timed out (or
// interrupted), -1 when the descriptor is broken.
inline int waitReadable(int fd, int timeout_us) {
  pollfd p{fd, POLLIN, 0};
  const int us = timeout_us < 0 ? 0 : timeout_us;
  timespec timeout{us / 1000000, (us % 1000000) * 1000L};
  const int r = ::ppoll(&p, 1, &timeout, nullptr);
  if (r < 0) return errno == EINTR ? 0 : -1;
  if (r == 0) return 0;
  return (p.revents & (POLLERR | POLLNVAL)) ? -1 : 1;
}
