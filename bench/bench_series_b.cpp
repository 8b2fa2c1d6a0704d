// DecodeMessage on a 500-row QE series (21), beside a plain pass that reads the
// same bytes as stop-bit integers. Prints decode / plain throughput at the end.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_util.h"
#include "lib/series_rank_history.h"

namespace {

// Sizes the encoded series and is also the row count both benchmarks report, so rows/s stays in
// step with the frame when this changes.
constexpr uint32_t kRows = 500;

// Day history of one security: dates, four prices, volume and amount.
const zarvsim::Bytes& QEFrame() {
  // Encoded once, on the first call; the benchmarks call this while passing arguments, before
  // their timed loops start, and both read the same bytes.
  static const zarvsim::Bytes frame = [] {
    zarvsim::QEData qe;
    qe.code = "600000.SH";
    qe.hisType = 1;
    qe.rows = kRows;
    std::vector<int64_t> dates, open, high, low, close, volume, amount;
    // The fixed seed makes the frame identical in every run; it must not be zero, since these
    // xorshift steps would then yield only zeros.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    int64_t price = 1000;
    int64_t date = 20200102;
    for (uint32_t i = 0; i < kRows; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      // Moves by -20 to 20; with the clamp to 100 below, low never drops under 88.
      price += static_cast<int64_t>(x % 41) - 20;
      if (price < 100) price = 100;
      dates.push_back(date);
      // Months end at day 28, so no date is invalid: 20200128 gives 20200201, and 20201228 gives
      // 20210101.
      date = date % 100 < 28
                 ? date + 1
                 : (date / 100 % 100 < 12 ? date / 100 * 100 + 101 : (date / 10000 + 1) * 10000 + 101);
      open.push_back(price);
      high.push_back(price + static_cast<int64_t>(x % 17));
      low.push_back(price - static_cast<int64_t>(x % 13));
      close.push_back(price + static_cast<int64_t>(x % 7) - 3);
      volume.push_back(static_cast<int64_t>(x % 5000000));
      amount.push_back(static_cast<int64_t>(x % 500000000));
    }
    qe.series = {{1, 2, 0, dates, {}}, {3, 0, 2, open, {}},   {6, 0, 2, high, {}},   {7, 0, 2, low, {}},
                 {5, 0, 2, close, {}}, {8, 0, 0, volume, {}}, {59, 0, 0, amount, {}}};
    return zarvsim::EncodeQEDataPlus21(qe, 1);
  }();
  return frame;
}

void BM_DecodeQESeries500(benchmark::State& state) { zarvbench::DecodeRows(state, QEFrame(), kRows); }
void BM_PlainQESeries500(benchmark::State& state) { zarvbench::PlainPass(state, QEFrame(), kRows); }

BENCHMARK(BM_DecodeQESeries500);
BENCHMARK(BM_PlainQESeries500);

}  // namespace

int main(int argc, char** argv) {
  return zarvbench::RunWithRatios(argc, argv, [](const zarvbench::RatioReporter& reporter) {
    // Both strings must match the registered function names; if either run was filtered out,
    // nothing is printed.
    reporter.PrintThroughputRatio("QE series, 500 rows", "BM_DecodeQESeries500", "BM_PlainQESeries500");
  });
}
