// Connecting: failover order, result codes, the watchdog after a failed
// connect, failed thread starts, and send order.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/zarv_comm.h"
#include "core_sink.h"
#include "fake_env.h"
#include "lib/server.h"
#include "platform/files.h"
#include "temp_log_root.h"
#include "transport/settings.h"

namespace {

using zarv::ZarvComm;
using zarvtest::Sink;

// Guards g_attempts, which the attempt observer fills while a Connect runs and the tests read
// afterwards.
std::mutex g_attemptLock;
std::vector<int> g_attempts;
// Installed as a plain function pointer with no context argument, so what it records has to live
// at namespace scope.
void RecordAttempt(int index) {
  std::lock_guard<std::mutex> lock(g_attemptLock);
  g_attempts.push_back(index);
}
// Hands out a copy made under the lock, so a caller can compare it without holding the lock
// itself.
std::vector<int> Attempts() {
  std::lock_guard<std::mutex> lock(g_attemptLock);
  return g_attempts;
}

// Fields not named here keep their value-initialized state. A list longer than AddressList is cut
// off silently by snprintf, still terminated, so the last servers of a very long list would go
// missing.
ConnectInfo MakeInfo(const std::string& list) {
  ConnectInfo info{};
  std::snprintf(info.AddressList, sizeof(info.AddressList), "%s", list.c_str());
  std::snprintf(info.userName, sizeof(info.userName), "tester");
  return info;
}

std::string Loopback(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// The timing settings, the sink and g_attempts are shared by the whole process. Each test
// therefore starts from the fast timing and empty records, and leaves the default timing behind
// for whatever runs next.
class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zarv::SetTimingForTesting(zarvtest::FastTiming());
    Sink().Reset();
    std::lock_guard<std::mutex> lock(g_attemptLock);
    g_attempts.clear();
  }
  void TearDown() override {
    Sink().Reset();
    zarv::SetTimingForTesting(zarv::TimingSettings{});
  }
};

TEST_F(TransportTest, FailoverOrderWithoutAndWithInfo) {
  // Both separators, ';' and ',', are used on purpose: the indexes 0 to 2 seen below show that
  // each of them splits the list.
  const std::string list = Loopback(zarvtest::RefusingPort()) + ";" + Loopback(zarvtest::RefusingPort()) +
                           "," + Loopback(zarvtest::RefusingPort());
  ConnectInfo info = MakeInfo(list);
  ZarvComm comm;
  ASSERT_EQ(comm.Initialize(&zarvtest::CoreSink::Callback, &info), 0);
  comm.ConnectorPart().SetAttemptObserverForTesting(&RecordAttempt);

  // Without settings the whole list is walked once per round, for three rounds: 0, 1, 2 and then
  // again from 0. After nine failures the index has wrapped back to 0.
  EXPECT_EQ(comm.Connect(nullptr), -20);
  EXPECT_EQ(Attempts(), (std::vector<int>{0, 1, 2, 0, 1, 2, 0, 1, 2}));
  EXPECT_EQ(comm.ConnectorPart().IPIndexForTesting(), 0);

  {
    // The block releases the lock before the next Connect. The observer takes the same
    // non-recursive mutex, so holding it across the call would deadlock.
    std::lock_guard<std::mutex> lock(g_attemptLock);
    g_attempts.clear();
  }
  // With settings passed, the order turns round: three attempts on one server before the next is
  // tried, so again nine attempts, but grouped by server.
  EXPECT_EQ(comm.Connect(&info), -20);
  EXPECT_EQ(Attempts(), (std::vector<int>{0, 0, 0, 1, 1, 1, 2, 2, 2}));
  EXPECT_EQ(comm.ConnectorPart().IPIndexForTesting(), 0);
  EXPECT_EQ(comm.GetZarvStatus(900, nullptr), 0);
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes one character past the last hit, not past its end, so overlapping matches
  // count too: "aa" occurs twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Every step of a failover is the host's own doing and is logged in full,
// however fast the attempts follow each other: the list's servers when the
// settings are applied, and each attempt on each of them.
TEST_F(TransportTest, FailoverLogsEveryServerAndEveryAttempt) {
  // Declared before comm, so it is destroyed after it and outlives whatever comm does on its way
  // out.
  zarvtest::TempLogRoot logs("zarv_failover_log_");
  logs.Reset("failover");
  constexpr int kServers = 8;
  std::string list;
  for (int i = 0; i < kServers; ++i) {
    if (i > 0) list += ';';
    list += Loopback(zarvtest::RefusingPort());
  }
  ConnectInfo info = MakeInfo(list);
  ZarvComm comm;
  ASSERT_EQ(comm.Initialize(&zarvtest::CoreSink::Callback, &info), 0);
  EXPECT_EQ(comm.Connect(&info), -20);  // three attempts on each server

  const std::string text = logs.Text();
  for (int i = 0; i < kServers; ++i) {
    SCOPED_TRACE(i);
    // Once from Initialize, once from Connect.
    // Built piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal + std::string.
    std::string extracted = "] ExtractServers ";
    extracted += std::to_string(i);
    extracted += " = 127.0.0.1";
    std::string connecting = "] Connecting..., m_IPIndex = ";
    connecting += std::to_string(i);
    // The line end closes the number; without it, index 1 would also match a line for index 10 if
    // the list grew that long.
    connecting += zarv::platform::kTextLineEnd;
    EXPECT_EQ(Occurrences(text, extracted), 2u);
    EXPECT_EQ(Occurrences(text, connecting), 3u);
  }
  // Summed over the list: three attempts on each of eight servers make 24 lines of each kind.
  EXPECT_EQ(Occurrences(text, "] Server: 127.0.0.1:"), 3u * kServers);
  EXPECT_EQ(Occurrences(text, "] Cannot connected, error no: "), 3u * kServers);
  EXPECT_EQ(Occurrences(text, "] Suppressed "), 0u) << text;
}

TEST_F(TransportTest, SuccessOnSecondServerAdvancesIndex) {
  zarvsim::Server server;
  ASSERT_TRUE(server.Start());
  ConnectInfo info = MakeInfo(Loopback(zarvtest::RefusingPort()) + ";" + Loopback(server.Port()) + ";" +
                              Loopback(zarvtest::RefusingPort()));
  ZarvComm comm;
  ASSERT_EQ(comm.Initialize(&zarvtest::CoreSink::Callback, &info), 0);
  comm.ConnectorPart().SetAttemptObserverForTesting(&RecordAttempt);
  ASSERT_EQ(comm.Connect(nullptr), 0);
  EXPECT_EQ(Attempts(), (std::vector<int>{0, 1}));
  // A success moves the index on as well: server 1 answered, so the next connect would begin at 2.
  EXPECT_EQ(comm.ConnectorPart().IPIndexForTesting(), 2);
  // Status 901 writes the address of a C string into the cell, here the server in use, which is
  // why the integer is cast back to a pointer.
  intptr_t cell = 0;
  EXPECT_EQ(comm.GetZarvStatus(901, &cell), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cell)), Loopback(server.Port()));
  // Connected and no settings: nothing happens.
  EXPECT_EQ(comm.Connect(nullptr), 0);
  // Still the two attempts of the first connect: the second call returned 0 without trying a
  // server.
  EXPECT_EQ(Attempts().size(), 2u);
  EXPECT_EQ(comm.Disconnect(), 0);
  EXPECT_EQ(comm.GetZarvStatus(900, nullptr), 0);
}

TEST_F(TransportTest, ResultCodesOfOneAttempt) {
  // Each row gets a fresh ZarvComm and one direct ConnectServer call, which leaves out the
  // repeated rounds of Connect. Only the unresolvable name has a code of its own; a zero,
  // oversized or half-numeric port and an empty host all end as -20.
  struct Row {
    std::string list;
    int proxyType;
    int expected;
  } rows[] = {
      {"name.that.does.not.resolve.invalid:80", 0, -12},
      {"127.0.0.1:0", 0, -20},
      {"127.0.0.1:70000", 0, -20},
      {"127.0.0.1:12ab", 0, -20},
      {":80", 0, -20},
      {"127.0.0.1:1", 2, -30},  // unsupported proxy type
  };
  for (const Row& r : rows) {
    ConnectInfo info = MakeInfo(r.list);
    info.proxyType = r.proxyType;
    ZarvComm comm;
    ASSERT_EQ(comm.Initialize(&zarvtest::CoreSink::Callback, &info), 0);
    // ConnectServer returns an internal result, so it is mapped to the public code before the
    // comparison.
    EXPECT_EQ(zarv::ToPublicCode(comm.ConnectorPart().ConnectServer()), r.expected) << r.list;
  }
}

TEST_F(TransportTest, FailedConnectReportsLostEveryWatchdogPeriod) {
  // Time moves only through Advance, so the periods below are exact. It is declared outside the
  // block because the armed timers are counted again after comm is gone.
  zarvtest::FakeEnv env;
  {
    ConnectInfo info = MakeInfo(Loopback(zarvtest::RefusingPort()));
    ZarvComm comm(&env);
    ASSERT_EQ(comm.Initialize(&zarvtest::CoreSink::Callback, &info), 0);
    ASSERT_EQ(comm.Connect(nullptr), -20);
    EXPECT_EQ(env.ArmedCount(), 1u);  // the watchdog alone
    // 400 ms watchdog: one report a period, while disconnected.
    env.Advance(399);
    EXPECT_EQ(Sink().Count(505), 0u);
    // 399 + 401 = 800 ms, two full periods: the first report falls due at 400 and the second at
    // 800.
    env.Advance(401);
    EXPECT_EQ(Sink().Count(505), 2u);
    EXPECT_EQ(comm.GetZarvStatus(900, nullptr), 0);
    EXPECT_EQ(comm.Disconnect(), 0);  // not connected: the timer stays
    env.Advance(400);
    EXPECT_EQ(Sink().Count(505), 3u);
    // The sink holds nothing but the watchdog's reports, so the failed connect itself delivered no
    // message.
    for (const auto& d : Sink().Snapshot()) {
      EXPECT_EQ(d.msgType, 505);
      EXPECT_FALSE(d.hasPacket);
    }
  }  // destroying the object deletes its timer queue
  EXPECT_EQ(env.ArmedCount(), 0u);
  // A proxy failure is not a -20: no timer is armed.
  Sink().Reset();
  ConnectInfo proxied = MakeInfo(Loopback(zarvtest::RefusingPort()));
  proxied.proxyType = 2;
  ZarvComm other(&env);
  ASSERT_EQ(other.Initialize(&zarvtest::CoreSink::Callback, &proxied), 0);
  EXPECT_EQ(other.Connect(nullptr), -30);
  EXPECT_EQ(env.ArmedCount(), 0u);
  // Five watchdog periods of 400 ms, enough for a wrongly armed timer to show itself.
  env.Advance(2000);
  EXPECT_EQ(Sink().Count(505), 0u);
}

// On the first attempt, another host thread disconnects; the attempt goes on
// once the cancel is pending.
ZarvComm* g_cancelled = nullptr;
std::thread g_disconnecter;
void DisconnectOnFirstAttempt(int index) {
  RecordAttempt(index);
  // Later attempts are only recorded. Starting a second thread here would assign to a std::thread
  // that is still joinable, which terminates the program.
  if (Attempts().size() != 1) return;
  g_disconnecter = std::thread([] { g_cancelled->Disconnect(); });
  // The wait is bounded at 5000 naps of 1 ms, so a cancel that never becomes pending ends in
  // failed expectations instead of a hang.
  for (int i = 0; i < 5000 && !g_cancelled->CancelPendingForTesting(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The cancel stops the attempts on the server in hand, and the cancelled
// connect arms no watchdog: no 505 reaches a host that has disconnected.
TEST_F(TransportTest, DisconnectDuringTheAttemptsStopsThemAndArmsNothing) {
  zarvtest::FakeEnv env;
  ConnectInfo info = MakeInfo(Loopback(zarvtest::RefusingPort()));
  ZarvComm comm(&env);
  ASSERT_EQ(comm.Initialize(&zarvtest::CoreSink::Callback, &info), 0);
  // Set before Connect, because the observer's thread dereferences it during the first attempt.
  g_cancelled = &comm;
  comm.ConnectorPart().SetAttemptObserverForTesting(&DisconnectOnFirstAttempt);
  EXPECT_EQ(comm.Connect(&info), -20);  // three attempts a server with settings
  // Joined before anything is checked: Disconnect has then returned, and comm cannot be destroyed
  // while the other thread still uses it.
  g_disconnecter.join();
  // Without the cancel this would be {0, 0, 0}.
  EXPECT_EQ(Attempts(), std::vector<int>{0});
  EXPECT_FALSE(comm.TimersPart().HasWatchdogForTesting());
  EXPECT_EQ(env.ArmedCount(), 0u);
  env.Advance(1000);
  EXPECT_EQ(Sink().Count(505), 0u);
  EXPECT_EQ(comm.GetZarvStatus(900, nullptr), 0);
  g_cancelled = nullptr;
}

TEST_F(TransportTest, FailedThreadStartClosesTheSocket) {
  for (int which : {1, 2}) {
    zarvsim::Server server;
    ASSERT_TRUE(server.Start());
    ConnectInfo info = MakeInfo(Loopback(server.Port()));
    ZarvComm comm;
    ASSERT_EQ(comm.Initialize(&zarvtest::CoreSink::Callback, &info), 0);
    // Picks which thread start fails. The failure is used up by one connect, as the second Connect
    // below succeeds with no reset in between.
    zarv::FailThreadStartForTesting(which);
    const int r = comm.Connect(nullptr);
    // A failed thread start gives a positive result, which sets it apart from the negative codes
    // of a failed connection.
    EXPECT_GT(r, 0) << which;
    EXPECT_EQ(comm.GetZarvStatus(900, nullptr), 0);
    // The server sees the connection end; no login went out.
    EXPECT_TRUE(server.WaitFor([&] { return server.ClientClosedCount() >= 1; }, 3000)) << which;
    EXPECT_EQ(server.LoginCount(), 0u);
    // A later connect works normally.
    EXPECT_EQ(comm.Connect(nullptr), 0);
    EXPECT_TRUE(server.WaitFor([&] { return server.LoginCount() >= 1; }, 3000));
    comm.Disconnect();
  }
}

TEST_F(TransportTest, FailedThreadStartWithTheDeliveryQueueClosesTheSocket) {
  // 3: the dispatcher thread, started first; 1 and 2 fail after it runs.
  for (int which : {3, 1, 2}) {
    zarvsim::Server server;
    ASSERT_TRUE(server.Start());
    ConnectInfo info = MakeInfo(Loopback(server.Port()));
    ZarvComm comm;
    zarv::LibraryOptions options;
    options.deliveryQueue = true;
    // The options go in before Initialize, so the connects below run with the delivery queue on.
    comm.SetOptions(options);
    ASSERT_EQ(comm.Initialize(&zarvtest::CoreSink::Callback, &info), 0);
    zarv::FailThreadStartForTesting(which);
    EXPECT_GT(comm.Connect(nullptr), 0) << which;
    EXPECT_EQ(comm.GetZarvStatus(900, nullptr), 0);
    EXPECT_TRUE(server.WaitFor([&] { return server.ClientClosedCount() >= 1; }, 3000)) << which;
    EXPECT_EQ(server.LoginCount(), 0u);
    // Drops whatever the failed connect delivered, so the server info awaited below can only come
    // from the second one.
    Sink().Reset();
    EXPECT_EQ(comm.Connect(nullptr), 0);
    EXPECT_TRUE(Sink().WaitCount(ZARV_MSG_SERVER_INFO, 1, 3000)) << "the login answer, through the queue";
    comm.Disconnect();
  }
}

TEST_F(TransportTest, PacketsFromSeveralThreadsKeepEachThreadsOrder) {
  zarvsim::Server server;
  ASSERT_TRUE(server.Start());
  ConnectInfo info = MakeInfo(Loopback(server.Port()));
  ZarvComm comm;
  ASSERT_EQ(comm.Initialize(&zarvtest::CoreSink::Callback, &info), 0);
  ASSERT_EQ(comm.Connect(nullptr), 0);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&comm, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // A type-48 text frame "T<thread>:<seq>".
        std::string text = "T";
        text += std::to_string(t);
        text += ':';
        text += std::to_string(i);
        zarvsim::Bytes frame = zarvsim::EncodeType48(text);
        EXPECT_EQ(comm.SchedulePacket(frame.data(), static_cast<int64_t>(frame.size())), 0);
      }
    });
  }
  for (auto& th : threads) th.join();
  // The server receives other frames too, such as the login, so only type 48 is counted.
  auto count48 = [&] {
    size_t n = 0;
    for (const auto& f : server.Received()) n += f.msgType == 48 ? 1 : 0;
    return n;
  };
  // Waits for exactly 4 * 200 = 800 frames; a lost or a duplicated one makes it time out.
  ASSERT_TRUE(server.WaitFor([&] { return count48() == kThreads * kPerThread; }, 5000));
  // next[t] is the sequence number expected from thread t. Frames of different threads may
  // interleave freely; within one thread no number may be skipped or swapped.
  std::vector<int> next(kThreads, 0);
  for (const auto& f : server.Received()) {
    if (f.msgType != 48) continue;
    const std::string body(f.frame.begin() + 2, f.frame.end() - 1);  // one-byte length prefix, type byte
    // For "T2:17" body[1] gives thread 2 and substr(3) gives "17". This relies on a one-digit
    // thread number, so kThreads must not exceed 10.
    const int t = body[1] - '0';
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(body.substr(3), std::to_string(next[t])) << body;
    ++next[t];
  }
  intptr_t sent = 0;
  // Status 910 returns 1 while connected and fills in the cell; after Disconnect the same call
  // returns 0.
  EXPECT_EQ(comm.GetZarvStatus(910, &sent), 1);
  EXPECT_GT(sent, 0);
  comm.Disconnect();
  EXPECT_EQ(comm.GetZarvStatus(910, &sent), 0);
}

}  // namespace
