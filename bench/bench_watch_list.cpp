// Keeping the net watch list: a whole market subscribed in one call, the same
// codes one call each, and the replay of the list a restored link sends.
//
//   build/dev/bench/bench_watch_list
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "requests/encoders.h"
#include "requests/watch_list.h"

namespace {

// n codes of the table form (600000.SH on), each with numbers 3 and 8.
struct Items {
  // Both vectors get their full size here and are not resized afterwards, so the pointers that
  // items keep into ids stay good while the object lives.
  explicit Items(int n)
      : ids(static_cast<size_t>(n), std::vector<uint16_t>{3, 8}), items(static_cast<size_t>(n)) {
    for (int i = 0; i < n; ++i) {
      WatchItem& item = items[static_cast<size_t>(i)];
      std::memset(&item, 0, sizeof item);
      // With i = 0 the code is 600000.SH and with n = 3000 the last one is 602999.SH, so no code
      // repeats within a list.
      std::snprintf(item.code, sizeof item.code, "%06d.SH", 600000 + i);
      item.indicatorIds = ids[static_cast<size_t>(i)].data();
      item.indicatorCount = 2;
    }
  }
  std::vector<std::vector<uint16_t>> ids;
  std::vector<WatchItem> items;
};

void Keep(zarv::WatchList& list, WatchItem* items, uint32_t n) {
  // The frame is held only until this function returns; a null one leaves the list as it was.
  zarv::PacketPtr frame(zarv::CZarvEncoder::EncodeMaskedSubscribeRequest(items, n, nullptr, 0));
  if (frame) list.Apply(*frame);
}

void BM_WatchListOneCall(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Items items(n);
  for (auto _ : state) {
    // Declared inside the loop so that each iteration starts from an empty list; its construction
    // and destruction are timed along with the encoding.
    zarv::WatchList list;
    Keep(list, items.items.data(), static_cast<uint32_t>(n));
    benchmark::DoNotOptimize(list.Empty());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_WatchListCallPerCode(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Items items(n);
  for (auto _ : state) {
    zarv::WatchList list;
    // For n = 3000 this encodes and applies 3000 one-item frames, against a single frame in
    // BM_WatchListOneCall.
    for (int i = 0; i < n; ++i) Keep(list, &items.items[static_cast<size_t>(i)], 1);
    benchmark::DoNotOptimize(list.Empty());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_WatchListReplay(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Items items(n);
  zarv::WatchList list;
  // Filled once ahead of the timed loop, so the iterations measure EncodeReplay and the release of
  // its packet, not the subscribing.
  Keep(list, items.items.data(), static_cast<uint32_t>(n));
  for (auto _ : state) {
    zarv::PacketPtr replay = list.EncodeReplay();
    benchmark::DoNotOptimize(replay.get());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_WatchListOneCall)->Arg(100)->Arg(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WatchListCallPerCode)->Arg(100)->Arg(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WatchListReplay)->Arg(100)->Arg(3000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
