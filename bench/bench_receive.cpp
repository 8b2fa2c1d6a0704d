// The receive path end to end: zarvsim pushes bursts of small 48 and 61
// frames over loopback; the library cuts, decodes and delivers each to a
// counting callback. The baseline is a plain 4,096-byte recv loop over the
// same bytes. Prints the ratio of the two throughputs at the end, for the
// mixed stream and for one of 61 frames only.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "api/zarv_comm.h"
#include "bench_util.h"
#include "lib/server.h"

namespace {

// Deliveries come from the receive thread only. The measuring thread sleeps
// until the burst's last frame arrives instead of polling the counter, so that
// it neither competes for a core nor bounces the counter's cache line.
std::atomic<uint64_t> g_delivered{0};
std::atomic<uint64_t> g_target{UINT64_MAX};
std::atomic<bool> g_burstDone{false};
int CountingCallback(int, unsigned int, void*, void*) {
  const uint64_t n = g_delivered.load(std::memory_order_relaxed) + 1;
  g_delivered.store(n, std::memory_order_relaxed);
  if (n == g_target.load(std::memory_order_relaxed)) {
    g_burstDone.store(true, std::memory_order_release);
    g_burstDone.notify_one();
  }
  return 0;
}

constexpr int kFramesPerBurst = 20000;

// only61: no 48 frames, whose missing trailer writes an error-log line per frame.
zarvsim::Bytes Burst(bool only61) {
  zarvsim::Bytes burst;
  for (int i = 0; i < kFramesPerBurst; ++i) {
    const zarvsim::Bytes f = (only61 || i % 4 == 3)
                                 ? zarvsim::EncodeErrorMessages61(static_cast<uint32_t>(i), 7, "600000.SH")
                                 : zarvsim::EncodeType48("quote text 0123456789");
    burst.insert(burst.end(), f.begin(), f.end());
  }
  return burst;
}

void BM_LibraryReceive(benchmark::State& state) {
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
  zarv::ZarvComm comm;
  comm.Initialize(&CountingCallback, &info);
  if (comm.Connect(nullptr) != 0) {
    state.SkipWithError("connect failed");
    return;
  }
  const zarvsim::Bytes burst = Burst(state.range(0) != 0);
  for (auto _ : state) {
    g_burstDone.store(false);
    g_target.store(g_delivered.load() + kFramesPerBurst);
    server.SendRaw(burst);
    g_burstDone.wait(false, std::memory_order_acquire);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(burst.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFramesPerBurst);
  comm.Disconnect();
}

// Baseline: the same bytes through a loopback socket read 4,096 bytes at a time.
void BM_PlainRecvLoop(benchmark::State& state) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  const int server = ::accept(listener, nullptr, nullptr);
  const zarvsim::Bytes burst = Burst(state.range(0) != 0);
  std::vector<uint8_t> buf(4096);
  for (auto _ : state) {
    std::thread writer([&] {
      size_t off = 0;
      while (off < burst.size()) {
        const ssize_t n = ::send(server, burst.data() + off, burst.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
    });
    size_t got = 0;
    while (got < burst.size()) {
      const ssize_t n = ::recv(client, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    writer.join();
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(burst.size()));
  ::close(server);
  ::close(client);
  ::close(listener);
}

// Argument 0: the mixed 48/61 stream; 1: 61 frames only.
BENCHMARK(BM_LibraryReceive)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainRecvLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return zarvbench::RunWithRatios(argc, argv, [](const zarvbench::RatioReporter& reporter) {
    const double mixed = reporter.ThroughputRatio("BM_LibraryReceive/0/real_time", "BM_PlainRecvLoop/0/real_time");
    if (mixed > 0) std::printf("library receive path / plain recv loop throughput: %.3f\n", mixed);
    const double only61 = reporter.ThroughputRatio("BM_LibraryReceive/1/real_time", "BM_PlainRecvLoop/1/real_time");
    if (only61 > 0) std::printf("the same, 61 frames only: %.3f\n", only61);
  });
}
