#include "socket_can.h"

#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "wait_readable.h"

std::unique_ptr<SocketCan> SocketCan::open(const std::string& name, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = "CAN interface " + name + ": " + why;
    return nullptr;
  };
  if (name.empty() || name.size() >= IFNAMSIZ) return fail("not a valid interface name");
  const unsigned index = if_nametoindex(name.c_str());
  if (index == 0) return fail(std::strerror(errno));
  const int fd = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, CAN_RAW);
  if (fd < 0) return fail(std::string("cannot open a CAN socket (") + std::strerror(errno) + ")");
  sockaddr_can address{};
  address.can_family = AF_CAN;
  address.can_ifindex = static_cast<int>(index);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    const int saved = errno;
    ::close(fd);
    return fail(std::string("cannot bind (") + std::strerror(saved) + ")");
  }
  return std::unique_ptr<SocketCan>(new SocketCan(fd, name));
}

SocketCan::~SocketCan() { ::close(fd_); }

can_frame SocketCan::toKernel(const CanFrame& frame) {
  can_frame kernel{};
  kernel.can_id = frame.id & CAN_SFF_MASK;
  kernel.can_dlc = std::min<uint8_t>(frame.length, CAN_MAX_DLEN);
  std::memcpy(kernel.data, frame.data.data(), kernel.can_dlc);
  return kernel;
}

bool SocketCan::fromKernel(const can_frame& kernel, CanFrame* frame) {
  if (kernel.can_id & (CAN_EFF_FLAG | CAN_RTR_FLAG | CAN_ERR_FLAG)) return false;
  if (kernel.can_dlc > CAN_MAX_DLEN) return false;
  frame->id = kernel.can_id & CAN_SFF_MASK;
  frame->length = kernel.can_dlc;
  frame->data.fill(0);
  std::memcpy(frame->data.data(), kernel.data, kernel.can_dlc);
  return true;
}

int SocketCan::send(const CanFrame* frames, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const can_frame kernel = toKernel(frames[i]);
    for (;;) {
      const ssize_t n = ::write(fd_, &kernel, sizeof(kernel));
      if (n == static_cast<ssize_t>(sizeof(kernel))) break;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == ENOBUFS)) {
        // Transmit queue full: give the controller a moment, never hang on a dead bus.
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, 5) > 0 && !(p.revents & (POLLERR | POLLHUP | POLLNVAL))) continue;
      }
      return -1;
    }
  }
  return 0;
}

int SocketCan::receive(CanFrame* frames, size_t capacity, int timeout_us) {
  if (capacity == 0) return 0;
  const int ready = waitReadable(fd_, timeout_us);
  if (ready <= 0) return ready;
  size_t count = 0;
  while (count < capacity) {
    can_frame kernel{};
    const ssize_t n = ::read(fd_, &kernel, sizeof(kernel));
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) break;
      return count > 0 ? static_cast<int>(count) : -1;
    }
    if (n != static_cast<ssize_t>(sizeof(kernel))) break;
    if (fromKernel(kernel, &frames[count])) ++count;
  }
  return static_cast<int>(count);
}
