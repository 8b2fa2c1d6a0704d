// Applying Zarv.ini's ten keys (the "Address" of [Connection] and the nine of
// [Options]) from a file of 100,000 lines of one name, well inside the 1 MiB
// bound: read once and looked up ten times, as the settings and status 950 do,
// against a read for each key, which parses the whole file every time.
//
//   taskset -c 7 build/rel/bench/bench_ini
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/ini.h"

namespace {

constexpr const char* kOptionKeys[] = {
    "Reconnect",           "DeliveryQueue",        "ReconnectFirstDelayMs",
    "ReconnectMaxDelayMs", "ReconnectMaxAttempts", "ReconnectJitterPercent",
    "QueueMaxBytes",       "QueueHighPercent",     "QueueLowPercent",
};

const std::string& IniPath() {
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() / "zarv_bench_ini.ini").string();
    std::string text = "[Options]\nReconnectMaxAttempts=3\n";
    for (int i = 0; i < 100000; ++i) text += "x=1\n";
    text += "[Connection]\nAddress=127.0.0.1:7709\n";
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
    std::fclose(f);
    return p;
  }();
  return path;
}

void BM_OneReadTenLookups(benchmark::State& state) {
  const std::string& path = IniPath();
  char out[1000];
  for (auto _ : state) {
    zarv::platform::IniFile ini;
    if (ini.Load(path.c_str()) != zarv::platform::IniLoad::kRead) std::abort();
    benchmark::DoNotOptimize(ini.Get("Connection", "Address", "", out, sizeof out));
    for (const char* key : kOptionKeys)
      benchmark::DoNotOptimize(ini.Get("Options", key, "", out, sizeof out));
  }
}
BENCHMARK(BM_OneReadTenLookups)->Unit(benchmark::kMillisecond);

void BM_OneReadPerLookup(benchmark::State& state) {
  const std::string& path = IniPath();
  char out[1000];
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        zarv::platform::ReadIniString(path.c_str(), "Connection", "Address", "", out, sizeof out));
    for (const char* key : kOptionKeys) {
      benchmark::DoNotOptimize(
          zarv::platform::ReadIniString(path.c_str(), "Options", key, "", out, sizeof out));
    }
  }
}
BENCHMARK(BM_OneReadPerLookup)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(IniPath().c_str());
  return 0;
}
