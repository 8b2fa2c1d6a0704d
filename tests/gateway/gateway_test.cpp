// zarvgate end to end: a real nats-server and zarvgate processes on
// 127.0.0.1, zarvsim in this process as the upstream server, consumers on
// libnats. Every peer is started and stopped by its test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gate_peers.h"
#include "lib/server.h"

namespace {

using gatetest::Client;
using gatetest::Member;
using gatetest::NatsServer;
using gatetest::Process;
using gatetest::ReadAll;
using gatetest::TempDir;
using gatetest::WaitUntil;

// The market day given to each simulator, fixed so that the feed doesn't depend on the day the
// tests run.
constexpr uint32_t kMarketDate = 20240301;

// Mon-Fri between two YYYYMMDD days, both included: the rows zarvsim's K-lines hold.
int TradingDays(uint32_t from, uint32_t to) {
  using namespace std::chrono;
  // Splits the digits: 20240102 / 10000 is 2024, / 100 % 100 is 1 and % 100 is 2. The library's
  // day type needs its full name here, because the lambda itself is called day.
  auto day = [](uint32_t d) {
    return sys_days(
        year_month_day(year(static_cast<int>(d / 10000)), month(d / 100 % 100), std::chrono::day(d % 100)));
  };
  int n = 0;
  // Counting in sys_days crosses month ends correctly. From 20240102, a Tuesday, to 20240105, a
  // Friday, gives 4.
  for (sys_days d = day(from); d <= day(to); d += days(1)) {
    // c_encoding numbers the days from Sunday as 0, so 0 and 6 are the weekend.
    const unsigned wd = weekday(d).c_encoding();
    if (wd != 0 && wd != 6) ++n;
  }
  return n;
}

std::vector<std::string> Codes(int n, int first = 600000) {
  std::vector<std::string> out;
  for (int k = 0; k < n; ++k) out.push_back(std::to_string(first + k) + ".SH");
  return out;
}

// Messages of one subscription, collected on libnats' thread.
struct Inbox {
  // Guards msgs, which libnats' thread fills while the test reads. Code that walks msgs directly
  // must take this lock too.
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> msgs;  // subject, body
  // Static because libnats takes a plain function; the last argument is the Inbox given at
  // subscribe time. The callback owns the message and has to destroy it after copying the subject
  // and the body out. The Inbox must outlive its subscription.
  static void Cb(natsConnection*, natsSubscription*, natsMsg* m, void* c) {
    auto* self = static_cast<Inbox*>(c);
    std::lock_guard<std::mutex> lock(self->mu);
    self->msgs.emplace_back(natsMsg_GetSubject(m), std::string(natsMsg_GetData(m), natsMsg_GetDataLength(m)));
    natsMsg_Destroy(m);
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(mu);
    return msgs.size();
  }
  std::string Last(const std::string& type) {
    std::lock_guard<std::mutex> lock(mu);
    // Searches from the back, so the newest message of the type wins; an empty string means none
    // has come yet.
    for (auto it = msgs.rbegin(); it != msgs.rend(); ++it)
      if (Member(it->second, "type") == type) return it->second;
    return "";
  }
};

// Gives each test its own folder and nats-server, and keeps the simulators and gateways it starts.
// The folder is declared first and so destroyed last, after the processes that write into it.
class Gateway : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path.empty());
    ASSERT_TRUE(nats_.Start(dir_.path)) << ReadAll(dir_.path + "/n1/server.log");
  }
  // Runs after a failed assert as well. The gateways stop first, while the bus and the simulators
  // they talk to are still there.
  void TearDown() override {
    for (auto& g : gates_) g->Stop();
    for (auto& s : sims_) s->Stop();
    nats_.Stop();
  }

  // A simulator with a quote feed every 50 ms; tweak runs after the defaults and may replace them.
  // The list holds pointers, so a returned reference stays good when a later call makes the list
  // grow.
  zarvsim::Server& Sim(std::function<void(zarvsim::ServerOptions&)> tweak = {}) {
    zarvsim::ServerOptions o;
    o.marketFeed = true;
    o.marketIntervalMs = 50;
    o.marketDate = kMarketDate;
    if (tweak) tweak(o);
    sims_.push_back(std::make_unique<zarvsim::Server>(o));
    // An expect, since a gtest assert can't be used in a function that returns a value.
    EXPECT_TRUE(sims_.back()->Start());
    return *sims_.back();
  }

  // zarvgate against the sim, on the bus; returns once its watch list went upstream.
  Process& Gate(zarvsim::Server& sim, std::vector<std::string> args, bool bus = true) {
    // Taken before the new gateway joins the list, so the first one writes gate0.out and
    // gate0.err. GateErr finds a log by the same number.
    const std::string n = std::to_string(gates_.size());
    std::vector<std::string> argv = {ZARVGATE_PATH, "--servers", "127.0.0.1:" + std::to_string(sim.Port()),
                                     "--stats-interval", "200"};
    if (bus) argv.insert(argv.end(), {"--nats", nats_.Url()});
    argv.insert(argv.end(), args.begin(), args.end());
    gates_.push_back(std::make_unique<Process>());
    const std::string err = dir_.path + "/gate" + n + ".err";
    EXPECT_TRUE(gates_.back()->Start(argv, dir_.path + "/gate" + n + ".out", err));
    // This log line is the sign that the watch list was sent. A test can then expect quotes
    // without a wait of its own.
    EXPECT_TRUE(WaitUntil([&] { return ReadAll(err).find("codes upstream") != std::string::npos; }, 5000))
        << ReadAll(err);
    return *gates_.back();
  }
  std::string GateErr(size_t k) { return ReadAll(dir_.path + "/gate" + std::to_string(k) + ".err"); }

  // Writes one watch line, such as 600000.SH:3,8;600001.SH:3,8; and returns its path. The stream
  // closes on return, so the file is complete before a gateway reads it. A second call rewrites
  // the same file.
  std::string WatchFile(const std::vector<std::string>& codes) {
    const std::string path = dir_.path + "/watch.conf";
    std::ofstream f(path);
    f << "watch = ";
    for (const std::string& c : codes) f << c << ":3,8;";
    f << "\n";
    return path;
  }

  TempDir dir_;
  NatsServer nats_;
  std::vector<std::unique_ptr<zarvsim::Server>> sims_;
  std::vector<std::unique_ptr<Process>> gates_;
};

TEST_F(Gateway, QuotesSeriesStatusAndStatsArriveOnTheirSubjects) {
  zarvsim::Server& sim = Sim();
  // This bus asks for no login. The user and password are given so that the log can be searched
  // for them at the end.
  Gate(sim, {"--watch", "600000.SH;000001.SZ", "--nats-user", "desk", "--nats-password", "s3cret-word"});
  Client c(nats_.Url());
  ASSERT_TRUE(c.Ok());
  Inbox in;
  natsSubscription* sub = nullptr;
  ASSERT_EQ(natsConnection_Subscribe(&sub, c.Conn(), "zarv.>", Inbox::Cb, &in), NATS_OK);
  // Flush waits for the server's answer, so the subscription is in place before the request goes
  // out and the series message can't be missed.
  natsConnection_Flush(c.Conn());
  // The answer travels twice: as the reply to this request and as a message on the series subject,
  // which the wait below looks for.
  const std::string answer =
      c.Request("zarv.req.kline-day", R"({"code":"000001.SZ","from":20240102,"to":20240105})");
  EXPECT_TRUE(WaitUntil(
      [&] {
        std::lock_guard<std::mutex> lock(in.mu);
        std::set<std::string> seen;
        for (auto& m : in.msgs) seen.insert(m.first);
        return seen.count("zarv.quote.SH.600000") && seen.count("zarv.quote.SZ.000001") &&
               seen.count("zarv.stats") && seen.count("zarv.series.kline-day.SZ.000001");
      },
      3000));
  natsSubscription_Destroy(sub);
  // Copies the first quote of the code under the lock, as the search walks the list libnats'
  // thread fills.
  const std::string quote = [&] {
    std::lock_guard<std::mutex> lock(in.mu);
    for (auto& m : in.msgs)
      if (m.first == "zarv.quote.SH.600000") return m.second;
    return std::string();
  }();
  EXPECT_EQ(Member(quote, "v"), "1");
  EXPECT_EQ(Member(quote, "code"), "600000.SH");
  EXPECT_NE(quote.find("{\"id\":3,\"kind\":2,\"value\":"), std::string::npos) << quote;
  EXPECT_EQ(Member(answer, "type"), "reply");
  // Four trading days lie between the two dates, both included, so four rows are due.
  EXPECT_EQ(Member(answer, "rowCount"), std::to_string(TradingDays(20240102, 20240105)));
  const std::string stats = in.Last("stats");
  EXPECT_EQ(Member(stats, "upstreamConnected"), "true");
  EXPECT_NE(Member(stats, "framesReceived"), "0");
  EXPECT_EQ(GateErr(0).find("s3cret"), std::string::npos) << GateErr(0);  // never logged
  EXPECT_NE(GateErr(0).find("\"natsAuth\":\"user\""), std::string::npos) << GateErr(0);
}

// The bus and the upstream both behind a login, every secret in the settings
// file: the gateway gets through both (upstream by a real SOCKS5 proxy with a
// user and password), and no secret reaches its log or its stdout.
TEST_F(Gateway, SecretsFromTheSettingsFileOpenTheBusAndTheProxyAndAreNeverPrinted) {
  const char* ci = std::getenv("CI");
  // Without root the test is skipped on a developer's machine but fails when CI is true, so that a
  // CI run can't lose this coverage unnoticed.
  if (geteuid() != 0) {  // the proxy checks the system's password database
    if (ci && std::string(ci) == "true") FAIL() << "the proxy's login needs root for a system user";
    GTEST_SKIP() << "the proxy's login needs root for a system user";
  }
  const std::string busSecret = "bus-Secret-7Q", proxySecret = "proxy-Secret-4K", seed = "SUAGATEFAKESEED";
  // The fixture has already started the server without a login. It has to be stopped and started
  // again, because the login is passed on its command line.
  nats_.Stop();
  nats_.RequireLogin("desk", busSecret);
  ASSERT_TRUE(nats_.Start(dir_.path));
  const std::string peers = std::string(ZARV_PROXY_PEERS) + " ";
  setenv("LIFETIME", "60", 1);
  const int proxyPort = gatetest::FreePort();
  ASSERT_EQ(std::system((peers + "dante " + dir_.path + " " + std::to_string(proxyPort) +
                         " username zarvgate-proxy " + proxySecret + " >/dev/null")
                            .c_str()),
            0);
  // Stops the proxy from a destructor, so that it also goes when an assert leaves the test early.
  struct StopProxy {
    std::string cmd;
    ~StopProxy() { (void)std::system(cmd.c_str()); }
  } stopProxy{peers + "stop " + dir_.path};

  zarvsim::Server& sim = Sim();
  // Writes a settings file that differs only in the two passwords. One good pair and two
  // half-wrong pairs then show which login refused the gateway.
  auto settings = [&](const std::string& name, const std::string& busPassword,
                      const std::string& proxyPassword) {
    const std::string path = dir_.path + "/" + name;
    std::ofstream f(path);
    f << "watch = 600000.SH\nnats-user = desk\nnats-password = " << busPassword
      << "\nproxy = socks5:127.0.0.1:" << proxyPort
      << "\nproxy-user = zarvgate-proxy\nproxy-password = " << proxyPassword << "\n";
    return path;
  };
  Gate(sim, {"--config", settings("good.conf", busSecret, proxySecret)});
  // The test's own client has to log in as well, and carries its login in the URL.
  Client c("nats://desk:" + busSecret + "@127.0.0.1:" + std::to_string(nats_.Port()));
  ASSERT_TRUE(c.Ok());
  Inbox in;
  natsSubscription* sub = nullptr;
  ASSERT_EQ(natsConnection_Subscribe(&sub, c.Conn(), "zarv.>", Inbox::Cb, &in), NATS_OK);
  // A quote can only come through the proxy and the bus together, so one message shows that both
  // logins worked.
  EXPECT_TRUE(WaitUntil([&] { return !in.Last("quote").empty() && !in.Last("stats").empty(); }, 5000))
      << GateErr(0);
  natsSubscription_Destroy(sub);
  // A wrong bus password is refused by the server, a wrong proxy password by
  // the proxy (so the link above went through it), and a JWT credentials file
  // that does not parse fails the start. None prints what it was given.
  Process wrongBus, wrongProxy;
  // A simulator each: it serves one client at a time.
  const std::string simServer = "127.0.0.1:" + std::to_string(Sim().Port());
  const std::string simServer2 = "127.0.0.1:" + std::to_string(Sim().Port());
  // Started by hand and not through Gate, which would wait for a watch list that isn't expected to
  // go upstream. The output files keep the gateN names so that GateErr can read them.
  ASSERT_TRUE(wrongBus.Start({ZARVGATE_PATH, "--servers", simServer, "--nats", nats_.Url(), "--config",
                              settings("bus.conf", "wrong-Secret-9Z", proxySecret)},
                             dir_.path + "/gate1.out", dir_.path + "/gate1.err"));
  // The time limit ends this run, since a failed upstream connection is retried and would not end
  // the process by itself.
  ASSERT_TRUE(wrongProxy.Start({ZARVGATE_PATH, "--servers", simServer2, "--nats", nats_.Url(), "--config",
                                settings("proxy.conf", busSecret, "wrong-Secret-9Z"), "--seconds", "1.5"},
                               dir_.path + "/gate3.out", dir_.path + "/gate3.err"));
  ASSERT_TRUE(WaitUntil([&] { return !wrongBus.Running(); }, 5000)) << GateErr(1);
  // A bus that refuses the login for good ends the process with code 3, without any time limit.
  EXPECT_EQ(wrongBus.ExitCode(), 3) << GateErr(1);
  EXPECT_NE(GateErr(1).find("NATS connection closed for good"), std::string::npos) << GateErr(1);
  ASSERT_TRUE(WaitUntil([&] { return !wrongProxy.Running(); }, 5000)) << GateErr(3);
  EXPECT_NE(GateErr(3).find("upstream connect failed"), std::string::npos) << GateErr(3);
  EXPECT_EQ(GateErr(3).find("connected upstream"), std::string::npos) << GateErr(3);
  const std::string creds = dir_.path + "/user.creds";
  // The unnamed stream is closed at the end of this statement, so the file is complete when the
  // gateway opens it.
  std::ofstream(creds) << "-----BEGIN USER NKEY SEED-----\n" << seed << "\n------END USER NKEY SEED------\n";
  Process bad;
  ASSERT_TRUE(bad.Start({ZARVGATE_PATH, "--servers", simServer, "--nats", nats_.Url(), "--nats-creds", creds},
                        dir_.path + "/gate2.out", dir_.path + "/gate2.err"));
  ASSERT_TRUE(WaitUntil([&] { return !bad.Running(); }, 5000)) << GateErr(2);
  EXPECT_EQ(bad.ExitCode(), 3) << GateErr(2);
  // Searches the stdout and the stderr of the four gateways for each of the four secrets, 32
  // searches in all.
  for (const char* out : {"gate0.out", "gate0.err", "gate1.out", "gate1.err", "gate2.out", "gate2.err",
                          "gate3.out", "gate3.err"})
    for (const std::string& secret : {busSecret, proxySecret, std::string("wrong-Secret-9Z"), seed})
      EXPECT_EQ(ReadAll(dir_.path + "/" + out).find(secret), std::string::npos) << secret << " in " << out;
}

TEST_F(Gateway, WithoutBusItWritesJsonLines) {
  zarvsim::Server& sim = Sim();
  // The last argument leaves the bus out, so the messages go to stdout as JSON lines. The run ends
  // by itself after half a second.
  Gate(sim, {"--watch", "600000.SH", "--seconds", "0.5"}, false);
  // Waits for the end first, so that the exit code is known and the output complete.
  ASSERT_TRUE(WaitUntil([&] { return !gates_[0]->Running(); }, 3000));
  EXPECT_EQ(gates_[0]->ExitCode(), 0);
  const std::string out = ReadAll(dir_.path + "/gate0.out");
  EXPECT_NE(out.find("{\"event\":\"data\",\"msgType\":80,"), std::string::npos) << out.substr(0, 400);
  EXPECT_NE(out.find("{\"event\":\"data\",\"msgType\":64,"), std::string::npos) << out.substr(0, 400);
}

TEST_F(Gateway, AnUnreachableUpstreamIsRetriedUntilTheRunEnds) {
  Process gate;
  const std::string err = dir_.path + "/unreachable.err";
  // FreePort has released the port again, so nothing is expected to listen there and the
  // connection fails.
  ASSERT_TRUE(gate.Start({ZARVGATE_PATH, "--servers", "127.0.0.1:" + std::to_string(gatetest::FreePort()),
                          "--nats", nats_.Url(), "--seconds", "1.2"},
                         dir_.path + "/unreachable.out", err));
  ASSERT_TRUE(WaitUntil([&] { return !gate.Running(); }, 5000)) << ReadAll(err);
  // Reaching the time limit is a normal end, even if the upstream was never there.
  EXPECT_EQ(gate.ExitCode(), 0);
  const std::string log = ReadAll(err);
  size_t tries = 0;
  // Counts the failure lines by searching on from one character behind the last hit.
  for (size_t at = log.find("upstream connect failed"); at != std::string::npos;
       at = log.find("upstream connect failed", at + 1))
    ++tries;
  // One line would only show the first attempt; the second proves a retry.
  EXPECT_GE(tries, 2u) << log;
}

TEST_F(Gateway, ConcurrentRequestsFromManyConsumersGetTheirOwnAnswers) {
  zarvsim::Server& sim = Sim();
  // The bound of 64 is above the 50 requests, so none of them may be refused as busy.
  Gate(sim, {"--max-requests", "64"});
  std::vector<std::unique_ptr<Client>> clients;
  for (int k = 0; k < 5; ++k) {
    clients.push_back(std::make_unique<Client>(nats_.Url()));
    ASSERT_TRUE(clients.back()->Ok());
  }
  constexpr int kRequests = 50;
  // Sized before the threads start. Each thread writes only its own element, so no lock is needed.
  std::vector<std::string> replies(kRequests);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequests; ++i) {
    // i is captured by value, because the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      // The code repeats every 7 requests and the end date every 27, so a pair would return only
      // after 189 requests. The 50 sent are therefore all different.
      const std::string code = std::to_string(600000 + i % 7) + ".SH";
      const std::string body =
          R"({"code":")" + code + R"(","from":20240102,"to":)" + std::to_string(20240103 + i % 27) + "}";
      // Ten threads share each of the five connections, so replies have to find their way back
      // within a connection too.
      replies[i] = clients[i % 5]->Request("zarv.req.kline-day", body, 10000);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kRequests; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Member(replies[i], "type"), "reply") << replies[i].substr(0, 200);
    EXPECT_EQ(Member(replies[i], "code"), std::to_string(600000 + i % 7) + ".SH");
    // The row count follows from the end date: request 0 ends on 3 January and expects 2 rows.
    EXPECT_EQ(Member(replies[i], "rowCount"), std::to_string(TradingDays(20240102, 20240103 + i % 27)));
  }
  // Each request went upstream exactly once, neither merged with another nor repeated.
  EXPECT_EQ(sim.Requests().size(), static_cast<size_t>(kRequests));
}

TEST_F(Gateway, RequestsPastTheBoundAreRefusedAndLateAnswersTimeOut) {
  // The server keeps one code's answers back, so its requests stay waiting.
  zarvsim::Server& sim = Sim([](zarvsim::ServerOptions& o) {
    // An empty list means that no answer is sent for this code; others get the simulator's usual
    // ones.
    o.answerRequest = [](const zarvsim::DecodedRequest& r) {
      return r.code == "000001.SH" ? std::vector<zarvsim::Bytes>{} : zarvsim::SimulatedAnswers(r);
    };
  });
  Gate(sim, {"--max-requests", "3", "--request-timeout", "400"});
  Client c(nats_.Url());
  ASSERT_TRUE(c.Ok());
  natsSubscription* sub = nullptr;
  // One subscription collects the replies to all four requests, as a blocking request call would
  // wait for each in turn. It goes out on the same connection before the requests, so the server
  // knows it in time.
  ASSERT_EQ(natsConnection_SubscribeSync(&sub, c.Conn(), "test.replies"), NATS_OK);
  // The simulator compares with 000001.SH, so these requests are held only because the gateway
  // fills the short code up to six digits.
  const std::string held = R"({"code":"1.SH","from":20240102,"to":20240105})";
  // Four requests against a bound of three.
  for (int k = 0; k < 4; ++k)
    ASSERT_EQ(
        natsConnection_PublishRequestString(c.Conn(), "zarv.req.kline-day", "test.replies", held.c_str()),
        NATS_OK);
  std::vector<std::string> got;
  for (int k = 0; k < 4; ++k) {
    natsMsg* m = nullptr;
    // The wait of 3 s leaves ample room for the 400 ms after which the gateway gives up.
    ASSERT_EQ(natsSubscription_NextMsg(&m, sub, 3000), NATS_OK) << k;
    got.emplace_back(natsMsg_GetData(m), natsMsg_GetDataLength(m));
    natsMsg_Destroy(m);
  }
  natsSubscription_Destroy(sub);
  // The fourth is refused at once; the three waiting ones end with a timeout, none is lost.
  EXPECT_EQ(Member(got[0], "error"), "busy") << got[0];
  EXPECT_NE(got[0].find("bound 3"), std::string::npos) << got[0];
  for (int k = 1; k < 4; ++k) EXPECT_EQ(Member(got[k], "error"), "timeout") << got[k];
  // With the queue free again a request is answered.
  const std::string ok = c.Request("zarv.req.kline-day", R"({"code":"2.SH","from":20240102,"to":20240105})");
  EXPECT_EQ(Member(ok, "type"), "reply") << ok;
}

TEST_F(Gateway, BadInputGetsAnErrorReplyAndTheGatewayGoesOn) {
  zarvsim::Server& sim = Sim();
  Gate(sim, {});
  Client c(nats_.Url());
  ASSERT_TRUE(c.Ok());
  struct Case {
    const char* subject;
    const char* body;
    const char* error;
  };
  // The rows range from a body that can't be parsed, through an unknown kind and bad codes, to a
  // missing or negative date and an id of 0. Watch commands go through the same kind of checks as
  // requests.
  const Case cases[] = {
      {"zarv.req.kline-day", R"({"code":"600000.SH","from":2024)", "bad-body"},
      {"zarv.req.kline-day", "not json", "bad-body"},
      {"zarv.req.kline-day", R"({"code":"600000.SH","from":20240101.5,"to":1})", "bad-body"},
      {"zarv.req.kline-week", R"({"code":"600000.SH"})", "unknown-kind"},
      {"zarv.req.kline-day", R"({"code":"600 000.SH","from":20240101,"to":20240105})", "bad-code"},
      {"zarv.req.kline-day", R"({"code":"600000","from":20240101,"to":20240105})", "bad-code"},
      {"zarv.req.kline-day", R"({"code":"012345678901234567890123456789.SH","from":1,"to":2})", "bad-code"},
      {"zarv.req.kline-day", R"({"from":20240101,"to":20240105})", "bad-code"},
      {"zarv.req.kline-day", R"({"code":"600000.SH","to":20240105})", "bad-field"},
      {"zarv.req.kline-day", R"({"code":"600000.SH","from":-1,"to":20240105})", "bad-field"},
      {"zarv.watch.add", R"({"code":"x"})", "bad-code"},
      {"zarv.watch.add", R"({"code":"1.SH","ids":[0]})", "bad-field"},
  };
  for (const Case& k : cases) {
    const std::string reply = c.Request(k.subject, k.body);
    EXPECT_EQ(Member(reply, "error"), k.error) << k.subject << " " << k.body << " -> " << reply;
    // Each refusal gives a reason for the reader besides the error word.
    EXPECT_FALSE(Member(reply, "reason").empty()) << reply;
  }
  const std::string ok =
      c.Request("zarv.req.kline-day", R"({"code":"600000.SH","from":20240102,"to":20240105})");
  EXPECT_EQ(Member(ok, "type"), "reply") << ok;
  // The single request is the good one just sent, so the rows above were refused before they
  // reached the upstream.
  EXPECT_EQ(sim.Requests().size(), 1u);  // nothing of the bad ones went upstream
}

TEST_F(Gateway, InterestIsCountedSoOneRemoveCutsNoOtherConsumersFeed) {
  zarvsim::Server& sim = Sim();
  Gate(sim, {});
  Client a(nats_.Url()), b(nats_.Url());
  ASSERT_TRUE(a.Ok() && b.Ok());
  Inbox quotes;
  natsSubscription* sub = nullptr;
  ASSERT_EQ(natsConnection_Subscribe(&sub, b.Conn(), "zarv.quote.SH.600123", Inbox::Cb, &quotes), NATS_OK);
  // Makes sure the server has the subscription before the watch command starts the feed.
  natsConnection_Flush(b.Conn());
  const std::string body = R"({"code":"600123.SH","ids":[3,8]})";
  // Counts how often the simulator was told to drop this code, over everything it has recorded so
  // far.
  auto unsubscribes = [&] {
    size_t n = 0;
    for (const auto& s : sim.Subscriptions())
      for (const auto& item : s.unsubscribe) n += item.code == "600123.SH";
    return n;
  };
  // The first hold makes the gateway subscribe upstream; the second one, from another connection,
  // only raises the count.
  EXPECT_EQ(Member(a.Request("zarv.watch.add", body), "change"), "subscribe");
  EXPECT_EQ(Member(b.Request("zarv.watch.add", body), "count"), "2");
  ASSERT_TRUE(WaitUntil([&] { return quotes.Size() > 0; }, 3000));
  const std::string removed = a.Request("zarv.watch.remove", body);
  EXPECT_EQ(Member(removed, "change"), "none");
  EXPECT_EQ(Member(removed, "count"), "1");
  // Taken after the remove was answered, so the three further quotes show a feed that outlived it.
  const size_t before = quotes.Size();
  EXPECT_TRUE(WaitUntil([&] { return quotes.Size() >= before + 3; }, 3000));  // the feed goes on
  EXPECT_EQ(unsubscribes(), 0u);
  EXPECT_EQ(Member(b.Request("zarv.watch.remove", body), "change"), "unsubscribe");
  // The upstream message may arrive after the reply to the remove, hence the wait.
  EXPECT_TRUE(WaitUntil([&] { return unsubscribes() == 1; }, 3000));
  // The count is already 0, so another remove changes nothing and says so.
  EXPECT_EQ(Member(b.Request("zarv.watch.remove", body), "change"), "not-watched");
  natsSubscription_Destroy(sub);
}

// A consumer that goes away without removing its codes: its holds end with
// its lease, while another consumer that renews keeps the feed.
TEST_F(Gateway, AConsumerThatGoesAwayLosesItsHoldsWhenItsLeaseRunsOut) {
  zarvsim::Server& sim = Sim();
  Gate(sim, {});
  // Counts the upstream drops of this code, so that the test can tell a released hold from a code
  // that really went.
  auto unsubscribes = [&] {
    size_t n = 0;
    for (const auto& s : sim.Subscriptions())
      for (const auto& item : s.unsubscribe) n += item.code == "600321.SH";
    return n;
  };
  auto a = std::make_unique<Client>(nats_.Url());
  Client b(nats_.Url());
  ASSERT_TRUE(a->Ok() && b.Ok());
  // The body stops inside the client's text. Adding the name and the closing characters makes it
  // whole, such as "client":"a"} for the first consumer.
  const std::string add = R"({"code":"600321.SH","lease":300,"client":")";
  EXPECT_EQ(Member(a->Request("zarv.watch.add", add + R"(a"})"), "change"), "subscribe");
  const std::string second = b.Request("zarv.watch.add", add + R"(b"})");
  EXPECT_EQ(Member(second, "count"), "2") << second;
  EXPECT_EQ(Member(b.Request("zarv.watch.add", add + R"(b"})"), "count"), "2");  // a renewal
  // Closing the connection releases nothing by itself; only the end of the lease does.
  a.reset();                                                                     // gone without a remove
  // b renews for a second: a's hold goes after its 300 ms, the code stays.
  for (int k = 0; k < 10; ++k) {
    // Renewing every 100 ms keeps a 300 ms lease alive, and the ten rounds last about a second,
    // well past the end of a's lease.
    EXPECT_EQ(Member(b.Request("zarv.watch.renew", R"({"client":"b","lease":300})"), "codes"), "1");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(unsubscribes(), 0u);
  // One code was released because a held one, and none was unsubscribed because b still holds the
  // same code.
  EXPECT_NE(GateErr(0).find("lease of client \"a\" ran out: 1 codes released, 0 unsubscribed"),
            std::string::npos)
      << GateErr(0);
  // The lease of a is over, so there is nothing left to renew, and the reply says 0 and not an
  // error.
  EXPECT_EQ(Member(b.Request("zarv.watch.renew", R"({"client":"a"})"), "codes"), "0");
  // b stops renewing: the code goes upstream.
  EXPECT_TRUE(WaitUntil([&] { return unsubscribes() == 1; }, 3000));
  EXPECT_NE(GateErr(0).find("lease of client \"b\" ran out: 1 codes released, 1 unsubscribed"),
            std::string::npos);
  // A renewal has to name its client. The next request shows that a lease of 50 is refused, where
  // 300 was accepted above.
  EXPECT_EQ(Member(b.Request("zarv.watch.renew", R"({"lease":300})"), "error"), "bad-field");
  EXPECT_EQ(Member(b.Request("zarv.watch.add", R"({"code":"600321.SH","lease":50,"client":"b"})"), "error"),
            "bad-field");
}

TEST_F(Gateway, TwoShardsCoverTheListOnce) {
  zarvsim::Server& s0 = Sim();
  zarvsim::Server& s1 = Sim();
  const std::vector<std::string> codes = Codes(40);
  // Both gateways read the same list; only the shard setting makes them differ.
  const std::string file = WatchFile(codes);
  Gate(s0, {"--config", file, "--shard", "0/2", "--no-jetstream"});
  Gate(s1, {"--config", file, "--shard", "1/2", "--no-jetstream"});
  // Collects the codes a simulator was ever asked for, taken from the subscriptions it recorded.
  auto watched = [](zarvsim::Server& s) {
    std::set<std::string> out;
    for (const auto& w : s.Subscriptions())
      for (const auto& item : w.items) out.insert(item.code);
    return out;
  };
  std::set<std::string> a, b;
  ASSERT_TRUE(WaitUntil(
      [&] {
        a = watched(s0);
        b = watched(s1);
        // Waits for the sum of both sides, since each gateway subscribes in its own time.
        return a.size() + b.size() >= codes.size();
      },
      3000));
  std::set<std::string> all(a);
  all.insert(b.begin(), b.end());
  // The union equals the list, so no code is missing. The sum of the two sizes equals it too, and
  // a code held by both would make that sum larger.
  EXPECT_EQ(all, std::set<std::string>(codes.begin(), codes.end()));
  EXPECT_EQ(a.size() + b.size(), codes.size());  // no code on both
  // An empty side would mean that one gateway carried the whole list.
  EXPECT_FALSE(a.empty());
  EXPECT_FALSE(b.empty());
}

TEST_F(Gateway, LateJoinerReadsOneLastValuePerSecurityThenLiveUpdates) {
  // A slower feed than the default, as a thousand codes are updated in each round.
  zarvsim::Server& sim = Sim([](zarvsim::ServerOptions& o) { o.marketIntervalMs = 250; });
  const std::vector<std::string> codes = Codes(1000);
  Gate(sim, {"--config", WatchFile(codes)});
  Client c(nats_.Url());
  ASSERT_TRUE(c.Ok());
  jsCtx* js = nullptr;
  ASSERT_EQ(natsConnection_JetStream(&js, c.Conn(), nullptr), NATS_OK);
  // Every security has updated (more than once, so that older values were there to skip).
  uint64_t msgs = 0, lastSeq = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        jsStreamInfo* si = nullptr;
        if (js_GetStreamInfo(&si, js, "ZARV_QUOTES", nullptr, nullptr) != NATS_OK) return false;
        msgs = si->State.Msgs;
        lastSeq = si->State.LastSeq;
        jsStreamInfo_Destroy(si);
        // The stream holds exactly one message per code while its sequence has passed 2000. More
        // than 2000 values were therefore stored and the older ones replaced.
        return msgs == codes.size() && lastSeq > 2 * codes.size();
      },
      10000))
      << msgs << " " << lastSeq;
  // The gateway goes, so that the stream holds still while the late joiner reads it.
  gates_[0]->Stop();
  // The exit code the gateway gives when it is stopped by a signal and not by its own time limit.
  EXPECT_EQ(gates_[0]->ExitCode(), 130);
  jsSubOptions so;
  jsSubOptions_Init(&so);
  // Asks the stream for the newest message of each subject and then for whatever follows. Without
  // acknowledgements the reader has nothing to confirm.
  so.Config.DeliverPolicy = js_DeliverLastPerSubject;
  so.Config.AckPolicy = js_AckNone;
  natsSubscription* sub = nullptr;
  ASSERT_EQ(js_SubscribeSync(&sub, js, "zarv.quote.>", nullptr, &so, nullptr), NATS_OK);
  std::set<std::string> first;
  uint64_t seenSeq = 0;
  for (size_t k = 0; k < codes.size(); ++k) {
    natsMsg* m = nullptr;
    ASSERT_EQ(natsSubscription_NextMsg(&m, sub, 3000), NATS_OK) << k;
    // The insert reports false for a subject that has already come, which would be a second value
    // for one security.
    EXPECT_TRUE(first.insert(natsMsg_GetSubject(m)).second) << "twice: " << natsMsg_GetSubject(m);
    jsMsgMetaData* meta = nullptr;
    ASSERT_EQ(natsMsg_GetMetaData(&meta, m), NATS_OK);
    // Remembers the highest stream position among the stored values; the live messages have to lie
    // beyond it.
    seenSeq = std::max(seenSeq, meta->Sequence.Stream);
    jsMsgMetaData_Destroy(meta);
    natsMsg_Destroy(m);
  }
  EXPECT_EQ(first.size(), codes.size());
  EXPECT_TRUE(first.count("zarv.quote.SH.600999"));
  natsMsg* extra = nullptr;
  // After a thousand messages nothing more may come. That can be checked only because the gateway
  // has been stopped.
  EXPECT_EQ(natsSubscription_NextMsg(&extra, sub, 300), NATS_TIMEOUT);  // exactly one per security
  if (extra) natsMsg_Destroy(extra);
  // A gateway again: the live feed follows, the same securities, in stream order.
  Gate(sim, {"--config", WatchFile(codes)});
  // From here each message must have a higher stream position than the one before, starting from
  // the stored values.
  uint64_t prevSeq = seenSeq;
  for (int k = 0; k < 50; ++k) {
    natsMsg* m = nullptr;
    ASSERT_EQ(natsSubscription_NextMsg(&m, sub, 3000), NATS_OK) << k;
    jsMsgMetaData* meta = nullptr;
    ASSERT_EQ(natsMsg_GetMetaData(&meta, m), NATS_OK);
    EXPECT_GT(meta->Sequence.Stream, prevSeq);
    prevSeq = meta->Sequence.Stream;
    // A live update has to belong to a security already seen, so the restarted gateway uses the
    // same subjects.
    EXPECT_TRUE(first.count(natsMsg_GetSubject(m))) << natsMsg_GetSubject(m);
    jsMsgMetaData_Destroy(meta);
    natsMsg_Destroy(m);
  }
  natsSubscription_Destroy(sub);
  jsCtx_Destroy(js);
}

// A window of two acknowledgements for 300 securities: the quotes wait in the
// outbox (conflating) and go out as acknowledgements free the window; every
// security reaches the stream and nothing counts as an error.
TEST_F(Gateway, AFullAcknowledgementWindowHoldsQuotesBackWithoutLosingASecurity) {
  zarvsim::Server& sim = Sim();
  const std::vector<std::string> codes = Codes(300);
  // At most two quotes may await the stream's acknowledgement at a time, far fewer than the 300
  // codes updated in each round.
  Gate(sim, {"--config", WatchFile(codes), "--ack-window", "2"});
  Client c(nats_.Url());
  ASSERT_TRUE(c.Ok());
  Inbox in;
  natsSubscription* sub = nullptr;
  ASSERT_EQ(natsConnection_Subscribe(&sub, c.Conn(), "zarv.stats", Inbox::Cb, &in), NATS_OK);
  jsCtx* js = nullptr;
  ASSERT_EQ(natsConnection_JetStream(&js, c.Conn(), nullptr), NATS_OK);
  uint64_t msgs = 0;
  EXPECT_TRUE(WaitUntil(
      [&] {
        jsStreamInfo* si = nullptr;
        if (js_GetStreamInfo(&si, js, "ZARV_QUOTES", nullptr, nullptr) != NATS_OK) return false;
        msgs = si->State.Msgs;
        jsStreamInfo_Destroy(si);
        // One stored message per code means that each security got through the narrow window at
        // least once.
        return msgs == codes.size();
      },
      10000))
      << msgs;
  std::string stats;
  // Waits for a report that shows conflation. The checks below then read that same report, taken
  // while quotes really were held back.
  ASSERT_TRUE(WaitUntil(
      [&] {
        stats = in.Last("stats");
        return !stats.empty() && Member(stats, "quotesConflated") != "0";
      },
      5000))
      << stats;
  // Waiting for a free place in the window must not be counted as a failed publish.
  EXPECT_EQ(Member(stats, "publishErrors"), "0") << stats;
  EXPECT_EQ(Member(stats, "quoteAckErrors"), "0") << stats;
  // The number in flight has to respect the window given on the command line.
  EXPECT_LE(std::stoull(Member(stats, "quotesInFlight")), 2u) << stats;
  natsSubscription_Destroy(sub);
  jsCtx_Destroy(js);
}

TEST_F(Gateway, BusDownTheLinkStaysUpQuotesConflateAndTheFeedResumes) {
  zarvsim::Server& sim = Sim();
  const std::vector<std::string> codes = Codes(40);
  // A small outbox, so that an outage tests its byte bound as well.
  Gate(sim, {"--config", WatchFile(codes), "--outbox-bytes", "8192"});
  Client c(nats_.Url());
  ASSERT_TRUE(c.Ok());
  Inbox in;
  natsSubscription* sub = nullptr;
  ASSERT_EQ(natsConnection_Subscribe(&sub, c.Conn(), "zarv.>", Inbox::Cb, &in), NATS_OK);
  // Makes sure the feed is flowing before the bus is taken away.
  ASSERT_TRUE(WaitUntil([&] { return in.Size() > 40; }, 3000));
  // The server has to come back on this port, because the gateway and the client reconnect to the
  // address they were given.
  const int port = nats_.Port();
  // A kill gives the server no chance to say goodbye, as in a crash.
  nats_.Stop(SIGKILL);
  // Quotes go on arriving upstream while nothing can be published.
  const uint32_t connections = sim.ConnectionCount();
  // Ten seconds: well past libnats' pings and reconnect attempts, and the
  // upstream's keep-alives go on all the while.
  std::this_thread::sleep_for(std::chrono::seconds(10));
  // The simulator still has its client, so the loss of the bus didn't reach the upstream side.
  EXPECT_TRUE(sim.HasClient());
  EXPECT_EQ(sim.ConnectionCount(), connections);  // no new upstream connection
  ASSERT_TRUE(nats_.Start(dir_.path, port));
  // Counted after the restart. The client reconnects by itself and keeps its subscription, so new
  // messages show that the feed is back.
  const size_t before = in.Size();
  ASSERT_TRUE(WaitUntil([&] { return in.Size() > before + 40 && !in.Last("stats").empty(); }, 5000));
  std::string stats;
  ASSERT_TRUE(WaitUntil(
      [&] {
        stats = in.Last("stats");
        // The latest report may still be an older one, so this polls until one with the reconnect
        // has arrived.
        return Member(stats, "natsReconnects") == "1";
      },
      3000))
      << stats;
  EXPECT_EQ(Member(stats, "natsDisconnects"), "1");
  EXPECT_EQ(Member(stats, "upstreamLost"), "0");
  // During the outage newer quotes replaced waiting ones, and the highest fill of the outbox
  // stayed within the 8192 bytes given.
  EXPECT_NE(Member(stats, "quotesConflated"), "0");
  EXPECT_LE(std::stoull(Member(stats, "outboxQuoteHighBytes")), 8192u);
  EXPECT_EQ(sim.ConnectionCount(), 1u);
  natsSubscription_Destroy(sub);
}

}  // namespace

namespace {

// The callback on the link's own thread (no delivery queue) still publishes
// every quote; the probe counts them at each stage and reports at the end.
TEST_F(Gateway, WithoutTheDeliveryQueueQuotesFlowAndTheProbeReportsAtTheEnd) {
  zarvsim::Server& sim = Sim();
  // The probe reads indicator 8, so the watch entry has to ask for that id as well.
  Process& gate = Gate(sim, {"--watch", "600000.SH:3,8", "--delivery-queue", "off", "--probe-indicator", "8",
                             "--no-jetstream"});
  Client c(nats_.Url());
  ASSERT_TRUE(c.Ok());
  Inbox in;
  natsSubscription* sub = nullptr;
  ASSERT_EQ(natsConnection_Subscribe(&sub, c.Conn(), "zarv.quote.>", Inbox::Cb, &in), NATS_OK);
  EXPECT_TRUE(WaitUntil([&] { return in.Size() >= 5; }, 3000));
  natsSubscription_Destroy(sub);
  // The probe reports when the run ends, so the gateway is stopped before its log is read.
  gate.Stop();
  const std::string err = GateErr(0);
  EXPECT_NE(err.find("\"deliveryQueue\":false"), std::string::npos) << err;
  // zarvsim's volumes stand in for stamps: the counts are what is checked.
  const std::string head = "latency probe {\"callback\":{\"n\":";
  // Looks at the first digit behind the opening text: any count above zero starts with another
  // digit than 0.
  const size_t at = err.find(head);
  ASSERT_NE(at, std::string::npos) << err;
  EXPECT_NE(err[at + head.size()], '0') << err;
  // The last stage must have counted too, so quotes were followed from the callback to the
  // publish.
  EXPECT_EQ(err.find("\"published\":{\"n\":0,"), std::string::npos) << err;
}

TEST_F(Gateway, TheExampleConsumersPrintABoard) {
  zarvsim::Server& sim = Sim();
  Gate(sim, {"--watch", "600000.SH;000001.SZ"});
  const std::string py = dir_.path + "/board_py.out", c = dir_.path + "/board_c.out";
  Process board;
  // Runs while the gateway is up, so this board can fill itself from the live feed.
  ASSERT_TRUE(board.Start(
      {"/usr/bin/python3", ZARV_BOARD_PY, "--port", std::to_string(nats_.Port()), "--seconds", "1"}, py,
      py + ".err"));
  ASSERT_TRUE(WaitUntil([&] { return !board.Running(); }, 5000));
  EXPECT_EQ(board.ExitCode(), 0) << ReadAll(py + ".err");
  // The C board after the gateway has gone: the last values come from the quotes stream.
  gates_[0]->Stop();
  Process cboard;
  // With the gateway gone no live quote can come, so what this board shows was read from the
  // stream.
  ASSERT_TRUE(cboard.Start({ZARV_BOARD_C, "--url", nats_.Url(), "--last", "--seconds", "1"}, c, c + ".err"));
  ASSERT_TRUE(WaitUntil([&] { return !cboard.Running(); }, 5000));
  EXPECT_EQ(cboard.ExitCode(), 0) << ReadAll(c + ".err");
  for (const std::string& out : {ReadAll(py), ReadAll(c)}) {
    EXPECT_NE(out.find("-- 2 securities"), std::string::npos) << out;
    EXPECT_NE(out.find("600000.SH"), std::string::npos) << out;
    EXPECT_NE(out.find("000001.SZ"), std::string::npos) << out;
  }
  // Two updates for two securities: the stream gave one stored value each and no older ones.
  EXPECT_NE(ReadAll(c).find("-- 2 securities, 2 updates"), std::string::npos)
      << ReadAll(c);  // one per security
}

}  // namespace

namespace {

// Three nodes with JetStream, streams of three replicas: the gateway's node is
// killed while answers flow and comes back; the gateway goes on through the others.
TEST(GatewayCluster, ANodeKilledMidStreamLosesNothing) {
  // Declared first and so removed last. If an assert ends the test early, the destructors stop the
  // gateway, the simulator and the nodes before the folder goes.
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  // The three cluster ports are chosen up front, because each node's routes name all of them.
  const int cport[3] = {gatetest::FreePort(), gatetest::FreePort(), gatetest::FreePort()};
  std::string routes;
  for (int p : cport)
    routes += (routes.empty() ? "" : ",") + std::string("nats://127.0.0.1:") + std::to_string(p);
  NatsServer node[3];
  std::string urls;
  for (int k = 0; k < 3; ++k) {
    // Each node gets its own name, and with it its own store folder and log.
    ASSERT_TRUE(node[k].Start(dir.path, 0, cport[k], routes, "n" + std::to_string(k + 1)));
    // The gateway is given the three addresses, so it has somewhere to go when its node dies.
    urls += (k ? "," : "") + node[k].Url();
  }
  zarvsim::ServerOptions o;
  o.marketFeed = true;
  o.marketIntervalMs = 50;
  o.marketDate = kMarketDate;
  zarvsim::Server sim(o);
  ASSERT_TRUE(sim.Start());
  const std::vector<std::string> codes = Codes(20);
  std::string watch;
  for (const std::string& c : codes) watch += c + ";";
  Process gate;
  const std::string err = dir.path + "/gate.err";
  ASSERT_TRUE(gate.Start({ZARVGATE_PATH, "--servers", "127.0.0.1:" + std::to_string(sim.Port()), "--nats",
                          urls, "--replicas", "3", "--watch", watch, "--stats-interval", "100"},
                         dir.path + "/gate.out", err));
  // A stream of three replicas needs the nodes to have found each other and agreed on a leader,
  // hence the long limit.
  ASSERT_TRUE(WaitUntil([&] { return ReadAll(err).find("ready, replicas 3") != std::string::npos; }, 20000))
      << ReadAll(err);
  // Which node the gateway uses, from its statistics; the consumers use another.
  Client probe(node[0].Url());
  ASSERT_TRUE(probe.Ok());
  natsSubscription* statsSub = nullptr;
  ASSERT_EQ(natsConnection_SubscribeSync(&statsSub, probe.Conn(), "zarv.stats"), NATS_OK);
  int victim = -1;
  ASSERT_TRUE(WaitUntil(
      [&] {
        natsMsg* m = nullptr;
        if (natsSubscription_NextMsg(&m, statsSub, 200) != NATS_OK) return false;
        const std::string server =
            Member(std::string(natsMsg_GetData(m), natsMsg_GetDataLength(m)), "natsServer");
        natsMsg_Destroy(m);
        for (int k = 0; k < 3; ++k)
          if (server.find(":" + std::to_string(node[k].Port())) != std::string::npos) victim = k;
        return victim >= 0;
      },
      5000));
  natsSubscription_Destroy(statsSub);
  // The next node, wrapping round: victim 2 gives 0. The test's client must not sit on the node
  // that is about to be killed.
  const int other = (victim + 1) % 3;
  Client c(node[other].Url());
  ASSERT_TRUE(c.Ok());
  jsCtx* js = nullptr;
  ASSERT_EQ(natsConnection_JetStream(&js, c.Conn(), nullptr), NATS_OK);
  jsSubOptions so;
  jsSubOptions_Init(&so);
  so.Stream = "ZARV_HISTORY";
  // A durable of three replicas, so that the consumer outlives any one node too.
  so.Config.Durable = "history_reader";
  so.Config.Replicas = 3;
  // A message counts as read only when it is acknowledged; otherwise the server delivers it again.
  so.Config.AckPolicy = js_AckExplicit;
  natsSubscription* hist = nullptr;
  ASSERT_EQ(js_SubscribeSync(&hist, js, "zarv.series.>", nullptr, &so, nullptr), NATS_OK);

  // Requests every 20 ms for 2.5 s; the gateway's node dies after 0.5 s and is back after 1.5 s.
  std::set<std::string> answered;
  const auto start = std::chrono::steady_clock::now();
  bool killed = false, restarted = false;
  int sent = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2500)) {
    const auto t = std::chrono::steady_clock::now() - start;
    if (!killed && t > std::chrono::milliseconds(500)) {
      // Killed without a clean shutdown, while requests are under way.
      node[victim].Stop(SIGKILL);
      killed = true;
    }
    if (!restarted && t > std::chrono::milliseconds(1500)) {
      // The same port, cluster port and name, so the node finds its old store and rejoins as the
      // member it was.
      ASSERT_TRUE(node[victim].Start(dir.path, node[victim].Port(), cport[victim], routes,
                                     "n" + std::to_string(victim + 1)));
      restarted = true;
    }
    const std::string body =
        R"({"code":")" + codes[sent % codes.size()] + R"(","from":20240102,"to":20240105})";
    ++sent;
    // A request caught by the failover returns an empty string after a second. It isn't counted as
    // answered and the loop goes on.
    const std::string reply = c.Request("zarv.req.kline-day", body, 1000);
    if (Member(reply, "type") == "reply") answered.insert(Member(reply, "packetID"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Guards against an empty comparison below: with hardly any answers, finding them all in the
  // history would say little.
  EXPECT_GT(answered.size(), static_cast<size_t>(sent / 2));
  // Every answer is in the history, once, with the consumer's sequence unbroken.
  std::set<std::string> stored;
  uint64_t prev = 0;
  // The stream may need a new leader first (a few seconds); the wait is bounded.
  const auto readUntil = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < readUntil) {
    natsMsg* m = nullptr;
    // A quiet half second is no failure while the cluster settles, so the loop tries again until
    // its limit.
    if (natsSubscription_NextMsg(&m, hist, 500) != NATS_OK) continue;
    jsMsgMetaData* meta = nullptr;
    ASSERT_EQ(natsMsg_GetMetaData(&meta, m), NATS_OK);
    // A redelivered message is left out of the sequence check and may repeat a packetID, since
    // only its acknowledgement was missed.
    const bool redelivered = meta->NumDelivered > 1;
    if (!redelivered) {
      EXPECT_EQ(meta->Sequence.Consumer, prev + 1);
      prev = meta->Sequence.Consumer;
    }
    jsMsgMetaData_Destroy(meta);
    const bool fresh =
        stored.insert(Member(std::string(natsMsg_GetData(m), natsMsg_GetDataLength(m)), "packetID")).second;
    EXPECT_TRUE(fresh || redelivered);  // the stream holds each answer once
    natsMsg_Ack(m, nullptr);
    natsMsg_Destroy(m);
    // The cheap size check goes first. includes needs sorted input, which a set provides. The
    // history may hold more than was answered, as a reply can be lost after its answer was stored.
    if (stored.size() >= answered.size() &&
        std::includes(stored.begin(), stored.end(), answered.begin(), answered.end()))
      break;
  }
  EXPECT_TRUE(std::includes(stored.begin(), stored.end(), answered.begin(), answered.end()))
      << stored.size() << " stored, " << answered.size() << " answered\n"
      << ReadAll(err);
  // The newest value of every security is in the quotes stream.
  jsStreamInfo* si = nullptr;
  // Asked repeatedly, because the stream may be without a leader for a moment. The info is filled
  // by the call that succeeds and must be destroyed afterwards.
  ASSERT_TRUE(WaitUntil([&] { return js_GetStreamInfo(&si, js, "ZARV_QUOTES", nullptr, nullptr) == NATS_OK; },
                        10000));
  // One message per code: the outage lost no security and left no second value.
  EXPECT_EQ(si->State.Msgs, codes.size());
  EXPECT_EQ(si->Config->Replicas, 3);
  jsStreamInfo_Destroy(si);
  EXPECT_EQ(sim.ConnectionCount(), 1u);  // the upstream link never moved
  EXPECT_NE(ReadAll(err).find("NATS connection restored"), std::string::npos) << ReadAll(err);
  natsSubscription_Destroy(hist);
  jsCtx_Destroy(js);
  // The gateway goes first, while its upstream and its bus are still running.
  gate.Stop();
  sim.Stop();
  for (NatsServer& n : node) n.Stop();
}

}  // namespace
