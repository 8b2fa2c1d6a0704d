// GetFactor on the decoders' hot path: realistic loaded rules, mixed codes and
// indicators; the built-in defaults; readers while a rule stream reloads.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.h"
#include "codec/sectype.h"
#include "coderules/factor.h"
#include "coderules/rule_set.h"

namespace {

// A rule file of the usual shape: a default rule, market fallbacks, prefixes,
// exact codes, ranges, options and each tagged kind.
std::string RealisticRules() {
  std::string text = "*:[*]<3(2),4(2),5(2),6(2),7(2),8(0),9(0),10(0),11(2),12(2)>\n";
  text += "SH:[*]<3(2),8(0)>\nSZ:[*]<3(2),8(0)>\nHK:[*]<3(3),8(0)>\nSHF:[*]<3(0),8(0)>\n";
  text += "SH:[600*,601*,603*,605*,688*]<3(2),11(2),12(2)>\n";
  text += "SZ:[000*,001*,002*,003*,300*,301*]<3(2),11(2),12(2)>\n";
  text += "SH:[510000-510999,512000-513999,515000-518999]<3(3),11(3),12(3)>\n";
  text += "SZ:[159000-159999]<3(3),11(3)>\n";
  text += "SH:[10000001]<3(4),11(4)>\nSZ:[90000001]<3(4),11(4)>\n";
  text += "SH:[000001-000020]<3(2)>\nSZ:[399001-399020]<3(2)>\n";
  // Exact codes seven apart: 600000, 600007 and so on up to 602793.
  for (int i = 0; i < 400; ++i) text += "SH:[" + std::to_string(600000 + i * 7) + "]<3(2),5(3)>\n";
  // Adding 1,000,000 and cutting off the first digit pads the number to six digits: i = 1 gives
  // 1000012, then "000012". The last code is 004390.
  for (int i = 0; i < 400; ++i)
    text += "SZ:[" + std::to_string(1 + i * 11 + 1000000).substr(1) + "]<3(2),6(3)>\n";
  // The written "0" and four digits give five-digit codes, 01000 to 01199.
  for (int i = 0; i < 200; ++i) text += "HK:[0" + std::to_string(1000 + i) + "]<3(3)>\n";
  text += "SH:[204*]<3(3)>{SC:FIX}\nSZ:[131*]<3(3)>{SC:FIX}\n";
  text += "HK:[*]<1(3)>{SC:DEFAULT}\n";
  text += "SH:[*]<650(4)>{SC:SPECIAL}\n";
  return text;
}

// The code pointer is not owned. It points at string literals, which live as long as the program.
struct Query {
  const char* code;
  uint16_t indicator;
};

// Builds the 16 x 13 = 208 pairs once; initialization of a local static is thread-safe, so
// benchmark threads may call this together. Pairs are grouped by code: entries 0 to 12 share the
// first code, 13 to 25 the second. Walking the list in order therefore asks about the same code 13
// times in a row.
const std::vector<Query>& Queries() {
  static const std::vector<Query> queries = [] {
    const char* codes[] = {"600000.SH", "600519.SH",   "601318.SH", "000001.SZ", "300750.SZ",  "510050.SH",
                           "159915.SZ", "10002001.SH", "0700.HK",   "01000.HK",  "CU1406.SHF", "AAPL.O",
                           "000300.SH", "399006.SZ",   "204001.SH", "131810.SZ"};
    const uint16_t indicators[] = {3, 4, 5, 6, 7, 8, 10, 11, 12, 79, 174, 650, 1100};
    std::vector<Query> q;
    for (const char* c : codes) {
      for (uint16_t i : indicators) q.push_back({c, i});
    }
    return q;
  }();
  return queries;
}

void LoadRealistic() {
  static const std::string text = RealisticRules();
  // The reset drops what an earlier benchmark loaded. A failed load aborts, since the timings
  // would otherwise describe some other rule set.
  zarv::ResetRulesForTesting();
  if (zarv::LoadRules(text.data(), text.size()) != 0) std::abort();
}

void BM_GetFactorLoaded(benchmark::State& state) {
  // One thread loads for all of them. The library holds the threads at the start of the timed loop
  // until each has arrived, so no lookup is timed before the load is done.
  if (state.thread_index() == 0) LoadRealistic();
  const auto& q = Queries();
  // Threads start 17 entries apart, which is one code and four indicators further on, so they do
  // not ask for the same pair in step.
  size_t i = static_cast<size_t>(state.thread_index()) * 17;
  for (auto _ : state) {
    const Query& x = q[i++ % q.size()];
    benchmark::DoNotOptimize(zarv::GetFactor(x.code, x.indicator));
  }
  state.SetItemsProcessed(state.iterations());
}
// Runs with 1, 2, 4 and 8 threads. Wall-clock time makes the rate show how lookups scale across
// threads.
BENCHMARK(BM_GetFactorLoaded)->ThreadRange(1, 8)->UseRealTime();

// Worst case for the per-thread memo: every call asks about another code.
void BM_GetFactorLoadedCodeChanging(benchmark::State& state) {
  LoadRealistic();
  const auto& q = Queries();
  // The 16 must equal the number of codes in Queries; 208 / 16 then gives the 13 indicators in
  // each code's group.
  const size_t codes = 16, indicators = q.size() / codes;
  size_t i = 0;
  for (auto _ : state) {
    const size_t k = i++;
    // The first term jumps to a code's group and the second picks the indicator inside it. Calls
    // 0, 1 and 2 read entries 0, 13 and 26, and call 16 returns to the first code with entry 1.
    // After 208 calls each pair has been asked once.
    const Query& x = q[(k % codes) * indicators + (k / codes) % indicators];
    benchmark::DoNotOptimize(zarv::GetFactor(x.code, x.indicator));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetFactorLoadedCodeChanging);

// Rule sets of 10, 1,000 and 10,000 lines, each with a stream of 4,096 codes
// that change on every call and match its rules. The 10-line set matches by
// prefix; the larger ones list the codes one line each, so every code of the
// stream has its own line and the set's size is what the lookup walks through.
std::string SizedRules(int lines) {
  // The fixed part is exactly ten lines, which is why the loop below starts at 10 and the text
  // ends up with the requested number of lines. Adding a line here means moving that start, and
  // the offsets in ChangingCodes with it.
  std::string text = "*:[*]<3(2),4(2),5(2),6(2),7(2),8(0),9(0),10(0),11(2),12(2)>\n";
  text += "SH:[*]<3(2),8(0)>\nSZ:[*]<3(2),8(0)>\n";
  text += "SH:[600*,601*,603*]<3(2),11(2),12(2)>\nSZ:[000*,300*]<3(2),11(2),12(2)>\n";
  text += "SH:[510000-510999]<3(3),11(3),12(3)>\nSZ:[159000-159999]<3(3),11(3)>\n";
  text += "HK:[*]<3(3),8(0)>\nSHF:[*]<3(0),8(0)>\nSZ:[399*]<3(2)>\n";
  for (int i = 10; i < lines; ++i) {
    // Even k lists Shanghai codes in steps of 3 and odd k Shenzhen codes in steps of 5: k = 0 and
    // 2 give 600000 and 600003, k = 1 and 3 give 000001 and 000006. The first factor cycles
    // through 2, 3 and 4.
    const int k = i - 10;
    char line[64];
    if (k % 2 == 0) {
      std::snprintf(line, sizeof(line), "SH:[%06d]<3(%d),5(3),11(2)>\n", 600000 + k / 2 * 3, 2 + k % 3);
    } else {
      std::snprintf(line, sizeof(line), "SZ:[%06d]<3(%d),6(3),12(2)>\n", 1 + k / 2 * 5, 2 + k % 3);
    }
    text += line;
  }
  return text;
}

std::vector<std::string> ChangingCodes(int lines) {
  std::vector<std::string> codes;
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 4096; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Half of the added lines belong to each market, so 1,000 lines list 495 codes for each. With
    // ten lines nothing is listed, and 1,000 steps keep the codes within 600000 to 602997 and
    // 000001 to 004996, which the 600* and 000* prefixes cover.
    const int listed = lines > 10 ? (lines - 10) / 2 : 1000;
    const int k = static_cast<int>(x % static_cast<uint64_t>(listed));
    char code[32];
    if (x & (1ull << 40)) {
      // The start and step of both forms repeat those in SizedRules. If they drift apart, codes no
      // longer hit a line of their own.
      std::snprintf(code, sizeof(code), "%06d.SH", 600000 + k * 3);
    } else {
      std::snprintf(code, sizeof(code), "%06d.SZ", 1 + k * 5);
    }
    codes.emplace_back(code);
  }
  return codes;
}

void BM_GetFactorThousandsOfCodes(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  const std::string text = SizedRules(lines);
  zarv::ResetRulesForTesting();
  if (zarv::LoadRules(text.data(), text.size()) != 0) {
    state.SkipWithError("rules did not load");
    return;
  }
  const std::vector<std::string> codes = ChangingCodes(lines);
  const uint16_t indicators[] = {3, 5, 6, 11, 12, 4, 7, 8};
  size_t i = 0;
  for (auto _ : state) {
    const size_t k = i++;
    // As 4,096 is a multiple of 8, a position in the stream meets the same indicator on each
    // round.
    benchmark::DoNotOptimize(zarv::GetFactor(codes[k % codes.size()].c_str(), indicators[k % 8]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetFactorThousandsOfCodes)->Arg(10)->Arg(1000)->Arg(10000);

void BM_GetFactorDefaults(benchmark::State& state) {
  // Benchmarks share one process, so rules loaded by an earlier one have to be dropped before the
  // defaults can be measured.
  if (state.thread_index() == 0) zarv::ResetRulesForTesting();
  const auto& q = Queries();
  size_t i = 0;
  for (auto _ : state) {
    const Query& x = q[i++ % q.size()];
    benchmark::DoNotOptimize(zarv::GetFactor(x.code, x.indicator));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetFactorDefaults);

// Readers on every thread; thread 0 also loads a small stream every 20,000 lookups.
void BM_GetFactorDuringReload(benchmark::State& state) {
  if (state.thread_index() == 0) LoadRealistic();
  static const std::string update = "SH:[600*]<3(2)>\nSZ:[300*]<3(2)>{SC:FIX}\n";
  const auto& q = Queries();
  size_t i = static_cast<size_t>(state.thread_index()) * 31;
  for (auto _ : state) {
    const Query& x = q[i++ % q.size()];
    benchmark::DoNotOptimize(zarv::GetFactor(x.code, x.indicator));
    // The index has already been advanced, so thread 0 loads first after its 20,000th lookup. The
    // load runs inside the timed loop and its cost is part of the result.
    if (state.thread_index() == 0 && i % 20000 == 0) zarv::LoadRules(update.data(), update.size());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetFactorDuringReload)->Threads(4)->UseRealTime();

void BM_LoadRealisticRules(benchmark::State& state) {
  const std::string text = RealisticRules();
  for (auto _ : state) {
    // The reset is timed too; without it, each load after the first would start from rules already
    // in place.
    zarv::ResetRulesForTesting();
    benchmark::DoNotOptimize(zarv::LoadRules(text.data(), text.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LoadRealisticRules);

// What a code never seen before costs GetFactor without rules: its decimals and type.
void BM_ClassifyNewCode(benchmark::State& state) {
  std::vector<std::string> codes;
  for (int i = 0; i < 50; ++i) {
    const std::string n = std::to_string(10 + i);
    // The %s is only a marker for the replace below, not a printf format. The number has two
    // digits, 10 to 59, giving codes such as 600010.SH and CU1410.SHF, 200 in all.
    for (const char* form : {"6000%s.SH", "0000%s.SZ", "CU14%s.SHF", "07%s.HK"}) {
      std::string code = form;
      code.replace(code.find("%s"), 2, n);
      codes.push_back(code);
    }
  }
  size_t i = 0;
  for (auto _ : state) {
    const char* code = codes[i++ % codes.size()].c_str();
    benchmark::DoNotOptimize(zarv::PriceDecimals(code));
    benchmark::DoNotOptimize(zarv::SecurityType(code));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClassifyNewCode);

}  // namespace

int main(int argc, char** argv) {
  return zarvbench::RunWithRatios(argc, argv, [](const zarvbench::RatioReporter& r) {
    std::printf("\nGetFactor with codes that change and match rules, (1 is flat):\n");
    // A rate is the inverse of a time, so the 10-line rate goes first: 20 M/s against 10 M/s means
    // a ratio of 2, a lookup twice as slow. The names must match the registered ones, argument
    // included.
    r.PrintRateRatio("10,000 lines: time over the time with 10 lines", "BM_GetFactorThousandsOfCodes/10",
                     "BM_GetFactorThousandsOfCodes/10000");
    r.PrintRateRatio("1,000 lines: time over the time with 10 lines", "BM_GetFactorThousandsOfCodes/10",
                     "BM_GetFactorThousandsOfCodes/1000");
  });
}
