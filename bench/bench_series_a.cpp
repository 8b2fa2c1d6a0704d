// DecodeMessage on a 240-row minute trend (17) and a 1,000-row day K-line (3),
// each beside a plain pass that reads the same bytes as stop-bit integers.
// Prints decode / plain throughput for both at the end.
#include <benchmark/benchmark.h>

#include "bench_util.h"
#include "lib/series_trend_kline.h"

namespace {

const zarvsim::Bytes& TrendFrame() {
  static const zarvsim::Bytes frame =
      zarvsim::EncodeFormalizedTrend17(zarvsim::SimTrendA("600000.SH", 240), 1);
  return frame;
}

const zarvsim::Bytes& DayKLineFrame() {
  static const zarvsim::Bytes frame = zarvsim::EncodeDayKLine3(
      "600000.SH", 2, 0x35, zarvsim::KLineForm::Etf_or_Lof, zarvsim::SimDayKLines("600000.SH", 1000), 1);
  return frame;
}

using zarvbench::DecodeRows;
using zarvbench::PlainPass;

void BM_DecodeMinuteTrend240(benchmark::State& state) { DecodeRows(state, TrendFrame(), 240); }
void BM_PlainMinuteTrend240(benchmark::State& state) { PlainPass(state, TrendFrame(), 240); }
void BM_DecodeDayKLine1000(benchmark::State& state) { DecodeRows(state, DayKLineFrame(), 1000); }
void BM_PlainDayKLine1000(benchmark::State& state) { PlainPass(state, DayKLineFrame(), 1000); }

BENCHMARK(BM_DecodeMinuteTrend240);
BENCHMARK(BM_PlainMinuteTrend240);
BENCHMARK(BM_DecodeDayKLine1000);
BENCHMARK(BM_PlainDayKLine1000);

}  // namespace

int main(int argc, char** argv) {
  return zarvbench::RunWithRatios(argc, argv, [](const zarvbench::RatioReporter& reporter) {
    reporter.PrintThroughputRatio("minute trend, 240 rows", "BM_DecodeMinuteTrend240",
                                  "BM_PlainMinuteTrend240");
    reporter.PrintThroughputRatio("day K-line, 1,000 rows", "BM_DecodeDayKLine1000", "BM_PlainDayKLine1000");
  });
}
