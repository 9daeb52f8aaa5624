// Counts heap allocations inside control cycles: the loop itself allocates nothing per cycle.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "interpolator.h"
#include "robot.h"
#include "status_logger.h"
#include "null_status_publisher.h"
#include "zentarc.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};


}  // namespace

// Replaces the global operator new for the whole test binary and counts calls only while counting
// is set. A zero-byte request is rounded up to 1 byte.
void* operator new(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Both delete forms must free, since memory comes from malloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

TEST(ControlCycleAllocationTest, IdleCycleWithStatusPublicationAllocatesNothing) {
  auto robot = std::make_shared<Zentarc>(std::string(ARM_CONFIG_DIR) + "/tervane_6axis.yaml");
  for (AxisPara& axis : robot->getRobotPara().axis_paras) axis.motor->setEnableStatus(true);
  Interpolator loop(robot);
  loop.status_publisher_ = std::make_shared<NullStatusPublisher>();
  // Building the topic names allocates here, before counting starts.
  for (int item = 0; item <= 22; ++item) loop.addPublishTopic(item, "item" + std::to_string(item));
  loop.interpolatorCallback();  // first cycle sizes everything

  allocations = 0;
  counting = true;
  for (int i = 0; i < 100; ++i) loop.interpolatorCallback();
  counting = false;
  EXPECT_EQ(allocations.load(), 0);
}
