/*
 * Replaces the global allocation operators for this whole test binary so each new bumps a counter,
 * then checks that a hundred forward-kinematics and end-pose calls leave it unchanged. Setup, the
 * captured printout and one warm-up call all happen before the counter is sampled.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "sample_arm.h"
#include "zentarc_kinematics.h"

// Counts heap allocations in this test binary, to show the control-cycle path allocates nothing.
namespace {
std::atomic<long> g_allocations{0};
}

void* operator new(std::size_t size) {
  ++g_allocations;
  // Size 0 is turned into 1 because malloc(0) may return null, which would throw a spurious
  // bad_alloc.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

TEST(ForwardKinematicsCycle, AllocatesNothing) {
  ZentarcKinematics kin(sample_arm::robotPara());
  const MdhPara mdh = sample_arm::mdh();
  testing::internal::CaptureStdout();
  ASSERT_EQ(kin.setMdhPara(mdh.zds, mdh.xas, mdh.alphas, mdh.qzeros), 0);
  testing::internal::GetCapturedStdout();
  const std::vector<double> q = {0.3, 0.2, 1.0, 0.5, 0.7, -1.0};
  kin.forwardKinematics(q);

  const long before = g_allocations.load();
  Eigen::Matrix4d sum = Eigen::Matrix4d::Zero();
  for (int i = 0; i < 100; ++i) {
    sum += kin.forwardKinematics(q);
    sum += kin.computeEndPose(q);
  }
  EXPECT_EQ(g_allocations.load() - before, 0);
  EXPECT_TRUE(sum.allFinite());
}
