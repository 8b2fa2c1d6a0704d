// Helpers shared by the decode benchmarks. Header-only: every bench/*.cpp is
// its own executable, so there is no library to put them in.
//
// Two measuring styles live here:
// - DecodeLoop / FloorLoop count messages/s and values/s; the floor stores
//   every stop-bit integer of the frame into a scratch array with a plain
//   inline byte loop, not with our own reads.
// - DecodeRows / PlainPass count rows/s and bytes/s; the plain pass sums the
//   stop-bit integers of the frame.
// RatioReporter keeps each run's time per iteration and bytes per second so
// that main() can print decode-over-floor ratios after the console table.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "codec/codetable.h"
#include "codec/stopbit.h"
#include "messages/messages.h"

namespace zarvbench {

using Bytes = std::vector<uint8_t>;

// Frame building in a benchmark cannot fail short of memory; stop hard if it does.
inline void Check(bool ok) {
  if (!ok) std::abort();
}

// Length in front, checksum behind; the buffer is released.
inline Bytes FinishFrame(zarv::PacketBuffer& b) {
  Check(zarv::PrependLength(b));
  Check(zarv::AppendChecksum(b));
  Bytes out(b.data, b.data + b.count);
  zarv::FreePacketBuffer(b);
  return out;
}

inline bool AnyRecord(const void* record) { return record != nullptr; }

inline void SetMessageCounters(benchmark::State& state, int values) {
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["values/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * values, benchmark::Counter::kIsRate);
}

// DecodeMessage and the release after the callback. A record that `accept`
// refuses skips the run with `error`.
inline void DecodeLoop(benchmark::State& state, const Bytes& frame, int values,
                       const char* error = "no record", bool (*accept)(const void*) = AnyRecord) {
  for (auto _ : state) {
    uint32_t msgType = 0;
    uint32_t packetID = 0;
    void* record = zarv::DecodeMessage(frame.data(), frame.size(), msgType, packetID);
    if (!accept(record)) {
      state.SkipWithError(error);
      zarv::DeleteZarvPacket(record, static_cast<int32_t>(msgType));
      return;
    }
    benchmark::DoNotOptimize(record);
    zarv::DeleteZarvPacket(record, static_cast<int32_t>(msgType));
  }
  SetMessageCounters(state, values);
}

// A plain inline byte loop: the bytes as signed stop-bit integers into out, no
// limits and no cursor; the count stored.
inline size_t PlainStopBitLoop(const uint8_t* p, const uint8_t* end, int64_t* out) {
  size_t n = 0;
  while (p < end) {
    uint64_t v = (*p & 0x40) ? ~uint64_t{0} : 0;
    uint8_t b;
    do {
      b = *p++;
      v = (v << 7) | (b & 0x7Fu);
    } while (!(b & 0x80) && p < end);
    out[n++] = static_cast<int64_t>(v);
  }
  return n;
}

// The floor: every byte of the frame read by the plain loop into a scratch array.
inline void FloorLoop(benchmark::State& state, const Bytes& frame, int values) {
  std::vector<int64_t> scratch(frame.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(PlainStopBitLoop(frame.data(), frame.data() + frame.size(), scratch.data()));
    benchmark::DoNotOptimize(scratch.data());
    benchmark::ClobberMemory();
  }
  SetMessageCounters(state, values);
}

inline void SetRowCounters(benchmark::State& state, const Bytes& frame, int64_t rows) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * rows);  // rows/s
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}

// DecodeMessage on a series frame of `rows` rows.
inline void DecodeRows(benchmark::State& state, const Bytes& frame, int64_t rows) {
  zarv::BuildCodeTable();
  for (auto _ : state) {
    uint32_t type = 0;
    uint32_t id = 0;
    void* record = zarv::DecodeMessage(frame.data(), frame.size(), type, id);
    benchmark::DoNotOptimize(record);
    zarv::DeleteZarvPacket(record, static_cast<int32_t>(type));
  }
  SetRowCounters(state, frame, rows);
}

// The plain pass: the same bytes summed as signed stop-bit integers.
inline void PlainPass(benchmark::State& state, const Bytes& frame, int64_t rows) {
  for (auto _ : state) {
    zarv::ReadCursor c;
    c.data = frame.data();
    c.length = static_cast<int32_t>(frame.size());
    int64_t sum = 0;
    while (!c.AtEnd()) sum += zarv::ReadInt(c);
    benchmark::DoNotOptimize(sum);
  }
  SetRowCounters(state, frame, rows);
}

// Console output plus, per benchmark name, the time per iteration and the
// bytes per second of its last iteration run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations <= 0) continue;
      const std::string name = run.benchmark_name();
      m_nsPerIteration[name] = run.GetAdjustedRealTime();
      const auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) m_bytesPerSecond[name] = it->second;
    }
  }

  // "decode / floor = r" from the times per iteration; nothing when a run is missing.
  void PrintTimeRatio(const std::string& decode, const std::string& floor) const {
    auto d = m_nsPerIteration.find(decode);
    auto f = m_nsPerIteration.find(floor);
    if (d == m_nsPerIteration.end() || f == m_nsPerIteration.end() || f->second <= 0) return;
    std::printf("%s / %s = %.2f\n", decode.c_str(), floor.c_str(), d->second / f->second);
  }

  // "label: r" where r is the rate of a over the rate of b, both doing the same
  // work per iteration (so b's time over a's); nothing when a run is missing.
  double RateRatio(const std::string& a, const std::string& b) const {
    auto x = m_nsPerIteration.find(a);
    auto y = m_nsPerIteration.find(b);
    if (x == m_nsPerIteration.end() || y == m_nsPerIteration.end() || x->second <= 0) return 0;
    return y->second / x->second;
  }

  void PrintRateRatio(const char* label, const std::string& a, const std::string& b) const {
    const double r = RateRatio(a, b);
    if (r > 0) std::printf("%s: %.3f\n", label, r);
  }

  // "label: r (over the plain|branch-free floor)": a's rate over the faster of
  // two floors doing the same work; nothing when a run is missing.
  void PrintRatioToFaster(const char* label, const std::string& a, const std::string& branchy,
                          const std::string& branchFree) const {
    const double toBranchy = RateRatio(a, branchy);
    const double toBranchFree = RateRatio(a, branchFree);
    if (toBranchy <= 0 || toBranchFree <= 0) return;
    const bool branchFreeFaster = toBranchFree < toBranchy;
    std::printf("%s: %.3f (over the %s floor, the faster)\n", label,
                branchFreeFaster ? toBranchFree : toBranchy, branchFreeFaster ? "branch-free" : "plain");
  }

  // Time per iteration in the run's own unit; 0 when the run is missing.
  double TimePerIteration(const std::string& name) const {
    auto it = m_nsPerIteration.find(name);
    return it == m_nsPerIteration.end() ? 0 : it->second;
  }

  // Throughput of `a` over `b`; 0 when either run is missing or moved no bytes.
  double ThroughputRatio(const std::string& a, const std::string& b) const {
    auto x = m_bytesPerSecond.find(a);
    auto y = m_bytesPerSecond.find(b);
    if (x == m_bytesPerSecond.end() || y == m_bytesPerSecond.end() || x->second <= 0 || y->second <= 0)
      return 0;
    return x->second / y->second;
  }

  void PrintThroughputRatio(const char* label, const std::string& decode, const std::string& plain) const {
    const double r = ThroughputRatio(decode, plain);
    if (r > 0) std::printf("%s: DecodeMessage / plain stop-bit pass throughput: %.3f\n", label, r);
  }

 private:
  std::map<std::string, double> m_nsPerIteration;
  std::map<std::string, double> m_bytesPerSecond;
};

// The body of main(): the benchmarks named on the command line run through a
// RatioReporter, then print(reporter) writes the ratio lines.
template <class Print>
int RunWithRatios(int argc, char** argv, Print&& print) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace zarvbench
