// IPv6 servers: the bracketed list form, resolution over both families, and a
// connection to a listener on ::1 (skipped, with a message, where the machine
// has no ::1).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "api/zarv_comm.h"
#include "core_sink.h"
#include "fake_env.h"
#include "lib/sock_shim.h"
#include "platform/socket.h"
#include "transport/connect_info.h"
#include "transport/connector/connector.h"
#include "transport/settings.h"

namespace {

using zarv::ZarvComm;

ConnectInfo MakeInfo(const std::string& list) {
  ConnectInfo info{};
  std::snprintf(info.AddressList, sizeof(info.AddressList), "%s", list.c_str());
  std::snprintf(info.userName, sizeof(info.userName), "tester");
  return info;
}

// A listener on [::1]:ephemeral; fd < 0 when the machine cannot bind ::1.
struct V6Listener {
  int fd = -1;
  uint16_t port = 0;

  V6Listener() {
    if (!zsock::Startup()) return;
    const int s = static_cast<int>(::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP));
    if (s < 0) return;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    socklen_t len = sizeof a;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 4) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      zsock::CloseFd(s);
      return;
    }
    fd = s;
    port = ntohs(a.sin6_port);
  }
  ~V6Listener() {
    if (fd >= 0) zsock::CloseFd(fd);
  }

  // Accepts one client within timeoutMs and returns the size of the first
  // block it sends within timeoutMs, 0 when none, or -1 when nobody came.
  long AcceptAndRead(int timeoutMs) {
    pollfd p = zsock::Watch(fd);
    if (zsock::PollFds(&p, 1, timeoutMs) <= 0) return -1;
    const int c = zsock::AcceptFd(fd);
    if (c < 0) return -1;
    long n = 0;
    char buf[4096];
    pollfd q = zsock::Watch(c);
    if (zsock::PollFds(&q, 1, timeoutMs) > 0) n = zsock::RecvSome(c, buf, sizeof buf);
    zsock::CloseFd(c);
    return n;
  }
};

#define SKIP_WITHOUT_V6_LOOPBACK(listener)                           \
  if ((listener).fd < 0) {                                           \
    std::printf("[  SKIPPED ] this machine cannot listen on ::1\n"); \
    GTEST_SKIP() << "this machine cannot listen on ::1";             \
  }

TEST(ServerListV6, BracketedAddressesAndTheFormsThatKeepTheirOldReading) {
  struct Row {
    const char* list;
    std::vector<std::tuple<std::string, std::string, int>> servers;
  } rows[] = {
      {"[::1]:4250", {{"::1", "4250", 1}}},
      {"[::1]", {{"::1", "443", 1}}},
      {" [ 2001:db8::5 ] : 81 ;[::1]:7,10.0.0.1:8",
       {{"2001:db8::5", "81", 1}, {"::1", "7", 2}, {"10.0.0.1", "8", 2}}},
      {"[fe80::1%2]:80", {{"fe80::1%2", "80", 1}}},
      {"[::1]:", {{"::1", "", 1}}},
      // Not an IPv6 form: split at the first colon, as every list was before.
      {"[::1]80", {{"[", ":1]80", 1}}},
      {"[::1", {{"[", ":1", 1}}},
      {"[host]:80", {{"[host]", "80", 1}}},
      {"::1:425", {{"", ":1:425", 1}}},
  };
  for (const Row& r : rows) {
    zarv::ZarvConnectInfo ci(MakeInfo(r.list));
    ASSERT_EQ(ci.serverCount, static_cast<int32_t>(r.servers.size())) << r.list;
    for (size_t i = 0; i < r.servers.size(); ++i) {
      EXPECT_EQ(ci.servers[i].host, std::get<0>(r.servers[i])) << r.list;
      EXPECT_EQ(ci.servers[i].port, std::get<1>(r.servers[i])) << r.list;
      EXPECT_EQ(ci.servers[i].group, std::get<2>(r.servers[i])) << r.list;
    }
  }
}

TEST(ResolveAll, LiteralsOfBothFamiliesAndNamesWithIPv4First) {
  using zarv::platform::NetAddress;
  struct Row {
    const char* host;
    std::vector<std::string> expected;  // formatted, in order; empty: refused
  } rows[] = {
      {"127.0.0.1", {"127.0.0.1"}},
      {"10.20.30.40", {"10.20.30.40"}},
      {"::1", {"::1"}},
      {"2001:DB8:0:0::5", {"2001:db8::5"}},
      {"::ffff:10.0.0.1", {"::ffff:10.0.0.1"}},
      {"[::1]", {}},
      {"1::2::3", {}},
      {"", {}},
      {"name.that.does.not.resolve.invalid", {}},
  };
  for (const Row& r : rows) {
    std::vector<NetAddress> list;
    const bool ok = zarv::platform::ResolveAll(r.host, list);
    EXPECT_EQ(ok, !r.expected.empty()) << r.host;
    std::vector<std::string> got;
    for (const NetAddress& a : list) {
      char text[zarv::platform::kAddressTextSize];
      zarv::platform::FormatAddress(a, text, sizeof text);
      got.push_back(text);
    }
    EXPECT_EQ(got, r.expected) << r.host;
  }
  // localhost: IPv4 answers before any IPv6 one, none twice.
  std::vector<NetAddress> local;
  ASSERT_TRUE(zarv::platform::ResolveAll("localhost", local));
  EXPECT_FALSE(local.front().v6);
  for (size_t i = 1; i < local.size(); ++i) {
    EXPECT_FALSE(!local[i].v6 && local[i - 1].v6) << "IPv4 after IPv6 at " << i;
    for (size_t j = 0; j < i; ++j) {
      EXPECT_FALSE(local[i].v6 == local[j].v6 && std::memcmp(local[i].bytes, local[j].bytes, 16) == 0);
    }
  }
}

class V6ConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zarv::SetTimingForTesting(zarvtest::FastTiming());
    zarvtest::Sink().Reset();
  }
  void TearDown() override {
    zarvtest::Sink().Reset();
    zarv::SetTimingForTesting(zarv::TimingSettings{});
  }
};

TEST_F(V6ConnectTest, ConnectsToALoopbackListenerAndSendsTheLogin) {
  V6Listener listener;
  SKIP_WITHOUT_V6_LOOPBACK(listener);
  const std::string entry = "[::1]:" + std::to_string(listener.port);
  ConnectInfo info = MakeInfo(entry);
  ZarvComm comm;
  ASSERT_EQ(comm.Initialize(&zarvtest::CoreSink::Callback, &info), 0);
  ASSERT_EQ(comm.Connect(nullptr), 0);
  intptr_t cell = 0;
  EXPECT_EQ(comm.GetZarvStatus(901, &cell), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cell)), entry);
  EXPECT_GT(listener.AcceptAndRead(2000), 0) << "no login frame arrived";
  EXPECT_EQ(comm.Disconnect(), 0);
}

// A name with an IPv4 and an IPv6 address, whatever the machine's hosts file says.
bool TwoFamilies(const char* host, std::vector<zarv::platform::NetAddress>& out) {
  if (std::strcmp(host, "both.families.test") != 0) return zarv::platform::ResolveAll(host, out);
  std::vector<zarv::platform::NetAddress> v4;
  std::vector<zarv::platform::NetAddress> v6;
  if (!zarv::platform::ResolveAll("127.0.0.1", v4) || !zarv::platform::ResolveAll("::1", v6)) return false;
  out = {v4.front(), v6.front()};
  return true;
}

TEST_F(V6ConnectTest, OneAttemptTriesEachAddressOfTheServerInTurn) {
  V6Listener listener;
  SKIP_WITHOUT_V6_LOOPBACK(listener);
  zarv::SetResolverForTesting(&TwoFamilies);
  struct Row {
    std::string list;
    int expected;
    std::string serverName;  // status 901 after the attempt
  } rows[] = {
      // 127.0.0.1 refuses (the port is held on ::1 only), ::1 answers.
      {"both.families.test:" + std::to_string(listener.port), 0, "[::1]:" + std::to_string(listener.port)},
      {"[::1]:" + std::to_string(zarvtest::RefusingPort()), -20, ""},
  };
  for (const Row& r : rows) {
    ConnectInfo info = MakeInfo(r.list);
    ZarvComm comm;
    ASSERT_EQ(comm.Initialize(&zarvtest::CoreSink::Callback, &info), 0);
    EXPECT_EQ(comm.Connect(&info), r.expected) << r.list;
    if (r.expected != 0) continue;
    intptr_t cell = 0;
    EXPECT_EQ(comm.GetZarvStatus(901, &cell), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cell)), r.serverName);
    EXPECT_GT(listener.AcceptAndRead(2000), 0) << r.list;
    EXPECT_EQ(comm.Disconnect(), 0);
  }
  zarv::SetResolverForTesting(nullptr);
}

}  // namespace
