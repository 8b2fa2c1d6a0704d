#include "base/record_pool.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/thread.h"

namespace zarv {
namespace {

using pool::CachedAlloc;
using pool::CachedBlocks;
using pool::CachedFree;
using pool::ClassBytes;
using pool::ClassLimit;
using pool::ClassOf;

// On Windows only threads that ask keep a cache (the library's own threads);
// these tests stand in for them, on the main thread and on their own threads.
[[maybe_unused]] const bool g_mainKeepsCache = [] {
  pool::KeepThreadCache();
  return true;
}();

// Each test starts with an empty depot: what others left there would reach the
// fresh caches of its threads.
class RecordPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { pool::ReleaseDepot(); }
  void TearDown() override { pool::ReleaseDepot(); }
};

uint32_t BatchOf(int cls) { return ClassLimit(cls) / 2 > 0 ? ClassLimit(cls) / 2 : 1; }

TEST_F(RecordPoolTest, SizesFallIntoTheSmallestClassThatHoldsThem) {
  const struct {
    size_t bytes;
    size_t classBytes;
  } cases[] = {{0, 16},    {1, 16},    {16, 16},   {17, 32},     {48, 48},     {56, 64},    {65, 96},
               {136, 192}, {496, 512}, {513, 768}, {1025, 1536}, {3073, 4096}, {4096, 4096}};
  for (const auto& c : cases) {
    const int cls = ClassOf(c.bytes);
    ASSERT_GE(cls, 0) << c.bytes;
    EXPECT_EQ(ClassBytes(cls), c.classBytes) << c.bytes;
  }
  EXPECT_EQ(ClassOf(4097), -1);
  EXPECT_EQ(ClassOf(1 << 20), -1);
  // Every class is kept within both bounds.
  for (int cls = 0; cls < pool::kClassCount; ++cls) {
    EXPECT_GE(ClassLimit(cls), 1u) << cls;
    EXPECT_LE(ClassLimit(cls), pool::kMaxBlocksPerClass) << cls;
    EXPECT_LE(ClassLimit(cls) * ClassBytes(cls), pool::kMaxBytesPerClass) << cls;
  }
  EXPECT_EQ(ClassLimit(ClassOf(16)), pool::kMaxBlocksPerClass);
  EXPECT_EQ(ClassLimit(ClassOf(4096)), pool::kMaxBytesPerClass / 4096);
}

TEST_F(RecordPoolTest, AFreedBlockIsTakenAgainOnTheSameThreadAndComesBackZeroed) {
  const int cls = ClassOf(496);
  auto* first = static_cast<unsigned char*>(CachedAlloc(496));
  ASSERT_NE(first, nullptr);
  const uint32_t cachedBefore = CachedBlocks(cls);
  for (size_t i = 0; i < 496; ++i) ASSERT_EQ(first[i], 0) << i;
  std::memset(first, 0xAB, ClassBytes(cls));
  CachedFree(first);
  EXPECT_EQ(CachedBlocks(cls), cachedBefore + 1);
  // A smaller request of the same class gets the same block, zeroed as far as it asked.
  auto* again = static_cast<unsigned char*>(CachedAlloc(400));
  EXPECT_EQ(again, first);
  EXPECT_EQ(CachedBlocks(cls), cachedBefore);
  for (size_t i = 0; i < 400; ++i) ASSERT_EQ(again[i], 0) << i;
  // Another class does not reach into this one's cache.
  CachedFree(again);
  void* other = CachedAlloc(64);
  EXPECT_NE(other, again);
  EXPECT_EQ(CachedBlocks(cls), cachedBefore + 1);
  CachedFree(other);
}

// A block taken with only its first bytes to be zeroed: those are zero, from
// the cache, from a fresh class block and from the heap, whatever the block
// held before.
TEST_F(RecordPoolTest, OnlyTheBytesAskedForAreZeroed) {
  for (size_t bytes : {size_t{720}, size_t{6000}}) {
    SCOPED_TRACE(bytes);
    for (int round = 0; round < 2; ++round) {  // a fresh block (or the heap's), then the cached one
      auto* block = static_cast<unsigned char*>(pool::CachedAllocZeroing(bytes, 80));
      ASSERT_NE(block, nullptr);
      for (size_t i = 0; i < 80; ++i) ASSERT_EQ(block[i], 0) << i;
      std::memset(block, 0xAB, bytes);
      CachedFree(block);
    }
    auto* whole = static_cast<unsigned char*>(pool::CachedAllocZeroing(bytes, bytes + 1));
    ASSERT_NE(whole, nullptr);
    for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(whole[i], 0) << i;
    CachedFree(whole);
    auto* viaPool = static_cast<unsigned char*>(PoolAllocZeroing(bytes, 80));
    ASSERT_NE(viaPool, nullptr);
    for (size_t i = 0; i < 80; ++i) ASSERT_EQ(viaPool[i], 0) << i;
    PoolFree(viaPool);
  }
}

TEST_F(RecordPoolTest, ABlockFreedOnAnotherThreadGoesToThatThreadsCache) {
  const int cls = ClassOf(56);
  void* block = CachedAlloc(56);
  ASSERT_NE(block, nullptr);
  const uint32_t cachedHere = CachedBlocks(cls);
  void* reused = nullptr;
  uint32_t cachedThere = 0;
  std::thread other([&] {
    pool::KeepThreadCache();
    CachedFree(block);
    cachedThere = CachedBlocks(cls);
    reused = CachedAlloc(56);
    CachedFree(reused);
  });
  other.join();
  EXPECT_EQ(cachedThere, 1u);
  EXPECT_EQ(reused, block);
  EXPECT_EQ(CachedBlocks(cls), cachedHere);  // not this thread's
}

// A full cache leaves half of it in the depot, chain by chain, until the depot
// is full too; then the cache stays full and the heap takes the rest.
TEST_F(RecordPoolTest, AFullCacheLeavesHalfInTheDepotAndTheHeapTakesWhatNeitherHolds) {
  for (int cls : {ClassOf(16), ClassOf(640), ClassOf(2048), ClassOf(4096)}) {
    const uint32_t limit = ClassLimit(cls);
    const uint32_t batch = BatchOf(cls);
    uint32_t cached[3] = {};
    uint32_t inDepot[3] = {};
    std::thread t([&] {
      pool::KeepThreadCache();
      std::vector<void*> blocks;
      for (uint32_t i = 0; i < limit + pool::kDepotChains * batch + 5; ++i) {
        blocks.push_back(CachedAlloc(ClassBytes(cls)));
      }
      size_t next = 0;
      auto freeUpTo = [&](size_t n, int at) {
        for (; next < n; ++next) CachedFree(blocks[next]);
        cached[at] = CachedBlocks(cls);
        inDepot[at] = pool::DepotBlocks(cls);
      };
      freeUpTo(limit, 0);      // the cache is full, nothing left yet
      freeUpTo(limit + 1, 1);  // the next one made room for itself
      freeUpTo(blocks.size(), 2);
      pool::ReleaseThreadCache();
    });
    t.join();
    EXPECT_EQ(cached[0], limit) << ClassBytes(cls);
    EXPECT_EQ(inDepot[0], 0u) << ClassBytes(cls);
    EXPECT_EQ(cached[1], limit - batch + 1) << ClassBytes(cls);
    EXPECT_EQ(inDepot[1], batch) << ClassBytes(cls);
    EXPECT_EQ(cached[2], limit) << ClassBytes(cls);
    EXPECT_EQ(inDepot[2], pool::kDepotChains * batch) << ClassBytes(cls);
    pool::ReleaseDepot();
    EXPECT_EQ(pool::DepotBlocks(cls), 0u);
  }
}

// The delivery queue's pattern: one thread takes every block, another frees
// them. The freeing thread's full cache leaves chains that the taking thread
// picks up, so after the first rounds its blocks come from the depot, zeroed.
TEST_F(RecordPoolTest, BlocksFreedOnAnotherThreadComeBackToTheThreadThatTakesThem) {
  const int cls = ClassOf(640);
  const uint32_t batch = BatchOf(cls);
  constexpr int kRounds = 50;
  const uint64_t takenBefore = pool::DepotChainsTaken();

  std::mutex m;
  std::condition_variable cv;
  std::vector<void*> handed;
  bool handedOver = false;
  bool freed = false;
  bool done = false;
  std::thread consumer([&] {
    pool::KeepThreadCache();
    {
      std::unique_lock<std::mutex> lock(m);
      for (;;) {
        cv.wait(lock, [&] { return handedOver || done; });
        if (!handedOver) break;
        for (void* p : handed) CachedFree(p);
        handed.clear();
        handedOver = false;
        freed = true;
        cv.notify_all();
      }
    }
    pool::ReleaseThreadCache();
  });

  int dirty = 0;
  std::set<void*> seen;
  std::thread producer([&] {
    pool::KeepThreadCache();
    for (int r = 0; r < kRounds; ++r) {
      std::vector<void*> blocks;
      for (uint32_t i = 0; i < 2 * batch; ++i) {
        auto* p = static_cast<unsigned char*>(CachedAlloc(640));
        for (size_t k = 0; k < 640; ++k) dirty += p[k] != 0;
        std::memset(p, 0xEE, 640);
        blocks.push_back(p);
        seen.insert(p);
      }
      std::unique_lock<std::mutex> lock(m);
      handed = std::move(blocks);
      handedOver = true;
      freed = false;
      cv.notify_all();
      cv.wait(lock, [&] { return freed; });
    }
    pool::ReleaseThreadCache();
  });
  producer.join();
  {
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  cv.notify_all();
  consumer.join();

  EXPECT_EQ(dirty, 0);
  // From the third round on, every round's blocks come from two chains.
  EXPECT_GE(pool::DepotChainsTaken() - takenBefore, static_cast<uint64_t>(2 * (kRounds - 2)));
  // So the same blocks go round: only the first two rounds made new ones.
  EXPECT_EQ(seen.size(), static_cast<size_t>(4 * batch));
}

// A thread whose cache of a class ran dry takes a whole chain from the depot
// and hands out its first block: it then holds exactly the rest, takes them
// one by one before it makes a new block, and gives back at its end exactly
// what it says it holds. One thread plays both sides (its full cache leaves
// the chain, its empty one takes it back), so the counts are its own alone.
TEST_F(RecordPoolTest, AThreadHoldsExactlyTheRestOfAChainItTookAndGivesThatBack) {
  for (size_t bytes : {size_t{16}, size_t{640}, size_t{4096}}) {
    SCOPED_TRACE(bytes);
    const int cls = ClassOf(bytes);
    const uint32_t limit = ClassLimit(cls);
    const uint32_t batch = BatchOf(cls);
    pool::ReleaseThreadCache();  // what earlier tests left on this thread
    ASSERT_EQ(CachedBlocks(cls), 0u);

    // limit + 1 frees: the last one leaves a chain of the first batch freed.
    std::vector<void*> blocks;
    for (uint32_t i = 0; i <= limit; ++i) blocks.push_back(CachedAlloc(bytes));
    for (void* p : blocks) CachedFree(p);
    ASSERT_EQ(pool::DepotBlocks(cls), batch);
    const std::set<void*> made(blocks.begin(), blocks.end());
    const uint32_t kept = CachedBlocks(cls);
    ASSERT_EQ(kept, limit - batch + 1);

    std::vector<void*> taken;
    for (uint32_t i = 0; i < kept; ++i) taken.push_back(CachedAlloc(bytes));
    ASSERT_EQ(CachedBlocks(cls), 0u);
    const uint64_t chainsBefore = pool::DepotChainsTaken();
    taken.push_back(CachedAlloc(bytes));  // the chain comes over, its first block handed out
    EXPECT_EQ(pool::DepotChainsTaken() - chainsBefore, 1u);
    EXPECT_EQ(pool::DepotBlocks(cls), 0u);
    EXPECT_EQ(CachedBlocks(cls), batch - 1);

    // Every block of the chain is one made above, and the count follows each.
    std::vector<uint32_t> counts;
    std::vector<uint32_t> expected;
    for (uint32_t left = batch - 1; left > 0; --left) {
      taken.push_back(CachedAlloc(bytes));
      counts.push_back(CachedBlocks(cls));
      expected.push_back(left - 1);
    }
    EXPECT_EQ(counts, expected);
    for (void* p : taken) EXPECT_EQ(made.count(p), 1u);
    // Some back, then the cache's end: it gives back what it counted.
    const uint32_t back = batch / 2 + 1;
    for (uint32_t i = 0; i < back; ++i) {
      CachedFree(taken.back());
      taken.pop_back();
    }
    EXPECT_EQ(CachedBlocks(cls), back);
    uint64_t held = 0;
    for (int c = 0; c < pool::kClassCount; ++c) held += CachedBlocks(c);
    const uint64_t releasedBefore = pool::BlocksReleasedAtThreadExit();
    pool::ReleaseThreadCache();  // as a library thread's body returns
    EXPECT_EQ(pool::BlocksReleasedAtThreadExit() - releasedBefore, held);
    for (void* p : taken) CachedFree(p);
  }
}

TEST_F(RecordPoolTest, LargeBlocksComeFromTheHeapZeroedAndAreNotCached) {
  std::vector<uint32_t> before;
  for (int cls = 0; cls < pool::kClassCount; ++cls) before.push_back(CachedBlocks(cls));
  for (size_t bytes : {size_t{4097}, size_t{100000}}) {
    auto* block = static_cast<unsigned char*>(CachedAlloc(bytes));
    ASSERT_NE(block, nullptr);
    for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(block[i], 0) << i;
    std::memset(block, 0xCD, bytes);
    CachedFree(block);
  }
  for (int cls = 0; cls < pool::kClassCount; ++cls) EXPECT_EQ(CachedBlocks(cls), before[cls]) << cls;
  EXPECT_EQ(CachedAlloc(SIZE_MAX - 8), nullptr);
  EXPECT_EQ(PoolAllocArray(SIZE_MAX / 2 + 1, 2), nullptr);
  CachedFree(nullptr);
  PoolFree(nullptr);
}

// The library's threads give their cache back as their body returns, on every system.
TEST_F(RecordPoolTest, ALibraryThreadGivesItsCacheBackWhenItsBodyReturns) {
  const uint64_t before = pool::BlocksReleasedAtThreadExit();
  constexpr int kBlocks = 10;
  uint32_t cached = 0;
  int error = 0;
  platform::ThreadHandle* t = platform::StartThread(
      [&] {
        std::vector<void*> blocks;
        for (int i = 0; i < kBlocks; ++i) blocks.push_back(CachedAlloc(200));
        for (void* p : blocks) CachedFree(p);
        cached = CachedBlocks(ClassOf(200));
      },
      error);
  ASSERT_NE(t, nullptr) << error;
  ASSERT_TRUE(platform::WaitThread(t, 10000));  // ended, handle freed
  EXPECT_EQ(cached, static_cast<uint32_t>(kBlocks));
  EXPECT_EQ(pool::BlocksReleasedAtThreadExit() - before, static_cast<uint64_t>(kBlocks));
}

TEST_F(RecordPoolTest, ReleaseThreadCacheEmptiesTheCallersCacheAndANewOneStartsAfter) {
  const int cls = ClassOf(300);
  CachedFree(CachedAlloc(300));
  ASSERT_GE(CachedBlocks(cls), 1u);
  const uint64_t before = pool::BlocksReleasedAtThreadExit();
  const uint32_t held = CachedBlocks(cls);
  pool::ReleaseThreadCache();
  EXPECT_EQ(CachedBlocks(cls), 0u);
  EXPECT_GE(pool::BlocksReleasedAtThreadExit() - before, static_cast<uint64_t>(held));
  CachedFree(CachedAlloc(300));
  EXPECT_EQ(CachedBlocks(cls), 1u);
}

#if defined(_WIN32)
// Nothing gives a host thread's cache back when it ends there: it keeps none.
TEST_F(RecordPoolTest, AThreadThatKeepsNoCacheFreesStraightToTheHeap) {
  uint32_t cached = 1;
  void* block = CachedAlloc(200);
  std::thread t([&] {
    CachedFree(block);
    CachedFree(CachedAlloc(200));
    cached = CachedBlocks(ClassOf(200));
  });
  t.join();
  EXPECT_EQ(cached, 0u);
}
#else
// Any other thread gives its cache back when it ends.
TEST_F(RecordPoolTest, AnEndingThreadGivesItsCacheBackToTheHeap) {
  const uint64_t before = pool::BlocksReleasedAtThreadExit();
  constexpr int kBlocks = 10;
  uint32_t cached = 0;
  std::thread t([&] {
    std::vector<void*> blocks;
    for (int i = 0; i < kBlocks; ++i) blocks.push_back(CachedAlloc(200));
    for (void* p : blocks) CachedFree(p);
    cached = CachedBlocks(ClassOf(200));
  });
  t.join();
  EXPECT_EQ(cached, static_cast<uint32_t>(kBlocks));
  EXPECT_EQ(pool::BlocksReleasedAtThreadExit() - before, static_cast<uint64_t>(kBlocks));
}
#endif

TEST_F(RecordPoolTest, ThreadsFreeingEachOthersBlocksEachKeepTheirOwnCache) {
  // Made on one thread, freed on two others while they take and give back
  // blocks of their own: under TSan every cache is seen touched by its own
  // thread only. Every block taken comes back zeroed, whoever dirtied it.
  constexpr int kBlocks = 2000;
  std::vector<void*> made(kBlocks);
  std::thread producer([&] {
    for (int i = 0; i < kBlocks; ++i) {
      made[i] = CachedAlloc(static_cast<size_t>(16 + i % 300));
      std::memset(made[i], 0xEE, static_cast<size_t>(16 + i % 300));
    }
  });
  producer.join();
  auto consumer = [&](int first, int* dirty) {
    pool::KeepThreadCache();
    for (int i = first; i < kBlocks; i += 2) CachedFree(made[i]);
    for (int i = 0; i < kBlocks; ++i) {
      const size_t bytes = static_cast<size_t>(16 + (i * 7) % 300);
      auto* p = static_cast<unsigned char*>(CachedAlloc(bytes));
      for (size_t k = 0; k < bytes; ++k) *dirty += p[k] != 0;
      std::memset(p, 0xEE, bytes);
      CachedFree(p);
    }
    for (int cls = 0; cls < pool::kClassCount; ++cls) *dirty += CachedBlocks(cls) > ClassLimit(cls);
  };
  int dirtyA = 0;
  int dirtyB = 0;
  std::thread a(consumer, 0, &dirtyA);
  std::thread b(consumer, 1, &dirtyB);
  a.join();
  b.join();
  EXPECT_EQ(dirtyA, 0);
  EXPECT_EQ(dirtyB, 0);
}

TEST(RecordPoolDeathTest, APointerThePoolDidNotMakeStopsTheProcess) {
  // 16 bytes of zeros stand where a block's header would be: no pool tag.
  alignas(16) static unsigned char foreign[64] = {};
  EXPECT_DEATH(CachedFree(foreign + 16), "");
  EXPECT_DEATH(PoolFree(foreign + 16), "");
}

TEST_F(RecordPoolTest, PoolAllocGivesZeroedBlocksInEveryBuild) {
  // The cache itself in a normal build, a heap block in the sanitizer builds.
  for (size_t bytes : {size_t{0}, size_t{56}, size_t{496}, size_t{5000}}) {
    auto* p = static_cast<unsigned char*>(PoolAlloc(bytes));
    ASSERT_NE(p, nullptr) << bytes;
    for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(p[i], 0) << bytes << " " << i;
    std::memset(p, 0x5A, bytes);
    PoolFree(p);
  }
  auto* array = static_cast<uint16_t*>(PoolAllocArray(20, sizeof(uint16_t)));
  ASSERT_NE(array, nullptr);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(array[i], 0) << i;
  PoolFree(array);
}

}  // namespace
}  // namespace zarv
