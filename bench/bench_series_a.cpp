// DecodeMessage on a 240-row minute trend (17) and a 1,000-row day K-line (3),
// each beside a plain pass that reads the same bytes as stop-bit integers.
// Prints decode / plain throughput for both at the end.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "codec/codetable.h"
#include "codec/frame.h"
#include "codec/stopbit.h"
#include "lib/series_trend_kline.h"

namespace {

std::map<std::string, double> g_bytesPerSecond;

const zarvsim::Bytes& TrendFrame() {
  static const zarvsim::Bytes frame = zarvsim::EncodeFormalizedTrend17(zarvsim::SimTrendA("600000.SH", 240), 1);
  return frame;
}

const zarvsim::Bytes& DayKLineFrame() {
  static const zarvsim::Bytes frame = zarvsim::EncodeDayKLine3(
      "600000.SH", 2, 0x35, zarvsim::KLineForm::Etf_or_Lof, zarvsim::SimDayKLines("600000.SH", 1000), 1);
  return frame;
}

void Decode(benchmark::State& state, const zarvsim::Bytes& frame, int64_t rows) {
  zarv::BuildCodeTable();
  for (auto _ : state) {
    uint32_t type = 0;
    uint32_t id = 0;
    void* record = zarv::DecodeMessage(frame.data(), frame.size(), type, id);
    benchmark::DoNotOptimize(record);
    zarv::DeleteZarvPacket(record, static_cast<int32_t>(type));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * rows);  // rows/s
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}

void PlainPass(benchmark::State& state, const zarvsim::Bytes& frame, int64_t rows) {
  for (auto _ : state) {
    zarv::ReadCursor c;
    c.data = frame.data();
    c.length = static_cast<int32_t>(frame.size());
    int64_t sum = 0;
    while (!c.AtEnd()) sum += zarv::ReadInt(c);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * rows);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}

void BM_DecodeMinuteTrend240(benchmark::State& state) { Decode(state, TrendFrame(), 240); }
void BM_PlainMinuteTrend240(benchmark::State& state) { PlainPass(state, TrendFrame(), 240); }
void BM_DecodeDayKLine1000(benchmark::State& state) { Decode(state, DayKLineFrame(), 1000); }
void BM_PlainDayKLine1000(benchmark::State& state) { PlainPass(state, DayKLineFrame(), 1000); }

BENCHMARK(BM_DecodeMinuteTrend240);
BENCHMARK(BM_PlainMinuteTrend240);
BENCHMARK(BM_DecodeDayKLine1000);
BENCHMARK(BM_PlainDayKLine1000);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) g_bytesPerSecond[run.benchmark_name()] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

void PrintRatio(const char* label, const char* decode, const char* plain) {
  const double d = g_bytesPerSecond[decode];
  const double p = g_bytesPerSecond[plain];
  if (d > 0 && p > 0) std::printf("%s: DecodeMessage / plain stop-bit pass throughput: %.3f\n", label, d / p);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatio("minute trend, 240 rows", "BM_DecodeMinuteTrend240", "BM_PlainMinuteTrend240");
  PrintRatio("day K-line, 1,000 rows", "BM_DecodeDayKLine1000", "BM_PlainDayKLine1000");
  benchmark::Shutdown();
  return 0;
}
