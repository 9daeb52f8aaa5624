/*
 * Runs SerialPort against a pseudo-terminal pair. Bytes from writeAll must arrive unchanged on the
 * far side, and bytes written there must come back through readSome. A missing path, a
 * non-terminal or an unsupported baud rate must fail with an error naming the path.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pty_pair.h"
#include "serial_port.h"

TEST(SerialPort, CarriesBytesBothWaysOverAPty) {
  PtyPair pty;
  std::string error;
  auto port = SerialPort::open(pty.devicePath(), 1000000, &error);
  ASSERT_NE(port, nullptr) << error;

  // 0x0D, 0x0A, 0x11 and 0x13 are carriage return, line feed, XON and XOFF, which a terminal in
  // its default mode would map or consume.
  const std::vector<uint8_t> sent = {0x55, 0xAA, 0x00, 0xFF, 0x0D, 0x0A, 0x11, 0x13};
  ASSERT_EQ(port->writeAll(sent.data(), sent.size()), 0);
  EXPECT_EQ(pty.read(500), sent);  // raw: no byte translated or swallowed

  pty.write({0x03, 0x00, 0x7F});
  uint8_t buf[16];
  int n = port->readSome(buf, sizeof buf, 500000);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + n), (std::vector<uint8_t>{0x03, 0x00, 0x7F}));
  EXPECT_EQ(port->readSome(buf, sizeof buf, 2000), 0);  // nothing more: a timeout, not an error
}

TEST(SerialPort, RefusesWhatItCannotOpenWithALineNamingThePath) {
  struct Case {
    std::string path;
    int baud;
    std::string expected;
  };
  PtyPair pty;
  // /dev/null opens but is not a terminal. 12345 is refused even though the pty itself opens fine.
  const Case cases[] = {
      {"/dev/does-not-exist-arm", 115200, "No such file"},
      {"/dev/null", 115200, "not a serial device"},
      {pty.devicePath(), 12345, "unsupported baud rate 12345"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(SerialPort::open(c.path, c.baud, &error), nullptr) << c.path;
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
}
