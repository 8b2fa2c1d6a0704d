#include "base/record_pool.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/thread_annotations.h"
#include "base/tls_model.h"

namespace zarv {
namespace pool {
namespace {

constexpr std::array<size_t, kClassCount> kClassBytes = {16,  32,  48,  64,   96,   128,  192,  256,
                                                         384, 512, 768, 1024, 1536, 2048, 3072, 4096};
static_assert(kClassBytes.back() == kLargestClass);

// The class of every size in steps of 16 bytes: index (bytes + 15) / 16.
constexpr size_t kSteps = kLargestClass / 16 + 1;
constexpr std::array<uint8_t, kSteps> kClassOfStep = [] {
  std::array<uint8_t, kSteps> table{};
  int cls = 0;
  for (size_t step = 0; step < kSteps; ++step) {
    while (kClassBytes[static_cast<size_t>(cls)] < step * 16) ++cls;
    table[step] = static_cast<uint8_t>(cls);
  }
  return table;
}();

constexpr std::array<uint32_t, kClassCount> kClassLimit = [] {
  std::array<uint32_t, kClassCount> limit{};
  for (size_t c = 0; c < kClassCount; ++c) {
    const size_t byBytes = kMaxBytesPerClass / kClassBytes[c];
    limit[c] = static_cast<uint32_t>(byBytes < kMaxBlocksPerClass ? byBytes : kMaxBlocksPerClass);
  }
  return limit;
}();

// Ahead of every block; 16 bytes keep the block as aligned as malloc's.
struct alignas(16) BlockHeader {
  uint32_t cls;  // kHeapClass: taken from the heap and given back to it
  uint32_t tag;  // kTag: a block of this pool
};
static_assert(sizeof(BlockHeader) == 16);
constexpr uint32_t kHeapClass = 0xFFFF;
constexpr uint32_t kTag = 0x5A50'4F4Cu;

// A cached block: its first bytes link it to the next one of its class.
struct FreeBlock {
  FreeBlock* next;
};

struct ThreadCache {
  FreeBlock* head[kClassCount] = {};
  uint32_t count[kClassCount] = {};
  bool atExit = false;  // given back by the thread-exit hook, which holds its address
};

std::atomic<uint64_t> g_releasedAtExit{0};

// Where a thread whose cache of a class is full leaves half of it for a thread
// whose cache of that class is empty: the dispatcher of the delivery queue
// frees what the receive thread takes. Blocks move in chains of BatchOf(cls),
// one lock per chain.

uint32_t BatchOf(int cls) {
  const uint32_t half = kClassLimit[static_cast<size_t>(cls)] / 2;
  return half != 0 ? half : 1;
}

struct Depot {
  Mutex lock;
  FreeBlock* chain[kDepotChains] GUARDED_BY(lock) = {};
  int chains GUARDED_BY(lock) = 0;
  // Read without the lock: an empty depot costs the taker no lock.
  std::atomic<int> available{0};
};
// Built on first use and never destroyed (std::mutex is not trivially
// destructible everywhere): a free during the process's exit, after the static
// destructors, still finds the depot whole.
struct DepotSet {
  Depot depot[kClassCount];
};
Depot* Depots() {
  alignas(DepotSet) static unsigned char storage[sizeof(DepotSet)];
  static DepotSet* const set = new (storage) DepotSet;
  return set->depot;
}
std::atomic<uint64_t> g_depotChainsTaken{0};

// Leaves a chain of BatchOf(cls) blocks; false (the chain untouched) when the
// depot is full.
bool LeaveChain(int cls, FreeBlock* chain) {
  Depot& d = Depots()[cls];
  MutexLock hold(d.lock);
  if (d.chains == kDepotChains) return false;
  d.chain[d.chains++] = chain;
  d.available.store(d.chains, std::memory_order_relaxed);
  return true;
}

// A chain of BatchOf(cls) blocks, or null.
FreeBlock* TakeChain(int cls) {
  Depot& d = Depots()[cls];
  if (d.available.load(std::memory_order_relaxed) == 0) return nullptr;
  MutexLock hold(d.lock);
  if (d.chains == 0) return nullptr;
  FreeBlock* chain = d.chain[--d.chains];
  d.available.store(d.chains, std::memory_order_relaxed);
  g_depotChainsTaken.fetch_add(1, std::memory_order_relaxed);
  return chain;
}

BlockHeader* HeaderOf(void* block) { return static_cast<BlockHeader*>(block) - 1; }
void* BlockOf(BlockHeader* header) { return header + 1; }

// Gives a chain of cached blocks back to the heap; how many there were.
uint64_t FreeChain(FreeBlock* block) {
  uint64_t n = 0;
  while (block != nullptr) {
    FreeBlock* next = block->next;
    std::free(HeaderOf(block));
    block = next;
    ++n;
  }
  return n;
}

// Gives every cached block back to the heap.
void EmptyCache(ThreadCache* cache) {
  uint64_t released = 0;
  for (int cls = 0; cls < kClassCount; ++cls) {
    released += FreeChain(cache->head[cls]);
    cache->head[cls] = nullptr;
    cache->count[cls] = 0;
  }
  g_releasedAtExit.fetch_add(released, std::memory_order_relaxed);
}

// Gives every cached block and the cache itself back to the heap.
void DeleteCache(ThreadCache* cache) {
  EmptyCache(cache);
  delete cache;
}

// The cache is on the heap, so that only small variables take room in the
// static TLS block; the hot pointer to it is initial-exec (no __tls_get_addr).
ZARV_TLS_INITIAL_EXEC thread_local ThreadCache* t_cache = nullptr;

#if !defined(_WIN32)
// The platform's thread-exit releases give a cache back when its thread ends
// (not a thread_local destructor: one pending on any thread keeps a loaded
// library from unloading). A block freed later still (by another thread-exit
// release) goes straight to the heap. Without the hook no thread keeps a cache.
std::atomic<ThreadExitHook> g_exitHook{nullptr};
ZARV_TLS_INITIAL_EXEC thread_local bool t_cacheGone = false;

// On the ending thread, or at unload on the thread that unloads.
void GiveBackAtExit(void* block) {
  auto* cache = static_cast<ThreadCache*>(block);
  if (t_cache == cache) {
    t_cache = nullptr;
    t_cacheGone = true;
  }
  DeleteCache(cache);
}
#else
// Windows has no owner: with mingw-w64 a thread_local's destructor runs after
// the thread's other thread_local variables have been reset (they read as
// fresh), and writing them there left the thread hanging in the heap. So only
// library threads keep a cache, and give it back as their body returns
// (platform's thread start); any other thread frees straight to the heap.
ZARV_TLS_INITIAL_EXEC thread_local bool t_cacheKept = false;
#endif

ThreadCache* AdoptCache() {
#if !defined(_WIN32)
  const ThreadExitHook hook = g_exitHook.load(std::memory_order_acquire);
  if (t_cacheGone || hook == nullptr) return nullptr;
#else
  if (!t_cacheKept) return nullptr;
#endif
  auto* cache = new (std::nothrow) ThreadCache;
  if (cache == nullptr) return nullptr;
#if !defined(_WIN32)
  if (!hook(&GiveBackAtExit, cache)) {
    delete cache;
    return nullptr;
  }
  cache->atExit = true;
#endif
  t_cache = cache;
  return cache;
}

// A heap block of bytes with its header, its first zeroed bytes zeroed.
void* HeapBlock(size_t bytes, size_t zeroed) {
  if (bytes > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  auto* header = static_cast<BlockHeader*>(zeroed >= bytes ? std::calloc(1, sizeof(BlockHeader) + bytes)
                                                           : std::malloc(sizeof(BlockHeader) + bytes));
  if (header == nullptr) return nullptr;
  header->cls = kHeapClass;
  header->tag = kTag;
  void* block = BlockOf(header);
  if (zeroed < bytes) std::memset(block, 0, zeroed);
  return block;
}

// A block of class cls of which the first bytes are zeroed.
void* NewClassBlock(int cls, size_t bytes) {
  auto* header =
      static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + kClassBytes[static_cast<size_t>(cls)]));
  if (header == nullptr) return nullptr;
  header->cls = static_cast<uint32_t>(cls);
  header->tag = kTag;
  void* block = BlockOf(header);
  std::memset(block, 0, bytes);
  return block;
}

// The header of a block of this pool; a foreign pointer is a fault that would
// corrupt the heap further on, so it stops here.
BlockHeader* CheckedHeader(void* block) {
  BlockHeader* header = HeaderOf(block);
  if (header->tag != kTag) std::abort();
  return header;
}

// A full cache of class cls leaves its first BatchOf(cls) blocks in the depot
// for a thread that runs out; with the depot full, the cache stays full.
void LeaveHalf(ThreadCache* cache, int cls) {
  // A full depot is seen without walking the chain or taking the lock.
  if (Depots()[cls].available.load(std::memory_order_relaxed) == kDepotChains) return;
  const uint32_t n = BatchOf(cls);
  FreeBlock* first = cache->head[cls];
  FreeBlock* last = first;
  for (uint32_t k = 1; k < n; ++k) last = last->next;
  FreeBlock* rest = last->next;
  last->next = nullptr;
  if (LeaveChain(cls, first)) {
    cache->head[cls] = rest;
    cache->count[cls] -= n;
  } else {
    last->next = rest;
  }
}

}  // namespace

int ClassOf(size_t bytes) {
  if (bytes > kLargestClass) return -1;
  return kClassOfStep[(bytes + 15) / 16];
}

size_t ClassBytes(int cls) {
  return cls >= 0 && cls < kClassCount ? kClassBytes[static_cast<size_t>(cls)] : 0;
}

uint32_t ClassLimit(int cls) {
  return cls >= 0 && cls < kClassCount ? kClassLimit[static_cast<size_t>(cls)] : 0;
}

void* CachedAlloc(size_t bytes) { return CachedAllocZeroing(bytes, bytes); }

void* CachedAllocZeroing(size_t bytes, size_t zeroed) {
  if (zeroed > bytes) zeroed = bytes;
  const int cls = ClassOf(bytes);
  if (cls < 0) return HeapBlock(bytes, zeroed);
  ThreadCache* cache = t_cache;
  if (cache != nullptr) {
    FreeBlock* block = cache->head[cls];
    if (block != nullptr) {
      cache->head[cls] = block->next;
      --cache->count[cls];
      std::memset(static_cast<void*>(block), 0, zeroed);
      return block;
    }
  }
  // Only a thread that may keep a cache takes a chain: the rest of it stays there.
  if (cache != nullptr || (cache = AdoptCache()) != nullptr) {
    FreeBlock* block = TakeChain(cls);
    if (block != nullptr) {
      cache->head[cls] = block->next;
      cache->count[cls] = BatchOf(cls) - 1;
      std::memset(static_cast<void*>(block), 0, zeroed);
      return block;
    }
  }
  return NewClassBlock(cls, zeroed);
}

void CachedFree(void* block) {
  if (block == nullptr) return;
  BlockHeader* header = CheckedHeader(block);
  const uint32_t cls = header->cls;
  if (cls < static_cast<uint32_t>(kClassCount)) {
    ThreadCache* cache = t_cache;
    if (cache == nullptr) cache = AdoptCache();
    if (cache != nullptr && cache->count[cls] == kClassLimit[cls]) LeaveHalf(cache, static_cast<int>(cls));
    if (cache != nullptr && cache->count[cls] < kClassLimit[cls]) {
      auto* free = static_cast<FreeBlock*>(block);
      free->next = cache->head[cls];
      cache->head[cls] = free;
      ++cache->count[cls];
      return;
    }
  }
  std::free(header);
}

uint32_t CachedBlocks(int cls) {
  const ThreadCache* cache = t_cache;
  return cache != nullptr && cls >= 0 && cls < kClassCount ? cache->count[cls] : 0;
}

void KeepThreadCache() {
#if defined(_WIN32)
  t_cacheKept = true;
#endif
}

void ReleaseThreadCache() {
  ThreadCache* cache = t_cache;
  if (cache == nullptr) return;
  if (cache->atExit) {
    EmptyCache(cache);  // the thread-exit release gives the cache itself back
    return;
  }
  t_cache = nullptr;
  DeleteCache(cache);
}

void SetThreadExitHook(ThreadExitHook hook) {
#if !defined(_WIN32)
  g_exitHook.store(hook, std::memory_order_release);
#else
  (void)hook;
#endif
}

uint64_t BlocksReleasedAtThreadExit() { return g_releasedAtExit.load(std::memory_order_relaxed); }

uint32_t DepotBlocks(int cls) {
  if (cls < 0 || cls >= kClassCount) return 0;
  Depot& d = Depots()[cls];
  MutexLock hold(d.lock);
  return static_cast<uint32_t>(d.chains) * BatchOf(cls);
}

uint64_t DepotChainsTaken() { return g_depotChainsTaken.load(std::memory_order_relaxed); }

void ReleaseDepot() {
  for (int cls = 0; cls < kClassCount; ++cls) {
    Depot& d = Depots()[cls];
    MutexLock hold(d.lock);
    for (int k = 0; k < d.chains; ++k) {
      FreeChain(d.chain[k]);
      d.chain[k] = nullptr;
    }
    d.chains = 0;
    d.available.store(0, std::memory_order_relaxed);
  }
}

}  // namespace pool

void* PoolAlloc(size_t bytes) {
  if constexpr (pool::kPassThrough) {
    return pool::HeapBlock(bytes, bytes);
  } else {
    return pool::CachedAlloc(bytes);
  }
}

void* PoolAllocZeroing(size_t bytes, size_t zeroed) {
  if constexpr (pool::kPassThrough) {
    return pool::HeapBlock(bytes, zeroed < bytes ? zeroed : bytes);
  } else {
    return pool::CachedAllocZeroing(bytes, zeroed);
  }
}

void* PoolAllocArray(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  return PoolAlloc(count * size);
}

void PoolFree(void* block) {
  if constexpr (pool::kPassThrough) {
    if (block != nullptr) std::free(pool::CheckedHeader(block));
  } else {
    pool::CachedFree(block);
  }
}

}  // namespace zarv
