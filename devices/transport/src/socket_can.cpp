/*
 * Wraps a raw SocketCAN socket bound to one interface. Frames are converted through toKernel and
 * fromKernel. send shares a single kSendTimeout deadline across all its frames and retries a full
 * queue through waitToRetry. receive waits for the first frame and then drains whatever is queued
 * without blocking.
 */
#include "socket_can.h"

#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "wait_readable.h"

std::unique_ptr<SocketCan> SocketCan::open(const std::string& name, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = "CAN interface " + name + ": " + why;
    return nullptr;
  };
  // IFNAMSIZ includes the terminating NUL, so a valid name must be shorter than it.
  if (name.empty() || name.size() >= IFNAMSIZ) return fail("not a valid interface name");
  const unsigned index = if_nametoindex(name.c_str());
  if (index == 0) return fail(std::strerror(errno));
  const int fd = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, CAN_RAW);
  if (fd < 0) return fail(std::string("cannot open a CAN socket (") + std::strerror(errno) + ")");
  sockaddr_can address{};
  address.can_family = AF_CAN;
  address.can_ifindex = static_cast<int>(index);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    // errno is saved because close may overwrite it.
    const int saved = errno;
    ::close(fd);
    return fail(std::string("cannot bind (") + std::strerror(saved) + ")");
  }
  return std::unique_ptr<SocketCan>(new SocketCan(fd, name, ::write));
}

std::unique_ptr<SocketCan> SocketCan::adopt(int fd, std::string name, WriteCall write) {
  return std::unique_ptr<SocketCan>(new SocketCan(fd, std::move(name), std::move(write)));
}

SocketCan::~SocketCan() { ::close(fd_); }

can_frame SocketCan::toKernel(const CanFrame& frame) {
  can_frame kernel{};
  // Only the 11-bit identifier is kept, and a length above 8 is cut to 8.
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
  // Bytes past the length are zeroed instead of keeping whatever the frame held before.
  frame->data.fill(0);
  std::memcpy(frame->data.data(), kernel.data, kernel.can_dlc);
  return true;
}

size_t SocketCan::send(const CanFrame* frames, size_t count) {
  // One deadline covers the whole call: if the first frame waits 2 ms of the 3 ms timeout, the
  // remaining frames share the last 1 ms.
  const auto deadline = std::chrono::steady_clock::now() + kSendTimeout;
  for (size_t i = 0; i < count; ++i) {
    const can_frame kernel = toKernel(frames[i]);
    for (;;) {
      const ssize_t n = write_(fd_, &kernel, sizeof(kernel));
      if (n == static_cast<ssize_t>(sizeof(kernel))) break;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == ENOBUFS) && waitToRetry(errno, deadline)) continue;
      // Frames 0 through i - 1 have gone out, while frame i and the ones after it have not.
      return i;  // a raw CAN write takes a whole frame or none
    }
  }
  return count;
}

// Transmit queue full: false once the send's deadline has passed or the socket is broken.
// ENOBUFS comes while the socket polls writable, so that wait is a short sleep, never a spin.
bool SocketCan::waitToRetry(int error, std::chrono::steady_clock::time_point deadline) const {
  // On ENOBUFS this sleeps at most 200 µs and retries without checking the socket. On EAGAIN it
  // polls for writability until the deadline. A poll timeout still returns true, so the next
  // failed write comes back here with the deadline already passed and gets false.
  constexpr auto kNoBufferPause = std::chrono::microseconds(200);
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  const auto wait = error == ENOBUFS ? std::min(left, kNoBufferPause) : left;
  if (error == ENOBUFS) {
    // left never exceeds kSendTimeout, so the nanosecond field stays below one second.
    const timespec pause{0, static_cast<long>(wait.count()) * 1000L};
    ::nanosleep(&pause, nullptr);
    return true;
  }
  pollfd p{fd_, POLLOUT, 0};
  const timespec timeout{0, static_cast<long>(wait.count()) * 1000L};
  const int r = ::ppoll(&p, 1, &timeout, nullptr);
  return r >= 0 && !(p.revents & (POLLERR | POLLHUP | POLLNVAL));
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
      // EAGAIN ends the drain once the queue is empty.
      if (errno == EAGAIN || errno == EINTR) break;
      // An error after some frames have been read returns those frames rather than -1.
      return count > 0 ? static_cast<int>(count) : -1;
    }
    if (n != static_cast<ssize_t>(sizeof(kernel))) break;
    // Refused frames are skipped without taking a slot.
    if (fromKernel(kernel, &frames[count])) ++count;
  }
  return static_cast<int>(count);
}
