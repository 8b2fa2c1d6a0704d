#include "codec/zeroed_alloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace zarv {
namespace {

// A block just freed with garbage in it is what malloc hands out next for the
// same size: the record must still come back all zero, as calloc gave it.
TEST(ZeroedAllocTest, ReusedBlocksComeBackZeroedAtEverySize) {
  for (size_t bytes : {size_t{1}, size_t{8}, size_t{40}, size_t{136}, size_t{1000}, kZeroedAllocCached,
                       kZeroedAllocCached + 1, size_t{4096}}) {
    void* dirty = std::malloc(bytes);
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xAB, bytes);
    std::free(dirty);
    auto* p = static_cast<unsigned char*>(ZeroedAlloc(1, bytes));
    ASSERT_NE(p, nullptr) << bytes;
    size_t nonzero = 0;
    for (size_t i = 0; i < bytes; ++i) nonzero += p[i] != 0;
    EXPECT_EQ(nonzero, 0u) << bytes;
    std::free(p);
  }
}

TEST(ZeroedAllocTest, CountTimesSizeOverflowAndZeroBytes) {
  EXPECT_EQ(ZeroedAlloc(SIZE_MAX / 2 + 1, 2), nullptr);
  EXPECT_EQ(ZeroedAlloc(SIZE_MAX, SIZE_MAX), nullptr);
  // Zero bytes behaves as calloc does: null or a block that free accepts.
  std::free(ZeroedAlloc(0, 16));
  auto* items = static_cast<uint32_t*>(ZeroedAlloc(25, sizeof(uint32_t)));
  ASSERT_NE(items, nullptr);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(items[i], 0u);
  std::free(items);
}

}  // namespace
}  // namespace zarv
