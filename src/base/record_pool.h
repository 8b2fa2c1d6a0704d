// Per-thread pool of the small blocks every frame allocates and frees again:
// the packet, its records and item arrays, the profile that goes with them.
//
// A block carries a 16-byte header naming its size class, so any thread may
// free what another took (a dispatcher thread frees what the receive thread
// decoded; a host may release from its own thread): the block goes to the
// cache of the thread that frees it. Each cache is bounded per class, in
// blocks and in bytes. A full cache leaves half its blocks of the class in a
// shared depot, where a thread that runs out takes them, half a cache at a
// time; past the depot's bound, and for blocks above the largest class, the
// heap takes the block. A thread's cache goes back to the heap
// when the thread ends (on Windows, where only library threads keep one:
// when the thread's body returns).
//
// A pool block is never handed to std::free, nor a heap block to PoolFree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace zarv {

// A zeroed block of bytes (0 is allowed); null when out of memory.
void* PoolAlloc(size_t bytes);
// A block of bytes of which only the first zeroed bytes are zeroed: for a
// caller that writes the rest before anything reads it, since clearing a
// block costs as much as filling it. Null when out of memory.
void* PoolAllocZeroing(size_t bytes, size_t zeroed);
// A zeroed block of count elements of size bytes; null on overflow or out of memory.
void* PoolAllocArray(size_t count, size_t size);
// Returns a block of PoolAlloc to the calling thread's cache, or to the heap; null is ignored.
void PoolFree(void* block);

// For the standard containers whose nodes one thread makes and another frees
// (the delivery queue's): nodes of at most 16-byte alignment from the pool.
template <class T>
struct PoolAllocator {
  using value_type = T;
  static_assert(alignof(T) <= 16, "pool blocks are 16-byte aligned");
  PoolAllocator() = default;
  template <class U>
  PoolAllocator(const PoolAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    void* p = PoolAllocArray(n, sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) noexcept { PoolFree(p); }
  template <class U>
  bool operator==(const PoolAllocator<U>&) const noexcept {
    return true;
  }
};

namespace pool {

// The sanitizer builds take every block straight from the heap and give it
// straight back (PoolAlloc is calloc with the header, PoolFree is free), so
// that a use after release, a double release and a leak are still found. The
// cache below is compiled in all the same, and its tests call it directly.
#if defined(ZARV_POOL_PASSTHROUGH)
inline constexpr bool kPassThrough = true;
#else
inline constexpr bool kPassThrough = false;
#endif

inline constexpr int kClassCount = 16;
inline constexpr size_t kLargestClass = 4096;
// Per thread and class: at most this many blocks and this many bytes.
inline constexpr uint32_t kMaxBlocksPerClass = 128;
inline constexpr size_t kMaxBytesPerClass = 32 * 1024;
// Per class in the shared depot: at most this many chains of half a cache.
inline constexpr int kDepotChains = 8;

// The class of a block of bytes; -1 above kLargestClass (a heap block).
int ClassOf(size_t bytes);
// The usable bytes of a block of class cls.
size_t ClassBytes(int cls);
// How many blocks of class cls one thread's cache keeps.
uint32_t ClassLimit(int cls);

// The cache itself, whatever the build: PoolAlloc and PoolFree in a normal build.
void* CachedAlloc(size_t bytes);
void* CachedAllocZeroing(size_t bytes, size_t zeroed);
void CachedFree(void* block);

// Lets the calling thread keep a cache. On Windows only threads that call it
// keep one (the library's threads, as they start): nothing there gives a
// cache back when another thread ends, so a host thread's frees go straight
// to the heap. Elsewhere every thread keeps one and this does nothing.
void KeepThreadCache();

// Gives the calling thread's cache, blocks and all, back to the heap; a later
// free on the thread starts a new one. The library's threads call it as their
// body returns.
void ReleaseThreadCache();

// Arranges release(cache) for when the calling thread ends (or the library
// unloads); false when it cannot. The platform sets it: the pool cannot reach
// the system. Elsewhere than on Windows a thread keeps a cache only through it.
using ThreadExitHook = bool (*)(void (*release)(void* cache), void* cache);
void SetThreadExitHook(ThreadExitHook hook);

// Blocks of class cls in the calling thread's cache.
uint32_t CachedBlocks(int cls);
// Blocks of class cls that full caches left for threads that run out.
uint32_t DepotBlocks(int cls);
// How many chains threads took from there, over the process.
uint64_t DepotChainsTaken();
// Gives the blocks left there back to the heap (the library's unload).
void ReleaseDepot();
// Blocks that ending threads (and ReleaseThreadCache) gave back to the heap, over the process.
uint64_t BlocksReleasedAtThreadExit();

}  // namespace pool
}  // namespace zarv
