// Loading rule texts of 1,000 to 100,000 lines: one distinct code per line, and
// half the lines a run of UPDATEALL lines over the other half's rules. A load
// linear in its lines costs the same per line at every size; after the table
// the cost per line is printed, with each size's over that at 1,000 lines in
// the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "coderules/code_rule.h"

namespace {

std::string DistinctCodeLines(int64_t lines) {
  std::string text = "*:[*]<3(2),5(4)>\n";
  char line[64];
  for (int64_t k = 0; k < lines; ++k) {
    const bool sh = k % 2 == 0;
    std::snprintf(line, sizeof(line), "%s:[%06lld]<3(%lld)>\n", sh ? "SH" : "SZ",
                  static_cast<long long>((sh ? 600000 : 0) + k / 2), static_cast<long long>(k % 10));
    text += line;
  }
  return text;
}

std::string UpdateAllRun(int64_t lines) {
  std::string text = DistinctCodeLines(lines / 2);
  char line[64];
  for (int64_t k = 0; k < lines / 2; ++k) {
    std::snprintf(line, sizeof(line), "HK:[1]<%lld(%lld)>{SC:UPDATEALL}\n",
                  static_cast<long long>(100 + k % 4), static_cast<long long>(k % 7));
    text += line;
  }
  return text;
}

void LoadLoop(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    zarv::CodeRule rules;
    if (rules.Load(text.data(), text.size()) != 0) {
      state.SkipWithError("the text did not load");
      return;
    }
    benchmark::DoNotOptimize(rules.RegisteredMaps());
  }
  state.counters["lines"] = static_cast<double>(state.range(0));
}

void BM_LoadDistinctCodes(benchmark::State& state) { LoadLoop(state, DistinctCodeLines(state.range(0))); }
void BM_LoadUpdateAllRun(benchmark::State& state) { LoadLoop(state, UpdateAllRun(state.range(0))); }

BENCHMARK(BM_LoadDistinctCodes)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadUpdateAllRun)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Keeps each run's nanoseconds per line, by family and line count.
class PerLineReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations <= 0 || run.error_occurred) continue;
      const auto lines = run.counters.find("lines");
      if (lines == run.counters.end() || lines->second <= 0) continue;
      const std::string name = run.benchmark_name();
      const double ns = run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations);
      m_nsPerLine[name.substr(0, name.find('/'))][static_cast<int64_t>(lines->second)] = ns / lines->second;
    }
  }

  void PrintPerLine() const {
    for (const auto& [family, bySize] : m_nsPerLine) {
      const auto floor = bySize.find(1000);
      for (const auto& [lines, ns] : bySize) {
        std::printf("%s %lld lines: %.1f ns per line", family.c_str(), static_cast<long long>(lines), ns);
        if (floor != bySize.end() && floor->second > 0)
          std::printf(", %.2f x that at 1,000", ns / floor->second);
        std::printf("\n");
      }
    }
  }

 private:
  std::map<std::string, std::map<int64_t, double>> m_nsPerLine;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  PerLineReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintPerLine();
  benchmark::Shutdown();
  return 0;
}
