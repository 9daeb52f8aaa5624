/*
 * Opens a serial device as a raw non-blocking 8N1 line and gives it bounded writes and timed
 * reads. Waiting is done by poll and waitReadable rather than by the terminal settings, so no call
 * blocks without a limit.
 */
#include "serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "wait_readable.h"

namespace {

// Only the listed rates are accepted, and any other rate makes open fail before the device is
// touched.
bool baudConstant(int baud, speed_t* out) {
  static const struct {
    int rate;
    speed_t constant;
  } kRates[] = {{9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
                {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
                {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
                {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
                {3500000, B3500000}, {4000000, B4000000}};
  for (const auto& r : kRates) {
    if (r.rate == baud) {
      *out = r.constant;
      return true;
    }
  }
  return false;
}

void setError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

}  // namespace

std::unique_ptr<SerialPort> SerialPort::open(const std::string& path, int baud,
                                             std::string* error) {
  speed_t speed;
  if (!baudConstant(baud, &speed)) {
    setError(error, "serial port " + path + ": unsupported baud rate " + std::to_string(baud));
    return nullptr;
  }
  // O_NONBLOCK makes a write return EAGAIN when the buffer is full instead of blocking. O_NOCTTY
  // keeps the device from becoming the controlling terminal.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    setError(error, "serial port " + path + ": " + std::strerror(errno));
    return nullptr;
  }
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    setError(error, "serial port " + path + ": not a serial device (" + std::strerror(errno) + ")");
    ::close(fd);
    return nullptr;
  }
  // Raw mode with the receiver on, modem lines ignored, one stop bit and no hardware flow control
  // gives 8N1. Setting VMIN and VTIME to 0 makes read return at once with whatever has arrived.
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cflag &= ~(CSTOPB | CRTSCTS);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    setError(error, "serial port " + path + ": cannot configure (" + std::strerror(errno) + ")");
    ::close(fd);
    return nullptr;
  }
  // Drops any bytes left in either direction from before the open.
  tcflush(fd, TCIOFLUSH);
  return std::unique_ptr<SerialPort>(new SerialPort(fd, path));
}

SerialPort::~SerialPort() { ::close(fd_); }

int SerialPort::writeAll(const uint8_t* data, size_t size) {
  size_t written = 0;
  return writeAll(data, size, &written);
}

// written counts the bytes accepted so far, on failure as well as on success. Each wait for a full
// buffer lasts at most 20 ms, and a wait that finds no room by then fails the call.
int SerialPort::writeAll(const uint8_t* data, size_t size, size_t* written) {
  size_t& done = *written;
  done = 0;
  while (done < size) {
    ssize_t n = ::write(fd_, data + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return -1;
    // Output buffer full: wait a little for it to drain, but never hang on a dead line.
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, 20) <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return -1;
  }
  return 0;
}

int SerialPort::readSome(uint8_t* data, size_t capacity, int timeout_us) {
  if (capacity == 0) return 0;
  const int ready = waitReadable(fd_, timeout_us);
  if (ready <= 0) return ready;
  ssize_t n = ::read(fd_, data, capacity);
  if (n > 0) return static_cast<int>(n);
  // When the line was readable but nothing was read, the result counts as a timeout.
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  return -1;  // end of file or a read error: the line is gone
}

void SerialPort::discardInput() { tcflush(fd_, TCIFLUSH); }

void SerialPort::discardOutput() { tcflush(fd_, TCOFLUSH); }

// TIOCOUTQ reports the bytes still waiting in the driver's output queue.
long SerialPort::outputQueued() const {
  int queued = 0;
  return ::ioctl(fd_, TIOCOUTQ, &queued) == 0 ? queued : -1;
}
