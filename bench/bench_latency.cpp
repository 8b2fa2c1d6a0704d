// Time from send to callback on the host path: zarvsim sends 72 quote updates at
// 100,000 a second for one second (ten frames every 100 µs), each stamped with
// the steady clock just before it goes out (indicator 8, a volume: factor 0,
// delivered unscaled). libZarvComm.so, loaded with dlopen with the logs as
// shipped and the server's rules loaded, delivers them to a callback that
// reads the clock again. Printed: p50, p99 and p99.9 in microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "host_library.h"
#include "lib/server.h"
#include "lib/snapshot_msgs.h"

namespace {

constexpr size_t kUpdates = 100000;
// Ten frames every 100 µs is 100,000 a second, so kUpdates takes 10,000 batches and one second.
// The three constants have to change together.
constexpr int kPerBatch = 10;
constexpr auto kBatchPeriod = std::chrono::microseconds(100);
constexpr uint32_t kStampIndicator = 8;

// The sender and the callback run in one process and read this same clock. It never steps back, so
// the two readings can be subtracted.
int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Sized up front so that the callback stores a sample without allocating. Only the first
// g_received entries hold samples.
std::vector<int64_t> g_latencyNs(kUpdates);
std::atomic<size_t> g_received{0};
std::atomic<size_t> g_unstamped{0};

int LatencyCallback(int msgType, unsigned int, void*, void* packet) {
  if (msgType != 64 || packet == nullptr) return 0;  // a 72 is delivered as 64
  // The clock is read before the items are searched, so the search does not count as latency.
  const int64_t now = SteadyNs();
  const auto* p = static_cast<const ZarvPacket*>(packet);
  const SnapshotRecord* r = p->snapshotHead;
  // -1 stands for no stamp found. It also remains when the packet has no snapshot, as the loop
  // then does not run.
  int64_t stamp = -1;
  for (int32_t i = 0; r != nullptr && i < r->itemCount; ++i) {
    if (r->items[i].id == kStampIndicator && r->items[i].kind == ZARV_KIND_INT64)
      stamp = r->items[i].value.i64;
  }
  // A separate load and store instead of an atomic increment: this holds only while one thread at
  // a time runs the callback. Two at once could take the same slot.
  const size_t k = g_received.load(std::memory_order_relaxed);
  // The check on k keeps the write below inside the array, and a stamp later than now would give a
  // negative latency.
  if (stamp < 0 || stamp > now || k >= kUpdates) {
    g_unstamped.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  g_latencyNs[k] = now - stamp;
  // Stored after the sample, with release, so a thread that reads the new count with acquire also
  // sees the sample.
  g_received.store(k + 1, std::memory_order_release);
  return 0;
}

zarvsim::Bytes StampedUpdate(int security, int64_t stamp) {
  zarvsim::SimSecurity s;
  s.code = std::to_string(600000 + security * 3) + ".SH";
  // Nineteen entries and the stamp make 20 indicators. The mapping leaves out 8, so the stamp is
  // the only entry the callback can match.
  for (uint32_t i = 0; i < 19; ++i) {
    const uint32_t indicator = i < 5 ? 3 + i : (i < 17 ? 6 + i : i - 8);  // 3..7, 11..22, 9, 10
    s.entries.push_back(zarvsim::NumberEntry(indicator, 1052 + 37 * i));
  }
  s.entries.push_back(zarvsim::NumberEntry(kStampIndicator, stamp));
  return zarvsim::EncodeQuoteUpdate(72, s);
}

// Needs a non-empty vector, since size() - 1 would wrap. The rank is rounded down: 100,000 samples
// at 0.99 give index 98,999. nth_element puts just that element in its sorted place; it reorders v
// but keeps its values, so further calls on the same vector are fine. The result is in
// microseconds.
double Percentile(std::vector<int64_t>& v, double q) {
  const size_t k = static_cast<size_t>(q * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return static_cast<double>(v[k]) / 1e3;
}

void BM_HostLatency100kPerSecond(benchmark::State& state) {
  zarvbench::HostLibrary lib(ZARV_SHARED_LIBRARY);
  if (!lib.Ready()) {
    state.SkipWithError("libZarvComm.so did not load");
    return;
  }
  zarvsim::ServerOptions options;
  options.keepAliveMs = 1000;
  zarvsim::Server server(options);
  if (!server.Start()) {
    state.SkipWithError("server did not start");
    return;
  }
  ConnectInfo info{};
  std::snprintf(info.AddressList, sizeof(info.AddressList), "127.0.0.1:%u", server.Port());
  std::snprintf(info.userName, sizeof(info.userName), "bench");
  lib.Initialize(&LatencyCallback, &info);
  if (lib.Connect(nullptr) != 0) {
    state.SkipWithError("connect failed");
    return;
  }
  // Waits up to 5 s for the library to ask for the rules; the pause after it leaves time for the
  // answer to arrive and load before the first stamp.
  server.WaitFor([&] { return server.CodeRuleRequestCount() >= 1; }, 5000);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  for (auto _ : state) {
    g_received.store(0);
    auto next = std::chrono::steady_clock::now();
    size_t sent = 0;
    while (sent < kUpdates) {
      // The deadlines are absolute, so a late batch does not push back the ones after it; the
      // sender catches up.
      std::this_thread::sleep_until(next);
      next += kBatchPeriod;
      zarvsim::Bytes batch;
      for (int i = 0; i < kPerBatch && sent < kUpdates; ++i, ++sent) {
        // The stamp is taken before its frame is encoded, and the batch goes out as a whole, so
        // the first frame's time includes building the other nine.
        const zarvsim::Bytes f = StampedUpdate(static_cast<int>(sent % 50), SteadyNs());
        batch.insert(batch.end(), f.begin(), f.end());
      }
      server.SendRaw(batch);
    }
    // Bounded wait for the tail of the stream.
    for (int i = 0; i < 5000 && g_received.load(std::memory_order_acquire) < kUpdates; ++i) {
      // At most 5,000 sleeps of 1 ms, so lost updates delay the end by about five seconds instead
      // of hanging it.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  lib.DisConnect();
  const size_t n = g_received.load(std::memory_order_acquire);
  if (n == 0) {
    state.SkipWithError("no stamped update arrived");
    return;
  }
  // Copies only the filled slots, and Percentile reorders this copy rather than the shared array.
  std::vector<int64_t> v(g_latencyNs.begin(), g_latencyNs.begin() + static_cast<std::ptrdiff_t>(n));
  state.counters["p50_us"] = Percentile(v, 0.50);
  state.counters["p99_us"] = Percentile(v, 0.99);
  state.counters["p99.9_us"] = Percentile(v, 0.999);
  state.counters["delivered"] = static_cast<double>(n);
  state.counters["unstamped"] = static_cast<double>(g_unstamped.load());
  std::printf(
      "send to callback, 100 k updates/s for 1 s: p50 %.1f us, p99 %.1f us, p99.9 %.1f us (%zu of %zu)\n",
      Percentile(v, 0.50), Percentile(v, 0.99), Percentile(v, 0.999), n, kUpdates);
}
// One iteration is the whole one-second stream. Another would restart at slot 0 and overwrite the
// samples.
BENCHMARK(BM_HostLatency100kPerSecond)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
