/*
 * Registers release callbacks on short-lived threads and checks after the join which ones ran and
 * in what order. Each callback writes its block's id to a shared list, which needs no lock because
 * the join comes before the main thread reads it.
 */
#include "platform/thread_exit.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zarv::platform
