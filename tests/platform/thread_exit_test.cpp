#include "platform/thread_exit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace zarv::platform {
namespace {

struct Released {
  std::vector<int> order;
};

struct Block {
  Released* log;
  int id;
};

void Release(void* p) {
  auto* block = static_cast<Block*>(p);
  block->log->order.push_back(block->id);
}

TEST(ReleaseAtThreadExit, RunsEachRegisteredReleaseWhenTheThreadEndsNewestFirst) {
  Released released;
  Block blocks[3] = {{&released, 1}, {&released, 2}, {&released, 3}};
  bool registered = true;
  std::thread t([&] {
    // The call stands left of &&, so every block is registered even after an earlier refusal.
    for (Block& b : blocks) registered = ReleaseAtThreadExit(&Release, &b) && registered;
    registered = registered && released.order.empty();  // nothing runs before the end
  });
  t.join();
  EXPECT_TRUE(registered);
  EXPECT_EQ(released.order, (std::vector<int>{3, 2, 1}));
}

TEST(ReleaseAtThreadExit, RefusesPastItsRoomAndANullRelease) {
  Released released;
  std::vector<Block> blocks(20, Block{&released, 0});
  int accepted = 0;
  bool nullRefused = false;
  std::thread t([&] {
    nullRefused = !ReleaseAtThreadExit(nullptr, &blocks[0]);
    for (Block& b : blocks) accepted += ReleaseAtThreadExit(&Release, &b) ? 1 : 0;
  });
  t.join();
  EXPECT_TRUE(nullRefused);
  EXPECT_GE(accepted, 4);  // room for the library's few per-thread caches
  EXPECT_LT(accepted, 20);
  // Accepted registrations must all run and refused ones must not, so the two counts agree.
  EXPECT_EQ(released.order.size(), static_cast<size_t>(accepted));  // every accepted one ran
}

// A release that registers another while its thread ends: that one runs too.
Block g_second{nullptr, 2};

void ReleaseAndRegister(void* p) {
  Release(p);
  ReleaseAtThreadExit(&Release, &g_second);
}

TEST(ReleaseAtThreadExit, AReleaseRegisteredWhileTheThreadEndsRunsToo) {
  Released released;
  g_second.log = &released;
  Block first{&released, 1};
  bool registered = false;
  std::thread t([&] { registered = ReleaseAtThreadExit(&ReleaseAndRegister, &first); });
  t.join();
  EXPECT_TRUE(registered);
  EXPECT_EQ(released.order, (std::vector<int>{1, 2}));
}

// The unload: what a thread still alive registered runs at once, on the
// unloading thread, and not again when that thread ends; so does the caller's
// own; nothing registers afterwards. Returns a mask of what went wrong.
int UnloadWithAParkedThread() {
  Released released;
  Block parkedBlock{&released, 1};
  Block ownBlock{&released, 2};
  Block lateBlock{&released, 3};
  std::mutex mu;
  std::condition_variable cv;
  bool registered = false;
  bool letGo = false;
  bool lateRefused = false;
  std::thread parked([&] {
    std::unique_lock lock(mu);
    registered = ReleaseAtThreadExit(&Release, &parkedBlock);
    cv.notify_all();
    cv.wait(lock, [&] { return letGo; });
    lateRefused = !ReleaseAtThreadExit(&Release, &lateBlock);
  });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return registered; });
  }
  const bool ownRegistered = ReleaseAtThreadExit(&Release, &ownBlock);
  EndThreadExitReleases();
  std::vector<int> atEnd;
  {
    std::lock_guard lock(mu);
    atEnd = released.order;
    letGo = true;
  }
  cv.notify_all();
  parked.join();
  std::sort(atEnd.begin(), atEnd.end());
  int failures = 0;
  failures |= ownRegistered ? 0 : 1;
  failures |= atEnd == std::vector<int>{1, 2} ? 0 : 2;
  failures |= lateRefused ? 0 : 4;
  failures |= released.order.size() == 2 ? 0 : 8;  // the parked thread's end ran nothing
  failures |= ReleaseAtThreadExit(&Release, &lateBlock) ? 16 : 0;
  return failures;
}

// In a child process: the unload is final for the process.
TEST(EndThreadExitReleases, RunsWhatLiveThreadsHoldOnceAndRefusesLaterRegistrations) {
  EXPECT_EXIT(std::_Exit(UnloadWithAParkedThread()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zarv::platform
