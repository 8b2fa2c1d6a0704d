// zarvgate's cost on the way to the bus. zarvsim (in this process) sends 72
// quote updates of 1,000 securities, each stamped with the steady clock just
// before it goes out (indicator 8, delivered unscaled); a zarvgate process
// publishes them onto a local nats-server (JetStream on, the quotes stream
// kept) and a libnats consumer in this process reads them back.
//
// - Throughput: 200,000 updates as fast as zarvsim sends them; the messages
//   the consumer receives per second, against a plain libnats publisher of
//   the same payloads (the gateway's own, captured) in the same run, which
//   with JetStream publishes them as the gateway does (acknowledged, within a
//   window of 4096). Printed: both rates and their ratio (gateway over plain).
// - Latency: 100,000 updates a second for one second (ten frames every
//   100 us), from the stamp to the consumer's clock. Printed: p50, p99, p99.9,
//   and the same for a plain libnats publisher of the same payloads, stamped
//   as it sends them at the same pace: what the bus costs without the gateway.
//
// ZARV_BENCH_GATEWAY_NO_JETSTREAM=1 runs the gateway with --no-jetstream: the
// server then only forwards, it stores nothing.
//
// Placement: zarvsim (its threads and the sender), the consumer, nats-server
// and zarvgate each get cores of their own out of the ones this process may
// use: with four or more, one each (zarvgate the rest); with three, zarvsim
// and the consumer share the first. Fewer: nothing is pinned.
// ZARV_BENCH_GATEWAY_PLACEMENT="sim=12 consumer=12 nats=13 gate=14" names them
// ("none": unpinned). The plain publisher runs on zarvgate's cores. The
// placement is printed.
//
// The latency run also prints where the time goes: zarvgate (with
// --probe-indicator 8) logs the updates' ages at its callback and after its
// publish call; with the consumer's they give the breakdown
// zarvsim send -> callback -> publish returned -> consumer received.
// ZARV_BENCH_ZARVGATE=PATH runs another zarvgate build, ZARV_BENCH_GATEWAY_ARGS
// adds its flags (space separated), ZARV_BENCH_GATEWAY_NO_PROBE=1 leaves the
// probe out (for a build without it).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <nats/nats.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/server.h"
#include "lib/snapshot_msgs.h"

extern char** environ;

namespace {

constexpr int kSecurities = 1000;
constexpr uint32_t kStampIndicator = 8;

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// ---- Placement -----------------------------------------------------------------

std::vector<int> CpuList(const cpu_set_t& set) {
  std::vector<int> out;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) out.push_back(c);
  return out;
}

std::string CpuText(const cpu_set_t& set) {
  std::string out;
  for (int c : CpuList(set)) {
    if (!out.empty()) out += ',';
    out += std::to_string(c);
  }
  return out.empty() ? "-" : out;
}

// "12", "12,13", "12-14"
bool ParseCpus(const std::string& text, cpu_set_t& set) {
  CPU_ZERO(&set);
  std::stringstream ss(text);
  std::string part;
  while (std::getline(ss, part, ',')) {
    const size_t dash = part.find('-');
    const int a = std::atoi(part.c_str());
    const int b = dash == std::string::npos ? a : std::atoi(part.c_str() + dash + 1);
    if (part.empty() || a < 0 || b < a || b >= CPU_SETSIZE) return false;
    for (int c = a; c <= b; ++c) CPU_SET(c, &set);
  }
  return CPU_COUNT(&set) > 0;
}

struct Placement {
  bool pinned = false;
  cpu_set_t sim, consumer, nats, gate, all;
  std::string Text() const {
    if (!pinned) return "unpinned, all on cpus " + CpuText(all);
    return "zarvsim " + CpuText(sim) + ", consumer " + CpuText(consumer) + ", nats-server " + CpuText(nats) +
           ", zarvgate " + CpuText(gate) + " (plain publisher on zarvgate's)";
  }
};

Placement ChoosePlacement() {
  Placement p;
  sched_getaffinity(0, sizeof p.all, &p.all);
  p.sim = p.consumer = p.nats = p.gate = p.all;
  const char* env = std::getenv("ZARV_BENCH_GATEWAY_PLACEMENT");
  if (env && !*env) env = nullptr;  // empty: the default
  if (env && std::string(env) == "none") return p;
  if (env) {
    std::stringstream ss(env);
    std::string item;
    bool ok = true;
    int named = 0;
    while (ss >> item) {
      const size_t eq = item.find('=');
      cpu_set_t set;
      if (eq == std::string::npos || !ParseCpus(item.substr(eq + 1), set)) {
        ok = false;
        break;
      }
      const std::string role = item.substr(0, eq);
      cpu_set_t* at = role == "sim"        ? &p.sim
                      : role == "consumer" ? &p.consumer
                      : role == "nats"     ? &p.nats
                      : role == "gate"     ? &p.gate
                                           : nullptr;
      if (!at) {
        ok = false;
        break;
      }
      *at = set;
      ++named;
    }
    if (!ok || named == 0) {
      std::fprintf(stderr, "ZARV_BENCH_GATEWAY_PLACEMENT not understood: %s; unpinned\n", env);
      p.sim = p.consumer = p.nats = p.gate = p.all;
      return p;
    }
    p.pinned = true;
    return p;
  }
  const std::vector<int> cpus = CpuList(p.all);
  if (cpus.size() < 3) return p;
  auto one = [](int c) {
    cpu_set_t s;
    CPU_ZERO(&s);
    CPU_SET(c, &s);
    return s;
  };
  p.pinned = true;
  p.sim = one(cpus[0]);
  p.consumer = cpus.size() >= 4 ? one(cpus[1]) : p.sim;
  p.nats = one(cpus[cpus.size() >= 4 ? 2 : 1]);
  CPU_ZERO(&p.gate);
  for (size_t k = cpus.size() >= 4 ? 3 : 2; k < cpus.size(); ++k) CPU_SET(cpus[k], &p.gate);
  return p;
}

// The calling thread on set; threads and processes it starts inherit it.
void PinThread(const cpu_set_t& set) { pthread_setaffinity_np(pthread_self(), sizeof set, &set); }

// f with the calling thread on set, then back where it was.
template <class F>
auto Pinned(const cpu_set_t& set, F f) {
  cpu_set_t old;
  pthread_getaffinity_np(pthread_self(), sizeof old, &old);
  PinThread(set);
  auto r = f();
  PinThread(old);
  return r;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::string& log) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  for (int k = 0; k < 300; ++k) {
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

template <class F>
bool WaitUntil(F pred, int ms) {
  for (int k = 0; k < ms / 5; ++k) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

zarvsim::Bytes StampedUpdate(int security, int64_t stamp) {
  zarvsim::SimSecurity s;
  s.code = std::to_string(600000 + security) + ".SH";
  for (uint32_t i = 0; i < 19; ++i) {
    const uint32_t indicator = i < 5 ? 3 + i : (i < 17 ? 6 + i : i - 8);  // 3..7, 11..22, 9, 10
    s.entries.push_back(zarvsim::NumberEntry(indicator, 1052 + 37 * i));
  }
  s.entries.push_back(zarvsim::NumberEntry(kStampIndicator, stamp));
  return zarvsim::EncodeQuoteUpdate(72, s);
}

// What the consumer saw.
struct Seen {
  std::mutex mu;
  std::vector<int64_t> latencyNs;
  std::vector<std::string> samples;  // the first payload of each security, for the plain publisher
  std::atomic<uint64_t> count{0};
  std::atomic<int64_t> firstNs{0}, lastNs{0};
  bool keepSamples = true;
  static void Cb(natsConnection*, natsSubscription*, natsMsg* m, void* c) {
    auto* self = static_cast<Seen*>(c);
    const int64_t now = SteadyNs();
    const char* data = natsMsg_GetData(m);
    int64_t stamp = -1;
    if (const char* p = std::strstr(data, "{\"id\":8,\"kind\":3,\"value\":")) stamp = std::atoll(p + 25);
    {
      std::lock_guard<std::mutex> lock(self->mu);
      if (stamp > 0 && stamp <= now) self->latencyNs.push_back(now - stamp);
      if (self->keepSamples && self->samples.size() < kSecurities)
        self->samples.emplace_back(natsMsg_GetSubject(m) + std::string("\n") + data);
    }
    int64_t zero = 0;
    self->firstNs.compare_exchange_strong(zero, now);
    self->lastNs.store(now);
    self->count.fetch_add(1);
    natsMsg_Destroy(m);
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mu);
    latencyNs.clear();
    count = 0;
    firstNs = 0;
    lastNs = 0;
  }
  double Rate() const {
    const int64_t span = lastNs.load() - firstNs.load();
    return span > 0 ? static_cast<double>(count.load() - 1) * 1e9 / static_cast<double>(span) : 0;
  }
};

double Percentile(std::vector<int64_t> v, double q) {
  if (v.empty()) return 0;
  const size_t k = static_cast<size_t>(q * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return static_cast<double>(v[k]) / 1e3;
}

struct Rig {
  Placement place = ChoosePlacement();
  std::string dir;
  pid_t nats = -1, gate = -1;
  int natsPort = 0;
  zarvsim::Server* sim = nullptr;
  natsConnection* nc = nullptr;
  natsSubscription* sub = nullptr;
  Seen seen;

  // Starts zarvsim too, on its cores; the calling thread (the sender) ends there.
  bool Start(zarvsim::Server& server, std::string& error,
             const std::vector<std::string>& extraGateArgs = {}) {
    sim = &server;
    std::printf("placement: %s\n", place.Text().c_str());
    if (!Pinned(place.sim, [&] { return server.Start(); })) return error = "server did not start", false;
    std::string tmpl = (std::filesystem::temp_directory_path() / "zarvgate-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return error = "no temporary folder", false;
    dir = tmpl;
    nats = Pinned(place.nats, [&] {
      return Spawn({ZARV_NATS_SERVER, "-a", "127.0.0.1", "-p", "-1", "-js", "-sd", dir + "/js", "-l",
                    dir + "/nats.log"},
                   dir + "/nats.out");
    });
    const std::string marker = "Listening for client connections on 127.0.0.1:";
    if (!WaitUntil([&] { return ReadAll(dir + "/nats.log").find("Server is ready") != std::string::npos; },
                   5000))
      return error = "nats-server did not start", false;
    const std::string log = ReadAll(dir + "/nats.log");
    natsPort = std::atoi(log.c_str() + log.find(marker) + marker.size());
    const std::string url = "nats://127.0.0.1:" + std::to_string(natsPort);
    const char* gatePath = std::getenv("ZARV_BENCH_ZARVGATE");
    std::vector<std::string> gateArgs = {gatePath ? gatePath : ZARVGATE_PATH,
                                         "--servers",
                                         "127.0.0.1:" + std::to_string(server.Port()),
                                         "--nats",
                                         url,
                                         "--user",
                                         "bench"};
    if (std::getenv("ZARV_BENCH_GATEWAY_NO_JETSTREAM")) gateArgs.push_back("--no-jetstream");
    for (const std::string& a : extraGateArgs) gateArgs.push_back(a);
    if (const char* more = std::getenv("ZARV_BENCH_GATEWAY_ARGS")) {
      std::stringstream ss(more);
      for (std::string a; ss >> a;) gateArgs.push_back(a);
    }
    std::string shown;
    for (size_t k = 1; k < gateArgs.size(); ++k) shown += " " + gateArgs[k];
    std::printf("zarvgate%s\n", shown.c_str());
    gate = Pinned(place.gate, [&] { return Spawn(gateArgs, dir + "/gate.log"); });
    if (!WaitUntil([&] { return ReadAll(dir + "/gate.log").find("codes upstream") != std::string::npos; },
                   5000) ||
        !WaitUntil([&] { return server.CodeRuleRequestCount() >= 1; }, 5000))
      return error = "zarvgate did not start: " + ReadAll(dir + "/gate.log"), false;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The consumer's threads (libnats' reader and the subscription's) start here.
    if (Pinned(place.consumer, [&] { return natsConnection_ConnectTo(&nc, url.c_str()); }) != NATS_OK)
      return error = "no consumer connection", false;
    Pinned(place.consumer,
           [&] { return natsConnection_Subscribe(&sub, nc, "zarv.quote.>", Seen::Cb, &seen); });
    PinThread(place.sim);
    natsSubscription_SetPendingLimits(sub, -1, -1);
    natsConnection_Flush(nc);
    return true;
  }
  // Stops zarvgate and returns its log.
  std::string StopGate() {
    Stop(gate);
    gate = -1;
    return ReadAll(dir + "/gate.log");
  }
  // A plain publisher's connection, its threads on zarvgate's cores.
  natsConnection* PlainPublisher() {
    natsConnection* pub = nullptr;
    const std::string url = "nats://127.0.0.1:" + std::to_string(natsPort);
    Pinned(place.gate, [&] { return natsConnection_ConnectTo(&pub, url.c_str()); });
    return pub;
  }
  ~Rig() {
    PinThread(place.all);
    if (sub) natsSubscription_Destroy(sub);
    if (nc) natsConnection_Destroy(nc);
    Stop(gate);
    Stop(nats);
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  // Waits until nothing has arrived for 300 ms (at most 10 s).
  void Settle() {
    uint64_t last = seen.count.load();
    for (int k = 0; k < 100; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const uint64_t now = seen.count.load();
      if (now == last && k >= 3) return;
      last = now;
    }
  }
};

void BM_GatewayThroughputAgainstPlainPublisher(benchmark::State& state) {
  zarvsim::ServerOptions options;
  options.keepAliveMs = 1000;
  zarvsim::Server server(options);
  Rig rig;
  std::string error;
  if (!rig.Start(server, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  constexpr int kRounds = 200;
  double gateRate = 0, plainRate = 0, sendMs = 0;
  uint64_t gateCount = 0;
  for (auto _ : state) {
    // Encoded before the clock starts: the rate is the gateway's, not the encoder's.
    std::vector<zarvsim::Bytes> batches;
    for (int round = 0; round < kRounds; ++round) {
      zarvsim::Bytes batch;
      for (int s = 0; s < kSecurities; ++s) {
        const zarvsim::Bytes f = StampedUpdate(s, SteadyNs());
        batch.insert(batch.end(), f.begin(), f.end());
        if (s % 100 == 99) {
          batches.push_back(std::move(batch));
          batch.clear();
        }
      }
    }
    rig.seen.Reset();
    const int64_t sendStart = SteadyNs();
    for (const zarvsim::Bytes& b : batches) server.SendRaw(b);
    sendMs = static_cast<double>(SteadyNs() - sendStart) / 1e6;
    rig.Settle();
    gateRate = rig.seen.Rate();
    gateCount = rig.seen.count.load();
    // The same payloads from a plain publisher on a connection of its own.
    std::vector<std::pair<std::string, std::string>> payloads;
    {
      std::lock_guard<std::mutex> lock(rig.seen.mu);
      rig.seen.keepSamples = false;
      for (const std::string& s : rig.seen.samples) {
        const size_t nl = s.find('\n');
        payloads.emplace_back(s.substr(0, nl), s.substr(nl + 1));
      }
    }
    // With JetStream it stores them as the gateway does: acknowledged
    // asynchronous publish within the same window of 4096.
    natsConnection* pub = rig.PlainPublisher();
    jsCtx* js = nullptr;
    PinThread(rig.place.gate);
    if (pub && !std::getenv("ZARV_BENCH_GATEWAY_NO_JETSTREAM")) {
      jsOptions jo;
      jsOptions_Init(&jo);
      jo.PublishAsync.MaxPending = 4096;
      natsConnection_JetStream(&js, pub, &jo);
    }
    rig.seen.Reset();
    for (int round = 0; round < kRounds && pub; ++round)
      for (const auto& [subject, payload] : payloads) {
        if (js)
          js_PublishAsync(js, subject.c_str(), payload.data(), static_cast<int>(payload.size()), nullptr);
        else
          natsConnection_Publish(pub, subject.c_str(), payload.data(), static_cast<int>(payload.size()));
      }
    if (js) {
      jsPubOptions po;
      jsPubOptions_Init(&po);
      po.MaxWait = 10000;
      js_PublishAsyncComplete(js, &po);
      jsCtx_Destroy(js);
    }
    if (pub) natsConnection_Flush(pub);
    PinThread(rig.place.sim);
    rig.Settle();
    plainRate = rig.seen.Rate();
    if (pub) natsConnection_Destroy(pub);
  }
  const double ratio = plainRate > 0 ? gateRate / plainRate : 0;
  state.counters["gateway_msgs_per_s"] = gateRate;
  state.counters["plain_msgs_per_s"] = plainRate;
  state.counters["ratio"] = ratio;
  state.counters["upstream_send_ms"] = sendMs;
  std::printf(
      "gateway %.0f msgs/s (%llu of %d sent in %.0f ms), plain libnats publisher %.0f msgs/s: ratio %.2f\n",
      gateRate, static_cast<unsigned long long>(gateCount), kRounds * kSecurities, sendMs, plainRate, ratio);
}
BENCHMARK(BM_GatewayThroughputAgainstPlainPublisher)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One stage of zarvgate's probe line: {"n":..,"p50":..,"p99":..,"p999":..,"max":..}.
struct ProbeStage {
  unsigned long long n = 0;
  double p50 = 0, p99 = 0, p999 = 0, max = 0;
};
bool ReadProbe(const std::string& log, const char* name, ProbeStage& out) {
  const size_t line = log.rfind("latency probe ");
  if (line == std::string::npos) return false;
  const size_t at = log.find(std::string("\"") + name + "\":{", line);
  if (at == std::string::npos) return false;
  return std::sscanf(log.c_str() + at + std::strlen(name) + 3,
                     "{\"n\":%llu,\"p50\":%lf,\"p99\":%lf,\"p999\":%lf,\"max\":%lf}", &out.n, &out.p50,
                     &out.p99, &out.p999, &out.max) == 5;
}

void BM_GatewayLatency100kPerSecond(benchmark::State& state) {
  zarvsim::ServerOptions options;
  options.keepAliveMs = 1000;
  zarvsim::Server server(options);
  Rig rig;
  std::string error;
  std::vector<std::string> probe;
  if (!std::getenv("ZARV_BENCH_GATEWAY_NO_PROBE"))
    probe = {"--probe-indicator", std::to_string(kStampIndicator)};
  if (!rig.Start(server, error, probe)) {
    state.SkipWithError(error.c_str());
    return;
  }
  constexpr size_t kUpdates = 100000;
  for (auto _ : state) {
    rig.seen.Reset();
    auto next = std::chrono::steady_clock::now();
    size_t sent = 0;
    while (sent < kUpdates) {
      std::this_thread::sleep_until(next);
      next += std::chrono::microseconds(100);
      zarvsim::Bytes batch;
      for (int i = 0; i < 10 && sent < kUpdates; ++i, ++sent) {
        const zarvsim::Bytes f = StampedUpdate(static_cast<int>(sent % kSecurities), SteadyNs());
        batch.insert(batch.end(), f.begin(), f.end());
      }
      server.SendRaw(batch);
    }
    rig.Settle();
  }
  std::vector<int64_t> v;
  std::vector<std::pair<std::string, std::string>> payloads;
  {
    std::lock_guard<std::mutex> lock(rig.seen.mu);
    v = rig.seen.latencyNs;
    rig.seen.keepSamples = false;
    for (const std::string& s : rig.seen.samples) {
      const size_t nl = s.find('\n');
      payloads.emplace_back(s.substr(0, nl), s.substr(nl + 1));
    }
  }
  if (v.empty() || payloads.empty()) {
    state.SkipWithError("no stamped update arrived");
    return;
  }
  // The bus alone: a plain libnats publisher sends the same payloads, freshly
  // stamped, at the same pace (with JetStream as the gateway does: acknowledged
  // asynchronous publish), to the same consumer, from zarvgate's cores.
  const bool jetstream = !std::getenv("ZARV_BENCH_GATEWAY_NO_JETSTREAM");
  natsConnection* pub = rig.PlainPublisher();
  jsCtx* js = nullptr;
  if (pub && jetstream) natsConnection_JetStream(&js, pub, nullptr);
  rig.seen.Reset();
  PinThread(rig.place.gate);
  const std::string stampKey = "{\"id\":8,\"kind\":3,\"value\":";
  auto next = std::chrono::steady_clock::now();
  std::string body;
  for (size_t sent = 0; pub && sent < kUpdates;) {
    std::this_thread::sleep_until(next);
    next += std::chrono::microseconds(100);
    for (int i = 0; i < 10 && sent < kUpdates; ++i, ++sent) {
      const auto& [subject, payload] = payloads[sent % payloads.size()];
      const size_t at = payload.find(stampKey);
      if (at == std::string::npos) continue;
      const size_t end = payload.find('}', at);
      body = payload.substr(0, at + stampKey.size()) + std::to_string(SteadyNs()) + payload.substr(end);
      if (js)
        js_PublishAsync(js, subject.c_str(), body.data(), static_cast<int>(body.size()), nullptr);
      else
        natsConnection_Publish(pub, subject.c_str(), body.data(), static_cast<int>(body.size()));
    }
  }
  PinThread(rig.place.sim);
  rig.Settle();
  std::vector<int64_t> plain;
  {
    std::lock_guard<std::mutex> lock(rig.seen.mu);
    plain = rig.seen.latencyNs;
  }
  if (js) jsCtx_Destroy(js);
  if (pub) natsConnection_Destroy(pub);
  const std::string gateLog = rig.StopGate();
  state.counters["p50_us"] = Percentile(v, 0.50);
  state.counters["p99_us"] = Percentile(v, 0.99);
  state.counters["p99.9_us"] = Percentile(v, 0.999);
  state.counters["received"] = static_cast<double>(v.size());
  state.counters["plain_p99_us"] = Percentile(plain, 0.99);
  std::printf(
      "zarvsim to consumer through zarvgate, 100 k updates/s for 1 s: p50 %.1f us, p99 %.1f us, "
      "p99.9 %.1f us (%zu of %zu)\n",
      Percentile(v, 0.50), Percentile(v, 0.99), Percentile(v, 0.999), v.size(), kUpdates);
  std::printf(
      "plain libnats publisher to the same consumer at the same pace: p50 %.1f us, p99 %.1f us, "
      "p99.9 %.1f us (%zu of %zu)\n",
      Percentile(plain, 0.50), Percentile(plain, 0.99), Percentile(plain, 0.999), plain.size(), kUpdates);
  // Ages since the zarvsim stamp, each stage's own percentiles: where the tail grows.
  ProbeStage cb, direct, later;
  if (ReadProbe(gateLog, "callback", cb) && ReadProbe(gateLog, "published", direct) &&
      ReadProbe(gateLog, "outbox", later)) {
    std::printf("breakdown, age since the zarvsim stamp (us)      p50      p99    p99.9      max        n\n");
    auto row = [](const char* name, const ProbeStage& p) {
      std::printf("  %-44s %8.1f %8.1f %8.1f %8.1f %8llu\n", name, p.p50, p.p99, p.p999, p.max, p.n);
    };
    row("at zarvgate's callback", cb);
    row("publish call returned (straight away)", direct);
    row("publish call returned (through the outbox)", later);
    std::vector<int64_t> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    ProbeStage got{sorted.size(), Percentile(v, 0.5), Percentile(v, 0.99), Percentile(v, 0.999),
                   static_cast<double>(sorted.back()) / 1e3};
    row("at the consumer", got);
    state.counters["callback_p99_us"] = cb.p99;
    state.counters["published_p99_us"] = direct.p99;
  } else if (probe.size()) {
    std::printf("no latency probe line in zarvgate's log\n");
  }
}
BENCHMARK(BM_GatewayLatency100kPerSecond)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
