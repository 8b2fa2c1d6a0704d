// The receive path as a host feels it: libZarvComm.so loaded with dlopen (the
// error log opened at load under the library's root, as shipped), connected to
// zarvsim over loopback, the server's rules loaded, a counting callback.
// zarvsim pushes bursts of one of three streams:
//   0: 72 quote updates of 20 indicators over 50 securities;
//   1: 48 and 61 frames mixed (each 48 lacks its trailer: one error line each,
//      as far as the repeat limit lets it through);
//   2: 61 frames only.
// The floor: the same bytes drained from a loopback socket by a plain 4,096-byte
// recv loop, fed by one writer thread that lives for all bursts.
// Printed at the end: the 72 stream's updates/s and each stream's ratio to its floor.
// ZARV_BENCH_DELIVERY_QUEUE=1 runs the callback behind the opt-in delivery queue.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "bench_util.h"
#include "host_library.h"
#include "lib/server.h"
#include "lib/snapshot_msgs.h"

namespace {

zarvbench::HostLibrary& Library() {
  static zarvbench::HostLibrary lib(ZARV_SHARED_LIBRARY);
  return lib;
}

// Deliveries of the burst's frame types come from the receive thread only. The
// measuring thread sleeps until the burst's last frame arrives instead of
// polling the counter, so that it neither competes for a core nor bounces the
// counter's cache line.
std::atomic<uint64_t> g_delivered{0};
std::atomic<uint64_t> g_target{UINT64_MAX};
std::atomic<bool> g_burstDone{false};
int CountingCallback(int msgType, unsigned int, void*, void*) {
  if (msgType != 64 && msgType != 48 && msgType != 61) return 0;  // a 72 is delivered as 64
  const uint64_t n = g_delivered.load(std::memory_order_relaxed) + 1;
  g_delivered.store(n, std::memory_order_relaxed);
  if (n == g_target.load(std::memory_order_relaxed)) {
    g_burstDone.store(true, std::memory_order_release);
    g_burstDone.notify_one();
  }
  return 0;
}

constexpr int kFramesPerBurst = 20000;

bool DeliveryQueueMode() {
  const char* v = std::getenv("ZARV_BENCH_DELIVERY_QUEUE");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

zarvsim::SimSecurity Quote(int security, int sequence) {
  zarvsim::SimSecurity s;
  s.code = std::to_string(600000 + security * 3) + ".SH";
  // Prices 3..7 and 11..22, volumes 8..10: as a quote update carries them.
  for (uint32_t i = 0; i < 20; ++i) {
    const uint32_t indicator = i < 5 ? 3 + i : (i < 17 ? 6 + i : i - 9);
    s.entries.push_back(zarvsim::NumberEntry(indicator, 1052 + 37 * i + sequence % 97));
  }
  return s;
}

zarvsim::Bytes Burst(int stream) {
  zarvsim::Bytes burst;
  for (int i = 0; i < kFramesPerBurst; ++i) {
    zarvsim::Bytes f;
    if (stream == 0) {
      f = zarvsim::EncodeQuoteUpdate(72, Quote(i % 50, i));
    } else if (stream == 2 || i % 4 == 3) {
      f = zarvsim::EncodeErrorMessages61(static_cast<uint32_t>(i), 7, "600000.SH");
    } else {
      f = zarvsim::EncodeType48("quote text 0123456789");
    }
    burst.insert(burst.end(), f.begin(), f.end());
  }
  return burst;
}

// One server and one connection for the whole run, as a host keeps it.
struct Session {
  zarvsim::Server server{[] {
    zarvsim::ServerOptions options;
    options.keepAliveMs = 1000;
    return options;
  }()};
  bool connected = false;

  Session() {
    zarvbench::HostLibrary& lib = Library();
    if (!lib.Ready() || !server.Start()) return;
    ConnectInfo info{};
    std::snprintf(info.AddressList, sizeof(info.AddressList), "127.0.0.1:%u", server.Port());
    std::snprintf(info.userName, sizeof(info.userName), "bench");
    lib.Initialize(&CountingCallback, &info);
    if (DeliveryQueueMode()) {
      ZarvOptions options{};
      options.size = sizeof(options);
      options.flags = ZARV_OPT_DELIVERY_QUEUE;
      intptr_t cell = reinterpret_cast<intptr_t>(&options);
      if (lib.GetZarvStatus(ZARV_STATUS_SET_OPTIONS, &cell) != 0) return;
    }
    if (lib.Connect(nullptr) != 0) return;
    // The login asks for the rules; wait for the answer to be read, then load the
    // same stream on this thread too (status 710), so that the bursts run with rules.
    server.WaitFor([&] { return server.CodeRuleRequestCount() >= 1; }, 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const zarvsim::Bytes rules = zarvsim::EncodeCodeRuleStream105(zarvsim::BuiltinRules());
    lib.DecodeHere(rules.data());
    connected = true;
  }
  ~Session() {
    if (connected) Library().DisConnect();
  }
};

Session& TheSession() {
  static Session session;
  return session;
}

void BM_HostReceive(benchmark::State& state) {
  Session& session = TheSession();
  if (!session.connected) {
    state.SkipWithError("libZarvComm.so did not load or connect");
    return;
  }
  const zarvsim::Bytes burst = Burst(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    g_burstDone.store(false);
    g_target.store(g_delivered.load() + kFramesPerBurst);
    session.server.SendRaw(burst);
    g_burstDone.wait(false, std::memory_order_acquire);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(burst.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFramesPerBurst);
}

// The floor: a connected loopback pair; one writer thread sends a burst each
// time the generation moves on, for as long as the benchmark runs.
class Drain {
 public:
  explicit Drain(const zarvsim::Bytes& burst) : m_burst(burst) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    m_client = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(m_client, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    m_server = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    m_writer = std::thread([this] { Write(); });
  }
  ~Drain() {
    m_stop.store(true);
    m_generation.fetch_add(1);
    m_generation.notify_one();
    m_writer.join();
    ::close(m_server);
    ::close(m_client);
  }
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;

  // One burst sent by the writer and read here 4,096 bytes at a time.
  size_t Burst() {
    m_generation.fetch_add(1, std::memory_order_release);
    m_generation.notify_one();
    size_t got = 0;
    while (got < m_burst.size()) {
      const ssize_t n = ::recv(m_client, m_buffer, sizeof(m_buffer), 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    return got;
  }

 private:
  void Write() {
    uint32_t seen = 0;
    for (;;) {
      m_generation.wait(seen, std::memory_order_acquire);
      seen = m_generation.load(std::memory_order_acquire);
      if (m_stop.load()) return;
      size_t off = 0;
      while (off < m_burst.size()) {
        const ssize_t n = ::send(m_server, m_burst.data() + off, m_burst.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<size_t>(n);
      }
    }
  }

  const zarvsim::Bytes& m_burst;
  int m_client = -1;
  int m_server = -1;
  std::atomic<uint32_t> m_generation{0};
  std::atomic<bool> m_stop{false};
  std::thread m_writer;
  uint8_t m_buffer[4096];
};

void BM_PlainRecvDrain(benchmark::State& state) {
  const zarvsim::Bytes burst = Burst(static_cast<int>(state.range(0)));
  Drain drain(burst);
  for (auto _ : state) benchmark::DoNotOptimize(drain.Burst());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(burst.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFramesPerBurst);
}

BENCHMARK(BM_HostReceive)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainRecvDrain)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return zarvbench::RunWithRatios(argc, argv, [](const zarvbench::RatioReporter& r) {
    std::printf("\nHost path (libZarvComm.so, logs as shipped, rules loaded%s):\n",
                DeliveryQueueMode() ? ", callback behind the delivery queue" : "");
    const double ms = r.TimePerIteration("BM_HostReceive/0/real_time");  // per burst
    if (ms > 0) {
      std::printf("stream of 72 quote updates (20 indicators), rules loaded: %.3f M updates/s\n",
                  kFramesPerBurst / ms / 1e3);
    }
    r.PrintRateRatio("72 frames, ratio to a plain 4,096-byte recv drain", "BM_HostReceive/0/real_time",
                     "BM_PlainRecvDrain/0/real_time");
    r.PrintRateRatio("48/61 frames, ratio to a plain 4,096-byte recv drain", "BM_HostReceive/1/real_time",
                     "BM_PlainRecvDrain/1/real_time");
    r.PrintRateRatio("61 frames only, same ratio", "BM_HostReceive/2/real_time",
                     "BM_PlainRecvDrain/2/real_time");
  });
}
