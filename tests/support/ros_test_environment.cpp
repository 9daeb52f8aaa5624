// Linked into every test program that starts ROS 2: before main runs, it keeps the program (and
// every process it starts) on loopback and in a DDS domain of its own, however the program was
// started. ctest cannot carry two environment variables through discovered tests.
//
// The domain is one no other running test process holds (a lock file per domain, held for the
// process's life), not one per program: ctest runs each case of a program as a process of its
// own, side by side, and in a shared domain every participant that leaves makes the others'
// middleware unmatch it. Debian's Fast DDS can deadlock there (the unmatching writer waits for
// the flow controller's thread while that thread waits for the writer), and the test then hangs.
// A test program started by a test process (one running itself in another role) keeps the
// domain it inherits: the two processes must meet there.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#ifndef ARM_TEST_ROS_DOMAIN_ID
#error "ARM_TEST_ROS_DOMAIN_ID must name the test program's DDS domain"
#endif

#define ARM_TEST_STRINGIFY_(x) #x
#define ARM_TEST_STRINGIFY(x) ARM_TEST_STRINGIFY_(x)

namespace {

// No test program names a domain in this range.
constexpr int kFirstPooledDomain = 20;
constexpr int kPooledDomains = 40;

// The first free pooled domain from one the process id picks; the program's own domain when all
// are taken. The lock's descriptor stays open until the process ends.
std::string takeDomain() {
  for (int i = 0; i < kPooledDomains; ++i) {
    const int domain = kFirstPooledDomain + (static_cast<int>(getpid()) + i) % kPooledDomains;
    const std::string path = "/tmp/arm-test-dds-domain-" + std::to_string(domain) + ".lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return std::to_string(domain);
    close(fd);
  }
  return ARM_TEST_STRINGIFY(ARM_TEST_ROS_DOMAIN_ID);
}

// Set by the process that took a domain; every process it starts inherits it.
constexpr const char* kDomainTakenVariable = "ARM_TEST_ROS_DOMAIN_TAKEN";

struct RosTestEnvironment {
  RosTestEnvironment() {
    setenv("ROS_LOCALHOST_ONLY", "1", 0);
    const char* taken = std::getenv(kDomainTakenVariable);
    if (taken != nullptr && *taken != '\0') return;
    const std::string domain = takeDomain();
    setenv("ROS_DOMAIN_ID", domain.c_str(), 1);
    setenv(kDomainTakenVariable, domain.c_str(), 1);
  }
};

const RosTestEnvironment ros_test_environment;

}  // namespace
