// The receive path as a host feels it: libZarvComm.so loaded with dlopen (the
// error log opened at load under the library's root, as shipped), connected to
// zarvsim over loopback, the server's rules loaded, a counting callback.
// zarvsim pushes bursts of one of three streams:
//   0: 72 quote updates of 20 indicators over 10, 1,000 or 100,000 securities
//      (the codes in turn, carried on from burst to burst), with the callback
//      called directly and behind the opt-in delivery queue;
//   1: 48 and 61 frames mixed (each 48 lacks its trailer: one error line each,
//      as far as the repeat limit lets it through);
//   2: 61 frames only.
// The floor: the same bytes drained from a loopback socket by a plain 4,096-byte
// recv loop, fed by one writer thread that lives for all bursts.
// The connection is made again (same server) when the delivery queue is switched
// on or off, and the rules are loaded again each time.
// Printed at the end: the 72 stream's updates/s per number of securities, its
// ratio to 10 securities, the delivery queue's ratio to the direct path (same
// run), and each stream's ratio to its floor.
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
#include <vector>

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

constexpr int kSecurityCounts[] = {10, 1000, 100000};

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

// Burst `index` of a stream; the 72 stream's frame k (counted over all
// bursts) is about security k % securities.
zarvsim::Bytes Burst(int stream, int securities = 50, int index = 0) {
  zarvsim::Bytes burst;
  for (int i = 0; i < kFramesPerBurst; ++i) {
    zarvsim::Bytes f;
    if (stream == 0) {
      const int k = index * kFramesPerBurst + i;
      f = zarvsim::EncodeQuoteUpdate(72, Quote(k % securities, k));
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
  bool started = false;
  bool connected = false;
  bool queue = false;

  Session() {
    zarvbench::HostLibrary& lib = Library();
    if (!lib.Ready() || !server.Start()) return;
    ConnectInfo info{};
    std::snprintf(info.AddressList, sizeof(info.AddressList), "127.0.0.1:%u", server.Port());
    std::snprintf(info.userName, sizeof(info.userName), "bench");
    lib.Initialize(&CountingCallback, &info);
    started = true;
    Use(false);
  }
  ~Session() {
    if (connected) Library().DisConnect();
  }

  // Connected, with the callback behind the delivery queue or not; false when
  // the connection cannot be made.
  bool Use(bool withQueue) {
    if (!started) return false;
    if (connected && queue == withQueue) return true;
    zarvbench::HostLibrary& lib = Library();
    if (connected) lib.DisConnect();
    connected = false;
    ZarvOptions options{};
    options.size = sizeof(options);
    options.flags = withQueue ? ZARV_OPT_DELIVERY_QUEUE : 0;
    intptr_t cell = reinterpret_cast<intptr_t>(&options);
    if (lib.GetZarvStatus(ZARV_STATUS_SET_OPTIONS, &cell) != 0) return false;
    const uint32_t asked = server.CodeRuleRequestCount();
    if (lib.Connect(nullptr) != 0) return false;
    // The login asks for the rules; wait for the answer to be read, then load the
    // same stream on this thread too (status 710), so that the bursts run with rules.
    server.WaitFor([&] { return server.CodeRuleRequestCount() > asked; }, 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const zarvsim::Bytes rules = zarvsim::EncodeCodeRuleStream105(zarvsim::BuiltinRules());
    lib.DecodeHere(rules.data());
    connected = true;
    queue = withQueue;
    return true;
  }
};

Session& TheSession() {
  static Session session;
  return session;
}

// Sends the bursts in turn, each once per iteration, and waits for their frames.
void RunBursts(benchmark::State& state, bool withQueue, const std::vector<zarvsim::Bytes>& bursts) {
  Session& session = TheSession();
  if (!session.Use(withQueue)) {
    state.SkipWithError("libZarvComm.so did not load or connect");
    return;
  }
  size_t at = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    const zarvsim::Bytes& burst = bursts[at];
    at = at + 1 == bursts.size() ? 0 : at + 1;
    g_burstDone.store(false);
    g_target.store(g_delivered.load() + kFramesPerBurst);
    session.server.SendRaw(burst);
    g_burstDone.wait(false, std::memory_order_acquire);
    bytes += static_cast<int64_t>(burst.size());
  }
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFramesPerBurst);
}

// Arguments: number of securities, 1 for the delivery queue. Enough bursts
// that every security comes up (at least one burst).
void BM_Host72(benchmark::State& state) {
  const int securities = static_cast<int>(state.range(0));
  std::vector<zarvsim::Bytes> bursts;
  const int count = (securities + kFramesPerBurst - 1) / kFramesPerBurst;
  for (int i = 0; i < count; ++i) bursts.push_back(Burst(0, securities, i));
  // Every code seen once before timing, as a feed that has been running.
  if (TheSession().Use(state.range(1) != 0)) {
    for (const zarvsim::Bytes& b : bursts) {
      g_burstDone.store(false);
      g_target.store(g_delivered.load() + kFramesPerBurst);
      TheSession().server.SendRaw(b);
      g_burstDone.wait(false, std::memory_order_acquire);
    }
  }
  RunBursts(state, state.range(1) != 0, bursts);
}

// Arguments: stream 1 or 2 (direct callback).
void BM_HostReceive(benchmark::State& state) {
  RunBursts(state, false, {Burst(static_cast<int>(state.range(0)))});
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
  const zarvsim::Bytes burst = Burst(static_cast<int>(state.range(0)), 10);
  Drain drain(burst);
  for (auto _ : state) benchmark::DoNotOptimize(drain.Burst());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(burst.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFramesPerBurst);
}

// Direct and queued in adjacent runs for each number of securities.
BENCHMARK(BM_Host72)
    ->Args({10, 0})
    ->Args({10, 1})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_HostReceive)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainRecvDrain)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return zarvbench::RunWithRatios(argc, argv, [](const zarvbench::RatioReporter& r) {
    std::printf("\nHost path (libZarvComm.so, logs as shipped, rules loaded):\n");
    const std::string base10 = "BM_Host72/10/0/real_time";
    for (int securities : kSecurityCounts) {
      const std::string n = std::to_string(securities);
      const std::string direct = "BM_Host72/" + n + "/0/real_time";
      const std::string queued = "BM_Host72/" + n + "/1/real_time";
      const double ms = r.TimePerIteration(direct);  // per burst
      const double qms = r.TimePerIteration(queued);
      if (ms > 0) {
        std::printf("72 stream (20 indicators), %s securities: %.3f M updates/s direct", n.c_str(),
                    kFramesPerBurst / ms / 1e3);
        if (qms > 0) std::printf(", %.3f M/s behind the delivery queue", kFramesPerBurst / qms / 1e3);
        std::printf("\n");
      }
      if (securities != 10) {
        r.PrintRateRatio(("72 stream, " + n + " securities / 10 securities (direct)").c_str(), direct,
                         base10);
      }
      r.PrintRateRatio(("delivery queue / direct, " + n + " securities").c_str(), queued, direct);
    }
    r.PrintRateRatio("72 frames (10 securities), ratio to a plain 4,096-byte recv drain", base10,
                     "BM_PlainRecvDrain/0/real_time");
    r.PrintRateRatio("48/61 frames, ratio to a plain 4,096-byte recv drain", "BM_HostReceive/1/real_time",
                     "BM_PlainRecvDrain/1/real_time");
    r.PrintRateRatio("61 frames only, same ratio", "BM_HostReceive/2/real_time",
                     "BM_PlainRecvDrain/2/real_time");
  });
}
