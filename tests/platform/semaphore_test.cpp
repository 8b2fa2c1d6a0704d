/*
 * Checks that a Semaphore keeps count: Release adds units, a successful Wait takes one, and a
 * timed Wait returns false if none comes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/thread.h"

namespace zarv::platform {
namespace {

TEST(Semaphore, CountsReleases) {
  Semaphore s(1);
  s.Release(2);
  // One initial unit plus two released allow three waits; the fourth fails at once.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(s.Wait(0)) << i;
  EXPECT_FALSE(s.Wait(0));
  s.Release(0);
  EXPECT_FALSE(s.Wait(0));
}

TEST(Semaphore, TimedWaitExpiresWithoutRelease) {
  Semaphore s;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(s.Wait(20));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST(Semaphore, ReleaseWakesWaitersOnOtherThreads) {
  Semaphore s;
  std::atomic<int> woken{0};
  std::thread a([&] { woken += s.Wait(kWaitForever) ? 1 : 0; });
  std::thread b([&] { woken += s.Wait(2000) ? 1 : 0; });
  // Units released before a thread waits are kept, so either order works.
  s.Release(2);
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 2);
  EXPECT_FALSE(s.Wait(0));
}

}  // namespace
}  // namespace zarv::platform
