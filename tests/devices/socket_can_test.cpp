#include "socket_can.h"

#include <gtest/gtest.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "damiao_bus.h"
#include "damiao_codec.h"

namespace {

// A CAN socket on a bus where nobody acknowledges: the kernel's transmit queue stays full, so
// every write fails with ENOBUFS at once while the socket polls writable. A stand-in for write(2)
// on a datagram socket pair gives exactly that. After kGiveUp writes it lets one through, so a
// send loop without a deadline ends in a failed test rather than a hung one.
class NobodyAcknowledges {
 public:
  static constexpr long kGiveUp = 2000000;

  NobodyAcknowledges() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, fds_), 0); }
  ~NobodyAcknowledges() { ::close(fds_[1]); }

  // The socket, taking over one end of the pair.
  std::unique_ptr<SocketCan> open(const std::string& name) {
    return SocketCan::adopt(fds_[0], name, [this](int, const void*, size_t size) -> ssize_t {
      if (++writes_ % kGiveUp == 0) return static_cast<ssize_t>(size);
      errno = ENOBUFS;
      return -1;
    });
  }
  long writes() const { return writes_; }

 private:
  int fds_[2] = {-1, -1};
  std::atomic<long> writes_{0};
};

TEST(SocketCanSendTest, ASendThatCannotLeaveFailsWithinItsDeadline) {
  NobodyAcknowledges bus;
  auto can = bus.open("can-test");
  CanFrame frames[2];
  EXPECT_EQ(can->send(frames, 2), 0u);
  EXPECT_GT(bus.writes(), 0);
  EXPECT_LT(bus.writes(), 1000) << "the send spun on a full transmit queue";
}

// With nobody acknowledging, the stuck disable stays queued (the outage path is told), and
// detaching and closing end within their bound, counting what never left.
TEST(SocketCanSendTest, DetachAndCloseEndAndCountWhatNeverLeft) {
  NobodyAcknowledges nobody;
  std::unique_ptr<CanBus> first = nobody.open("can-test");
  std::string error;
  auto bus = DamiaoBus::start(
      "can-test", [&first](std::string*) { return std::move(first); }, &error);
  ASSERT_TRUE(bus) << error;
  damiao::ModelLimits limits{};
  ASSERT_TRUE(damiao::modelLimits(4340, &limits));
  testing::internal::CaptureStderr();  // before the first probe fails
  const int one = bus->attach(1, 0x11, limits);
  const int two = bus->attach(2, 0x12, limits);
  ASSERT_EQ(bus->postHeld(one, DamiaoBus::Held::kEnable,
                          damiao::encodeSpecial(1, damiao::Special::kDisable)),
            0);
  ASSERT_EQ(bus->postHeld(two, DamiaoBus::Held::kEnable,
                          damiao::encodeSpecial(2, damiao::Special::kDisable)),
            0);
  ASSERT_EQ(bus->post(two, damiao::encodeStatusRequest(2), false), 0);
  bus->detach(one);
  bus.reset();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("damiao bus can-test: cannot write to the bus"), std::string::npos) << log;
  EXPECT_NE(log.find("damiaoMotor id 0x1 on can-test: queued frames not sent within 200 ms (1 "
                     "left unsent)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("damiao bus can-test: closed with 3 frames unsent after 200 ms"),
            std::string::npos)
      << log;
  EXPECT_LT(nobody.writes(), NobodyAcknowledges::kGiveUp);
}

// On a virtual CAN interface (ARM_TEST_VCAN, default vcan0) when the machine has one: frames go
// out and come back; extended and remote frames are refused.
TEST(SocketCanVcanTest, FramesRoundTripAndOddFramesAreRefused) {
  const char* env = std::getenv("ARM_TEST_VCAN");
  const std::string name = env ? env : "vcan0";
  if (if_nametoindex(name.c_str()) == 0) GTEST_SKIP() << "no interface " << name;
  std::string error;
  auto sender = SocketCan::open(name, &error);
  auto receiver = SocketCan::open(name, &error);
  ASSERT_TRUE(sender && receiver) << error;
  const int raw = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
  ASSERT_GE(raw, 0);
  sockaddr_can address{};
  address.can_family = AF_CAN;
  address.can_ifindex = static_cast<int>(if_nametoindex(name.c_str()));
  ASSERT_EQ(::bind(raw, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  for (canid_t flag : {CAN_EFF_FLAG, CAN_RTR_FLAG}) {
    can_frame odd{};
    odd.can_id = 0x11 | flag;
    odd.can_dlc = 8;
    ASSERT_EQ(::write(raw, &odd, sizeof(odd)), static_cast<ssize_t>(sizeof(odd)));
  }
  ::close(raw);
  CanFrame out;
  out.id = 0x12;
  out.data = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(sender->send(&out, 1), 1u);
  CanFrame in[4];
  int n = 0;
  for (int tries = 0; tries < 100 && n == 0; ++tries) n = receiver->receive(in, 4, 20000);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(in[0].id, 0x12u);
  EXPECT_EQ(in[0].data, out.data);
}

}  // namespace
