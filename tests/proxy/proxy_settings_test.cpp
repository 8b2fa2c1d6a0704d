// The proxy settings record (taken from the host's record, wiping its password) and the
// one resolver of the proxy address, as the connect path and ProxyConnect both use it.
#include "proxy/proxy_settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "api/zarv_comm.h"
#include "core_sink.h"
#include "fake_proxy.h"
#include "proxy/proxy.h"
#include "proxy_test_util.h"
#include "transport/connect_info.h"

namespace zarv::test {
namespace {

using namespace std::string_literals;

// Short enough for the string's in-object buffer, so that the object's own bytes show it.
constexpr const char* kShortPassword = "pw-0123456789";
constexpr std::string_view kPasswordTail = "0123456789";

bool Holds(const void* object, size_t size, std::string_view text) {
  return std::string_view(static_cast<const char*>(object), size).find(text) != std::string_view::npos;
}

// A whole log line ending in line (either platform's line end).
bool HasLine(const std::string& text, const std::string& line) {
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
    const size_t end = at + line.size();
    if (end < text.size() && (text[end] == '\r' || text[end] == '\n')) return true;
  }
  return false;
}

TEST(ProxySettingsRecord, DestroyingWipesThePassword) {
  alignas(ProxySettings) unsigned char storage[sizeof(ProxySettings)];
  auto* settings = new (storage) ProxySettings;
  settings->password = kShortPassword;
  if (!Holds(storage, sizeof(storage), kPasswordTail)) {
    settings->~ProxySettings();
    GTEST_SKIP() << "this standard library keeps short strings outside the object";
  }
  settings->~ProxySettings();
  EXPECT_FALSE(Holds(storage, sizeof(storage), kPasswordTail));
}

TEST(ProxySettingsRecord, AssigningWipesTheOldPasswordAndCopiesEveryField) {
  ProxySettings target;
  target.password = kShortPassword;
  if (!Holds(&target, sizeof(target), kPasswordTail)) GTEST_SKIP() << "short strings live outside the object";

  ProxySettings source;
  source.type = 5;
  source.host = "proxy.example";
  source.port = "1080";
  source.user = "bob";
  source.password = "pw";  // shorter: a plain copy would leave the old tail in the buffer
  source.domain = "ZARV";
  source.flag = 7;
  target = source;
  EXPECT_FALSE(Holds(&target, sizeof(target), kPasswordTail));
  EXPECT_EQ(target.type, 5);
  EXPECT_EQ(target.host, "proxy.example");
  EXPECT_EQ(target.port, "1080");
  EXPECT_EQ(target.user, "bob");
  EXPECT_EQ(target.password, "pw");
  EXPECT_EQ(target.domain, "ZARV");
  EXPECT_EQ(target.flag, 7);

  const ProxySettings& same = target;
  target = same;
  EXPECT_EQ(target.password, "pw") << "assigning to itself must not wipe";
  const ProxySettings copy(target);
  EXPECT_EQ(copy.password, "pw");
  EXPECT_EQ(copy.domain, "ZARV");
}

// Every proxy field of the host's record lands in the settings; a field that fills its
// whole array without a terminator is read to its end and no further.
TEST(ProxySettingsRecord, TakenFromTheHostsRecord) {
  ConnectInfo rec{};
  std::snprintf(rec.AddressList, sizeof(rec.AddressList), "127.0.0.1:1");
  rec.proxyType = 5;
  std::memset(rec.proxyHost, 'h', sizeof(rec.proxyHost));
  std::snprintf(rec.proxyPort, sizeof(rec.proxyPort), "1080");
  std::snprintf(rec.proxyUser, sizeof(rec.proxyUser), "bob");
  std::memset(rec.proxyPassword, 'p', sizeof(rec.proxyPassword));
  std::snprintf(rec.proxyDomain, sizeof(rec.proxyDomain), "ZARV");
  rec.proxyFlag = 0x5A;
  const ZarvConnectInfo info(rec);
  EXPECT_EQ(info.proxy.type, 5);
  EXPECT_EQ(info.proxy.host, std::string(40, 'h'));
  EXPECT_EQ(info.proxy.port, "1080");
  EXPECT_EQ(info.proxy.user, "bob");
  EXPECT_EQ(info.proxy.password, std::string(32, 'p'));
  EXPECT_EQ(info.proxy.domain, "ZARV");
  EXPECT_EQ(info.proxy.flag, 0x5A);
  // The record as received stays as it was (status 912 hands it out).
  EXPECT_EQ(std::memcmp(&info.record, &rec, sizeof(rec)), 0);

  ZarvConnectInfo assigned;
  assigned = info;
  EXPECT_EQ(assigned.proxy.password, std::string(32, 'p'));
  EXPECT_EQ(assigned.proxy.flag, 0x5A);
}

TEST(ProxyResolver, ByTable) {
  struct Row {
    const char* host;
    const char* port;
    bool ok;
    const char* address;  // dotted
    uint16_t portValue;
    const char* logged;  // nullptr: neither failure line
  } rows[] = {
      {"127.0.0.1", "1080", true, "127.0.0.1", 1080, nullptr},
      // Leading zeros read as on the server list.
      {"127.0.0.1", "000080", true, "127.0.0.1", 80, nullptr},
      {"127.0.0.1", "65535", true, "127.0.0.1", 65535, nullptr},
      {"localhost", "1080", true, "127.0.0.1", 1080, nullptr},
      {"127.0.0.1", "0", false, "127.0.0.1", 0, "Invalid proxy port: 0"},
      {"127.0.0.1", "65536", false, "127.0.0.1", 0, "Invalid proxy port: 65536"},
      {"127.0.0.1", "80 ", false, "127.0.0.1", 0, "Invalid proxy port: 80 "},
      {"127.0.0.1", "+80", false, "127.0.0.1", 0, "Invalid proxy port: +80"},
      {"127.0.0.1", "", false, "127.0.0.1", 0, "Invalid proxy port: "},
      {"", "1080", false, "0.0.0.0", 1080, "Cannot resolve the proxy host "},
      {"name.that.does.not.resolve.invalid", "1080", false, "0.0.0.0", 1080,
       "Cannot resolve the proxy host name.that.does.not.resolve.invalid"},
  };
  for (const Row& r : rows) {
    LogRoot logs;
    ProxySettings settings;
    settings.type = 5;
    settings.host = r.host;
    settings.port = r.port;
    uint32_t address = 0xDEADBEEF;
    uint16_t port = 4321;
    EXPECT_EQ(ResolveProxyAddress(settings, address, port), r.ok) << r.host << " " << r.port;
    char dotted[16] = {};
    platform::FormatIPv4(address, dotted);
    EXPECT_STREQ(dotted, r.address) << r.host << " " << r.port;
    EXPECT_EQ(port, r.portValue) << r.host << " " << r.port;
    const std::string text = logs.Text();
    if (r.logged != nullptr) {
      EXPECT_TRUE(HasLine(text, r.logged)) << text;
    } else {
      EXPECT_EQ(text.find("Cannot resolve the proxy host"), std::string::npos) << text;
      EXPECT_EQ(text.find("Invalid proxy port"), std::string::npos) << text;
    }
  }
}

// A proxy that does not resolve is never connected to, not even at a made-up address.
TEST(ProxyResolver, UnresolvedProxyFailsWithoutConnecting) {
  LogRoot logs;
  SetProxyReplyTimeoutForTesting(2000);
  FakeProxy proxy({{Read(9), Send("\x00\x5a\x00\x00\x00\x00\x00\x00"s)}});
  ProxySettings noHost = MakeProxySettings(4, proxy.Port(), "", "", "", "");
  EXPECT_EQ(ConnectThrough(noHost, "10.1.2.3", 8000), -30);
  ProxySettings badPort = MakeProxySettings(4, proxy.Port());
  badPort.port += "x";
  EXPECT_EQ(ConnectThrough(badPort, "10.1.2.3", 8000), -30);
  // The script is still waiting for its first connection: the proxy was never reached.
  ProxySettings good = MakeProxySettings(4, proxy.Port());
  EXPECT_EQ(ConnectThrough(good, "10.1.2.3", 8000), 0);
  EXPECT_EQ(proxy.Received().size(), 1u);
  SetProxyReplyTimeoutForTesting(0);
}

// The connect path of the library object prepares the proxy with the same resolver: a
// SOCKS handshake through ZarvComm sends what ProxyConnect sends, with a port text
// that has leading zeros.
TEST(ProxyResolver, ConnectPathUsesTheSameResolver) {
  LogRoot logs;
  SetProxyReplyTimeoutForTesting(2000);
  const std::string target = "\x1f\x40\x0a\x01\x02\x03"s;  // port 8000, 10.1.2.3
  struct Case {
    int type;
    Script script;
    std::string sent;
  } cases[] = {
      {4, {Read(12), Send("\x00\x5a\x00\x00\x00\x00\x00\x00"s)}, "\x04\x01"s + target + "bob\x00"s},
      {5,
       {Read(4), Send("\x05\x00"s), Read(10), Send("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x50"s)},
       "\x05\x02\x00\x02\x05\x01\x00\x01"s + target.substr(2) + target.substr(0, 2)},
  };
  for (const Case& c : cases) {
    FakeProxy proxy({c.script});
    ConnectInfo rec{};
    std::snprintf(rec.AddressList, sizeof(rec.AddressList), "10.1.2.3:8000");
    std::snprintf(rec.userName, sizeof(rec.userName), "proxytest");
    rec.proxyType = c.type;
    std::snprintf(rec.proxyHost, sizeof(rec.proxyHost), "127.0.0.1");
    std::snprintf(rec.proxyPort, sizeof(rec.proxyPort), "0%u", unsigned(proxy.Port()));
    std::snprintf(rec.proxyUser, sizeof(rec.proxyUser), "bob");
    {
      ZarvComm comm;
      ASSERT_EQ(comm.Initialize(&zarvtest::CoreSink::Callback, &rec), 0);
      EXPECT_EQ(comm.ConnectorPart().ConnectServer(), Result::kOk) << c.type;
    }
    const auto got = proxy.Received();
    ASSERT_EQ(got.size(), 1u) << c.type;
    EXPECT_EQ(got[0], c.sent) << c.type;
    const std::string text = logs.Text();
    EXPECT_TRUE(HasLine(text, "Proxy IP: 127.0.0.1:" + std::to_string(proxy.Port()))) << text;
  }
  SetProxyReplyTimeoutForTesting(0);
}

TEST(ProxyResolver, IPv6HostsWithOrWithoutBrackets) {
  struct Row {
    const char* host;
    bool ok;
    const char* address;  // formatted; "" when refused
  } rows[] = {
      {"[::1]", true, "::1"},           {"::1", true, "::1"}, {"127.0.0.1", true, "127.0.0.1"},
      {"localhost", true, "127.0.0.1"}, {"[::1", false, ""},  {"[127.0.0.1]:1", false, ""},
  };
  for (const Row& r : rows) {
    LogRoot logs;
    ProxySettings settings;
    settings.type = 5;
    settings.host = r.host;
    settings.port = "1080";
    platform::NetAddress address;
    uint16_t port = 0;
    EXPECT_EQ(ResolveProxyAddress(settings, address, port), r.ok) << r.host;
    char text[platform::kAddressTextSize] = {};
    if (r.ok) platform::FormatAddress(address, text, sizeof(text));
    EXPECT_STREQ(text, r.address) << r.host;
    EXPECT_EQ(port, 1080) << r.host;
  }
}

// A proxy at [::1]: SOCKS5 and HTTP CONNECT reach it over IPv6; HTTP asks for an
// IPv6 server in brackets; SOCKS, which carries IPv4 server addresses, refuses one.
TEST(ProxyResolver, ProxyOnIPv6Loopback) {
  SetProxyReplyTimeoutForTesting(2000);
  const std::string target = "\x0a\x01\x02\x03\x1f\x40"s;  // 10.1.2.3, port 8000
  const std::string ok200 = "HTTP/1.1 200 Connection established\r\n\r\n";
  struct Case {
    int type;
    const char* server;
    Script script;  // empty: the proxy is never reached
    Result result;
    std::string sentStart;
  } cases[] = {
      {5,
       "10.1.2.3:8000",
       {Read(4), Send("\x05\x00"s), Read(10), Send("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x50"s)},
       Result::kOk,
       "\x05\x02\x00\x02\x05\x01\x00\x01"s + target},
      {1, "10.1.2.3:8000", {ReadHeader(), Send(ok200)}, Result::kOk, "CONNECT 10.1.2.3:8000 HTTP/1.1\r\n"},
      {1,
       "[2001:db8::5]:8000",
       {ReadHeader(), Send(ok200)},
       Result::kOk,
       "CONNECT [2001:db8::5]:8000 HTTP/1.1\r\n"},
      {5, "[2001:db8::5]:8000", {}, Result::kProxy, ""},
  };
  for (const Case& c : cases) {
    LogRoot logs;
    FakeProxy proxy(c.script.empty() ? std::vector<Script>{} : std::vector<Script>{c.script}, true);
    if (!proxy.Listening()) {
      std::printf("[  SKIPPED ] this machine cannot listen on ::1\n");
      GTEST_SKIP() << "this machine cannot listen on ::1";
    }
    ConnectInfo rec{};
    std::snprintf(rec.AddressList, sizeof(rec.AddressList), "%s", c.server);
    std::snprintf(rec.userName, sizeof(rec.userName), "proxytest");
    rec.proxyType = c.type;
    std::snprintf(rec.proxyHost, sizeof(rec.proxyHost), "[::1]");
    std::snprintf(rec.proxyPort, sizeof(rec.proxyPort), "%u", unsigned(proxy.Port()));
    {
      ZarvComm comm;
      ASSERT_EQ(comm.Initialize(&zarvtest::CoreSink::Callback, &rec), 0);
      EXPECT_EQ(comm.ConnectorPart().ConnectServer(), c.result) << c.type << " " << c.server;
    }
    const auto got = proxy.Received();
    if (c.script.empty()) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << c.type << " " << c.server;
    EXPECT_EQ(got[0].substr(0, c.sentStart.size()), c.sentStart) << c.type << " " << c.server;
    const std::string text = logs.Text();
    EXPECT_TRUE(HasLine(text, "Proxy IP: [::1]:" + std::to_string(proxy.Port()))) << text;
  }
  SetProxyReplyTimeoutForTesting(0);
}

}  // namespace
}  // namespace zarv::test
