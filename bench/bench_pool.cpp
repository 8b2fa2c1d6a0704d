// The blocks one delivered 72 takes and gives back (packet, record, 20 items,
// profile, its item and indicator list), from the record pool and, as the
// tree did before the pool, from malloc with a clear: on one thread, and as
// the delivery queue does it, taken on one thread and given back on another.
//
//   taskset -c 7 build/bench/bench/bench_pool
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "base/record_pool.h"
#include "bench_util.h"
#include "zarvcomm.h"

namespace {

// The sizes of one 72 frame's blocks, in the order they are taken.
constexpr size_t kFrameBlocks[] = {
    sizeof(ZarvPacket),
    sizeof(SnapshotRecord),
    16 + 20 * sizeof(IndicatorItem),  // the counted item array
    sizeof(DataProfile),
    sizeof(WatchItem),
    20 * sizeof(uint16_t),
};
constexpr size_t kBlockCount = sizeof(kFrameBlocks) / sizeof(kFrameBlocks[0]);

void* HeapZeroed(size_t bytes) {
  void* p = std::malloc(bytes);
  if (p == nullptr) return nullptr;
  benchmark::DoNotOptimize(p);  // keeps the pair from turning into calloc
  std::memset(p, 0, bytes);
  return p;
}

template <void* (*Alloc)(size_t), void (*Free)(void*)>
void FrameLoop(benchmark::State& state) {
  void* blocks[kBlockCount];
  for (auto _ : state) {
    for (size_t i = 0; i < kBlockCount; ++i) {
      blocks[i] = Alloc(kFrameBlocks[i]);
      static_cast<unsigned char*>(blocks[i])[0] = 1;  // the decoder writes each block
    }
    benchmark::DoNotOptimize(blocks);
    benchmark::ClobberMemory();
    for (size_t i = kBlockCount; i-- > 0;) Free(blocks[i]);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_FramePool(benchmark::State& state) { FrameLoop<zarv::PoolAlloc, zarv::PoolFree>(state); }
void BM_FrameHeap(benchmark::State& state) { FrameLoop<HeapZeroed, std::free>(state); }

BENCHMARK(BM_FramePool);
BENCHMARK(BM_FrameHeap);

// Frames handed from the taking thread to the releasing one, as the delivery
// queue hands them to its dispatcher; the same ring for both kinds of block.
struct FrameRing {
  static constexpr size_t kFrames = 1024;
  void* frames[kFrames][kBlockCount];
  std::atomic<size_t> head{0};  // frames written
  std::atomic<size_t> tail{0};  // frames given back
  std::atomic<bool> stop{false};
};

template <void* (*Alloc)(size_t), void (*Free)(void*)>
void CrossThreadLoop(benchmark::State& state) {
  auto ring = std::make_unique<FrameRing>();
  std::thread releaser([&ring] {
    zarv::pool::KeepThreadCache();
    size_t tail = 0;
    for (;;) {
      if (tail == ring->head.load(std::memory_order_acquire)) {
        if (ring->stop.load(std::memory_order_acquire) &&
            tail == ring->head.load(std::memory_order_acquire)) {
          break;
        }
        std::this_thread::yield();
        continue;
      }
      void** blocks = ring->frames[tail % FrameRing::kFrames];
      for (size_t i = kBlockCount; i-- > 0;) Free(blocks[i]);
      ring->tail.store(++tail, std::memory_order_release);
    }
    zarv::pool::ReleaseThreadCache();
  });
  size_t head = 0;
  for (auto _ : state) {
    while (head - ring->tail.load(std::memory_order_acquire) == FrameRing::kFrames) std::this_thread::yield();
    void** blocks = ring->frames[head % FrameRing::kFrames];
    for (size_t i = 0; i < kBlockCount; ++i) {
      blocks[i] = Alloc(kFrameBlocks[i]);
      static_cast<unsigned char*>(blocks[i])[0] = 1;
    }
    ring->head.store(++head, std::memory_order_release);
  }
  ring->stop.store(true, std::memory_order_release);
  releaser.join();
  state.SetItemsProcessed(state.iterations());
}

void BM_CrossThreadPool(benchmark::State& state) { CrossThreadLoop<zarv::PoolAlloc, zarv::PoolFree>(state); }
void BM_CrossThreadHeap(benchmark::State& state) { CrossThreadLoop<HeapZeroed, std::free>(state); }

BENCHMARK(BM_CrossThreadPool)->UseRealTime();
BENCHMARK(BM_CrossThreadHeap)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return zarvbench::RunWithRatios(argc, argv, [](const zarvbench::RatioReporter& reporter) {
    std::printf("\nOne 72 frame's six blocks taken and given back:\n");
    reporter.PrintRateRatio("record pool / malloc and clear", "BM_FramePool", "BM_FrameHeap");
    std::printf("\nThe same, taken on one thread and given back on another (the delivery queue):\n");
    reporter.PrintRateRatio("record pool / malloc and clear", "BM_CrossThreadPool/real_time",
                            "BM_CrossThreadHeap/real_time");
  });
}
