#include <gtest/gtest.h>

#include <string>

#include "fake_proxy.h"
#include "platform/socket_wait.h"
#include "proxy/proxy.h"
#include "proxy_test_util.h"

namespace zarv::test {
namespace {

using namespace std::string_literals;

// The target of every case: 10.1.2.3:8000.
const std::string kTarget4 = "\x0a\x01\x02\x03"s;
// Port 8000 in network byte order: 0x1f is 31, and 31 * 256 + 0x40 (64) = 8000.
const std::string kPort = "\x1f\x40"s;
// Version 5, then two offered methods: 0 for no authentication and 2 for user name and password.
// The s suffix keeps the zero byte, which would otherwise end the string. Both methods are
// expected even when the user is empty.
const std::string kGreeting = "\x05\x02\x00\x02"s;
// Version, connect command, reserved byte and address type 1 (IPv4), then 4 address and 2 port
// bytes. That makes the 10 bytes the scripts read.
const std::string kConnect5 = "\x05\x01\x00\x01"s + kTarget4 + kPort;
const std::string kGranted5 = "\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x50"s;
// The username and password sub-negotiation for bob / s3cretPW.
const std::string kAuth5 =
    "\x01\x03"
    "bob"
    "\x08"
    "s3cretPW"s;

class Socks : public ::testing::Test {
 protected:
  void SetUp() override { SetProxyReplyTimeoutForTesting(2000); }
  void TearDown() override {
    // The timeout is not part of this object, so it has to be reset for tests that follow.
    SetProxyReplyTimeoutForTesting(0);
    const std::string text = logs_.Text();
    // Without this check the password search would also pass on logs that were never written.
    EXPECT_FALSE(text.empty()) << "the logs were not written";
    EXPECT_EQ(text.find("s3cretPW"), std::string::npos) << "password in a log";
  }
  LogRoot logs_;
};

struct Case {
  const char* name;
  int proxyType;
  const char* user;
  const char* password;
  Script script;
  int rc;
  std::string sent;  // what the proxy must have read
};

TEST_F(Socks, HandshakesByTable) {
  // A SOCKS4 request has 1 + 1 + 2 + 4 bytes plus the user id and its zero: 9 when empty, 12 for
  // "bob". Code 0x5a in the reply grants it. The SOCKS5 login takes 1 + 1 + 3 + 1 + 8 = 14. Where
  // a handshake fails early, the expected bytes stop there, so a client that went on sending would
  // be caught. CloseNow ends a short reply with a close instead of silence.
  const Case cases[] = {
      {"socks4 empty user sends 9 bytes",
       4,
       "",
       "",
       {Read(9), Send("\x00\x5a\x00\x00\x00\x00\x00\x00"s)},
       0,
       "\x04\x01"s + kPort + kTarget4 + "\x00"s},
      {"socks4 type 3 with user id",
       3,
       "bob",
       "",
       {Read(12), Send("\x00\x5a\x1f\x40\x0a\x01\x02\x03"s)},
       0,
       "\x04\x01"s + kPort + kTarget4 + "bob\x00"s},
      {"socks4 rejected",
       4,
       "",
       "",
       {Read(9), Send("\x00\x5b\x00\x00\x00\x00\x00\x00"s)},
       -30,
       "\x04\x01"s + kPort + kTarget4 + "\x00"s},
      {"socks4 7-byte reply",
       4,
       "",
       "",
       {Read(9), Send("\x00\x5a\x00\x00\x00\x00\x00"s), CloseNow()},
       -30,
       "\x04\x01"s + kPort + kTarget4 + "\x00"s},
      {"socks4 reply split",
       4,
       "",
       "",
       {Read(9), Send("\x00"s), Send("\x5a\x00\x00\x00\x00\x00\x00"s)},
       0,
       "\x04\x01"s + kPort + kTarget4 + "\x00"s},
      {"socks5 method 0 skips the sub-negotiation",
       5,
       "bob",
       "s3cretPW",
       {Read(4), Send("\x05\x00"s), Read(10), Send(kGranted5)},
       0,
       kGreeting + kConnect5},
      {"socks5 user and password",
       5,
       "bob",
       "s3cretPW",
       {Read(4), Send("\x05\x02"s), Read(14), Send("\x01\x00"s), Read(10), Send(kGranted5)},
       0,
       kGreeting + kAuth5 + kConnect5},
      {"socks5 credentials rejected",
       5,
       "bob",
       "s3cretPW",
       {Read(4), Send("\x05\x02"s), Read(14), Send("\x01\x01"s)},
       -30,
       kGreeting + kAuth5},
      {"socks5 method 0xFF", 5, "", "", {Read(4), Send("\x05\xff"s)}, -30, kGreeting},
      {"socks5 unoffered method", 5, "", "", {Read(4), Send("\x05\x01"s)}, -30, kGreeting},
      {"socks5 1-byte method reply", 5, "", "", {Read(4), Send("\x05"s), CloseNow()}, -30, kGreeting},
      {"socks5 1-byte sub-negotiation reply",
       5,
       "bob",
       "s3cretPW",
       {Read(4), Send("\x05\x02"s), Read(14), Send("\x01"s), CloseNow()},
       -30,
       kGreeting + kAuth5},
      {"socks5 refused",
       5,
       "",
       "",
       {Read(4), Send("\x05\x00"s), Read(10), Send("\x05\x05\x00\x01\0\0\0\0\0\0"s)},
       -30,
       kGreeting + kConnect5},
      {"socks5 7-byte connect reply",
       5,
       "",
       "",
       {Read(4), Send("\x05\x00"s), Read(10), Send("\x05\x00\x00\x01\0\0\0"s), CloseNow()},
       -30,
       kGreeting + kConnect5},
      {"socks5 split replies",
       5,
       "",
       "",
       {Read(4), Send("\x05"s), Send("\x00"s), Read(10), Send("\x05\x00"s), Send("\x00\x01\x7f\x00"s),
        Send("\x00\x01\x00\x50"s)},
       0,
       kGreeting + kConnect5},
      {"socks5 unknown address type",
       5,
       "",
       "",
       {Read(4), Send("\x05\x00"s), Read(10), Send("\x05\x00\x00\x09\0\0\0\0"s)},
       -30,
       kGreeting + kConnect5},
  };
  for (const Case& c : cases) {
    FakeProxy proxy({c.script});
    ProxySettings info = MakeProxySettings(c.proxyType, proxy.Port(), c.user, c.password);
    EXPECT_EQ(ConnectThrough(info, "10.1.2.3", 8000), c.rc) << c.name;
    auto got = proxy.Received();
    EXPECT_EQ(got.at(0), c.sent) << c.name;
  }
}

// Any non-zero sub-negotiation status ends the handshake: the proxy goes on
// reading until the client closes and must see no CONNECT request, even when
// it sends a CONNECT success unasked behind the rejection.
TEST_F(Socks, RejectedCredentialsEndTheHandshakeWithNothingMoreSent) {
  const struct {
    const char* name;
    std::string reply;
  } cases[] = {
      {"status 1", "\x01\x01"s},
      {"status 2", "\x01\x02"s},
      {"status 0x80", "\x01\x80"s},
      {"status 0xFF", "\x01\xff"s},
      {"status 1 under another version byte", "\x05\x01"s},
      {"status 1, then a CONNECT success unasked", "\x01\x01"s + kGranted5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProxy proxy({{Read(4), Send("\x05\x02"s), Read(14), Send(c.reply), Read(10)}});
    ProxySettings info = MakeProxySettings(5, proxy.Port(), "bob", "s3cretPW");
    EXPECT_EQ(ConnectThrough(info, "10.1.2.3", 8000), -30);
    EXPECT_EQ(proxy.Received().at(0), kGreeting + kAuth5);
  }
}

// The reply is read exactly: server bytes that arrive in the same segment stay in the tunnel.
TEST_F(Socks, TunnelStartsAtTheServersFirstByte) {
  struct TunnelCase {
    int proxyType;
    Script script;
  } cases[] = {
      {4, {Read(9), Send("\x00\x5a\x00\x00\x00\x00\x00\x00HELLO"s)}},
      {5,
       {Read(4), Send("\x05\x00"s), Read(10),
        Send("\x05\x00\x00\x03\x04"
             "abcd"
             "\x00\x50"
             "HELLO"s)}},
      {5,
       {Read(4), Send("\x05\x00"s), Read(10),
        Send("\x05\x00\x00\x04"
             "0123456789abcdef"
             "\x00\x50"
             "HELLO"s)}},
  };
  for (auto& c : cases) {
    FakeProxy proxy({c.script});
    ProxySettings info = MakeProxySettings(c.proxyType, proxy.Port());
    platform::SocketHandle s = platform::TcpSocket();
    ASSERT_EQ(ProxyConnect(s, info, "10.1.2.3", 8000), Result::kOk);
    char buf[5];
    size_t have = 0;
    while (have < 5 && platform::WaitReadable(s, 3000) == 1) {
      int64_t r = platform::Recv(s, buf + have, 5 - have);
      if (r <= 0) break;
      have += size_t(r);
    }
    EXPECT_EQ(std::string(buf, have), "HELLO") << c.proxyType;
    platform::Close(s);
    proxy.Received();
  }
}

TEST_F(Socks, UnreachableProxyAndUnknownType) {
  FakeProxy closed({});  // listens, never accepts: its port is taken but unused below
  // Relies on nothing listening on port 1 of the loopback address.
  ProxySettings refused4 = MakeProxySettings(4, 1);
  ProxySettings refused5 = MakeProxySettings(5, 1);
  EXPECT_EQ(ConnectThrough(refused4, "10.1.2.3", 8000), -30);
  EXPECT_EQ(ConnectThrough(refused5, "10.1.2.3", 8000), -30);
  // Uses a port that does listen, so a refused connection cannot be the reason for the failure.
  ProxySettings type2 = MakeProxySettings(2, closed.Port());
  EXPECT_EQ(ConnectThrough(type2, "10.1.2.3", 8000), -30);
}

TEST_F(Socks, SilentProxyTimesOut) {
  // Nine bytes are the whole request. The further read keeps the connection open, so the client
  // meets silence and not a close.
  FakeProxy proxy({{Read(9), Read(1)}});  // reads, never answers
  ProxySettings info = MakeProxySettings(4, proxy.Port());
  // Replaces the fixture's 2000 to keep the wait short, and must come before the connection.
  SetProxyReplyTimeoutForTesting(200);
  EXPECT_EQ(ConnectThrough(info, "10.1.2.3", 8000), -30);
  proxy.Received();
}

}  // namespace
}  // namespace zarv::test
