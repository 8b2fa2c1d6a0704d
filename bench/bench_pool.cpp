// The blocks one delivered 72 takes and gives back (packet, record, 20 items,
// profile, its item and indicator list), from the record pool and, as the
// tree did before the pool, from malloc with a clear.
//
//   taskset -c 7 build/bench/bench/bench_pool
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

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

}  // namespace

int main(int argc, char** argv) {
  return zarvbench::RunWithRatios(argc, argv, [](const zarvbench::RatioReporter& reporter) {
    std::printf("\nOne 72 frame's six blocks taken and given back:\n");
    reporter.PrintRateRatio("record pool / malloc and clear", "BM_FramePool", "BM_FrameHeap");
  });
}
