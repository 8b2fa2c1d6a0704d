/*
 * Drives the client side of the HTTP CONNECT handshake against scripted peers on loopback and
 * checks the result code and, where a peer is scripted, the bytes it received. A test builds
 * scripts for FakeProxy, points proxy settings at its port, connects, and then calls Received,
 * which waits for the peer thread to finish. The fixture pins the digest client nonce so that
 * requests can be compared byte for byte, and after each test it searches the logs for
 * credentials. The NTLM tests also need the system's security package.
 */
#include <gtest/gtest.h>

#include <string>

#include "fake_proxy.h"
#include "platform/security.h"
#include "proxy/integrated_auth.h"
#include "proxy/proxy.h"
#include "proxy_test_util.h"

namespace zarv::test {
namespace {

// The request before any challenge, without credentials. It is compared in full, so a change in
// header order or spelling in the client breaks most of the tests here.
const std::string kFirst = "CONNECT 10.1.2.3:8000 HTTP/1.1\r\nProxy-Connection: Keep-Alive\r\n\r\n";
const std::string k200 = "HTTP/1.1 200 Connection established\r\n\r\n";
const std::string k407Basic =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"z\"\r\n"
    "Content-Length: 0\r\n\r\n";

std::string BasicRequest(const std::string& b64) {
  return "CONNECT 10.1.2.3:8000 HTTP/1.1\r\nProxy-Connection: Keep-Alive\r\nProxy-Authorization: basic " +
         b64 + "\r\n\r\n";
}

// Content-Length is computed from the body, so the client can tell where the next reply starts:
// "<html>denied</html>" gives 19.
std::string Digest407(const std::string& params, const std::string& body = "") {
  return "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Digest " + params +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The response value holds only for user u, password p, this realm and nonce, and the cnonce set
// in SetUp; change one and it must be computed again. An opaque the proxy did not send still goes
// out as an empty quoted value.
const std::string kDigestAuth =
    "CONNECT 10.1.2.3:8000 HTTP/1.1\r\nProxy-Connection: Keep-Alive\r\nProxy-Authorization: Digest "
    "username=\"u\",realm=\"zarv\",nonce=\"abc123\",uri=\"10.1.2.3:8000\",qop=\"auth\",nc=00000001,"
    "cnonce=\"0a4f113b\",response=\"e23eb6bc2d81a668435c0a149793e778\",opaque=\"\"\r\n\r\n";

class HttpConnect : public ::testing::Test {
 protected:
  void SetUp() override {
    // A short reply timeout keeps a client that waits for a missing answer from stalling the run.
    SetProxyReplyTimeoutForTesting(2000);
    SetDigestCnonceForTesting("0a4f113b");
  }
  void TearDown() override {
    // The overrides are set through free functions and not held by the fixture, so they would
    // otherwise outlast this test.
    SetProxyReplyTimeoutForTesting(0);
    SetDigestCnonceForTesting(nullptr);
    const std::string text = logs_.Text();
    // Without this check an empty log would pass the search below with nothing examined.
    EXPECT_FALSE(text.empty()) << "the logs were not written";
    // Holds the password in plain and in Basic form, the two digest responses the table expects,
    // and the text that every NTLM token in these tests begins with, so one entry covers all NTLM
    // messages.
    for (const char* secret : {"Wonder1and!", "YWwbV2Z6K39aMQYcXAIgZSZ=", "e23eb6bc2d81a668435c0a149793e778",
                               "a351f8a7f7700d056cc55a4f413510a5", "TlRMTVNT"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << "in a log: " << secret;
    }
  }
  LogRoot logs_;
};

// The last three members have defaults, so a row names them only when it needs another user,
// password or domain.
struct Case {
  const char* name;
  std::vector<Script> connections;
  int rc;
  std::vector<std::string> sent;  // what each connection read
  const char* user = "u";
  const char* password = "p";
  const char* domain = "";
};

TEST_F(HttpConnect, ExchangesByTable) {
  // 17 bytes of status line, 7 of field name, 5000 of padding and 4 of line ends make 5028, above
  // the 4096 limit. The status is 200, so only the size can make this row fail.
  std::string longHeader = "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(5000, 'a') + "\r\n\r\n";
  // The shape of a row tells which connection is used: two scripts with two sent strings mean the
  // client reconnected, while one script with kFirst + kDigestAuth means both requests went over
  // the same connection. A 401 gives -21, and the other failures in this table give -30.
  const Case cases[] = {
      {"200 at once", {{ReadHeader(), Send(k200)}}, 0, {kFirst}},
      {"split response", {{ReadHeader(), Send("HTTP/1.1 20"), Send("0 OK\r\n"), Send("\r\n")}}, 0, {kFirst}},
      {"401", {{ReadHeader(), Send("HTTP/1.1 401 Unauthorized\r\n\r\n")}}, -21, {kFirst}},
      {"502", {{ReadHeader(), Send("HTTP/1.1 502 Bad Gateway\r\n\r\n")}}, -30, {kFirst}},
      {"malformed status line", {{ReadHeader(), Send("garbage\r\n\r\n")}}, -30, {kFirst}},
      {"no blank line before close",
       {{ReadHeader(), Send("HTTP/1.1 200 OK\r\n"), CloseNow()}},
       -30,
       {kFirst}},
      {"nothing before close", {{ReadHeader(), CloseNow()}}, -30, {kFirst}},
      {"header over 4096 bytes", {{ReadHeader(), Send(longHeader)}}, -30, {kFirst}},
      {"407 without any scheme", {{ReadHeader(), Send("HTTP/1.1 407 A\r\n\r\n")}}, -30, {kFirst}},
      {"407 with an unknown scheme",
       {{ReadHeader(), Send("HTTP/1.1 407 A\r\nProxy-Authenticate: Bearer x\r\n\r\n")}},
       -30,
       {kFirst}},
      {"basic on a new connection",
       {{ReadHeader(), Send(k407Basic)}, {ReadHeader(), Send(k200)}},
       0,
       {kFirst, BasicRequest("dTpw")}},
      {"basic with domain",
       {{ReadHeader(), Send(k407Basic)}, {ReadHeader(), Send(k200)}},
       0,
       {kFirst, BasicRequest("ZFx1OnA=")},
       "u",
       "p",
       "d"},
      {"basic preferred to ntlm",
       {{ReadHeader(),
         Send("HTTP/1.1 407 A\r\nProxy-Authenticate: NTLM\r\nProxy-Authenticate: Basic realm=\"z\"\r\n\r\n")},
        {ReadHeader(), Send(k200)}},
       0,
       {kFirst, BasicRequest("YWwbV2Z6K39aMQYcXAIgZSZ=")},
       "alice",
       "Wonder1and!"},
      {"digest with qop on the same connection, body read through",
       {{ReadHeader(),
         Send(Digest407("realm=\"zarv\", nonce=\"abc123\", qop=\"auth\"", "<html>denied</html>")),
         ReadHeader(), Send(k200)}},
       0,
       {kFirst + kDigestAuth}},
      {"digest without qop",
       {{ReadHeader(), Send(Digest407("realm=\"zarv\", nonce=\"abc123\", opaque=\"op1\"")), ReadHeader(),
         Send(k200)}},
       0,
       {kFirst +
        "CONNECT 10.1.2.3:8000 HTTP/1.1\r\nProxy-Connection: Keep-Alive\r\nProxy-Authorization: Digest "
        "username=\"u\",realm=\"zarv\",nonce=\"abc123\",uri=\"10.1.2.3:8000\","
        "response=\"a351f8a7f7700d056cc55a4f413510a5\",opaque=\"op1\"\r\n\r\n"}},
      {"digest challenge split over receives",
       {{ReadHeader(), Send("HTTP/1.1 407 A\r\nProxy-Authenticate: Digest realm=\"zarv\", "),
         Send("nonce=\"abc123\", qop=\"auth\"\r\nContent-Length: 0\r\n"), Send("\r\n"), ReadHeader(),
         Send(k200)}},
       0,
       {kFirst + kDigestAuth}},
      {"digest with a proxy that closes gets a new connection",
       {{ReadHeader(),
         Send(
             "HTTP/1.1 407 A\r\nProxy-Authenticate: Digest realm=\"zarv\", nonce=\"abc123\", qop=\"auth\"\r\n"
             "Proxy-Connection: close\r\nContent-Length: 0\r\n\r\n")},
        {ReadHeader(), Send(k200)}},
       0,
       {kFirst, kDigestAuth}},
  };
  for (const Case& c : cases) {
    FakeProxy proxy(c.connections);
    ProxySettings info = MakeProxySettings(1, proxy.Port(), c.user, c.password, c.domain);
    EXPECT_EQ(ConnectThrough(info, "10.1.2.3", 8000), c.rc) << c.name;
    auto got = proxy.Received();
    // Received has one entry per script even if a connection never came, so a client that fails to
    // reconnect shows up as an empty string in the loop below, not as a different size.
    ASSERT_EQ(got.size(), c.sent.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.sent[i]) << c.name << " connection " << i;
  }
  // Shows that the Basic header is logged with its value masked, and not just left out, which the
  // search in TearDown could not tell apart.
  EXPECT_NE(logs_.Text().find("Proxy-Authorization: basic (hidden)"), std::string::npos);
}

TEST_F(HttpConnect, TenthAnswerEndsTheExchange) {
  // The script reads eleven headers and sends ten challenges, so the last request gets no answer.
  // The expected -31 sets this apart from the -30 that a plain close without a reply gives in the
  // table.
  Script script = {ReadHeader()};
  for (int i = 0; i < 10; ++i) {
    script.push_back(Send(Digest407("realm=\"zarv\", nonce=\"abc123\", qop=\"auth\"")));
    script.push_back(ReadHeader());
  }
  FakeProxy proxy({script});
  ProxySettings info = MakeProxySettings(1, proxy.Port(), "u", "p");
  EXPECT_EQ(ConnectThrough(info, "10.1.2.3", 8000), -31);
  std::string all = proxy.Received().at(0);
  size_t requests = 0;
  for (size_t at = all.find("CONNECT "); at != std::string::npos; at = all.find("CONNECT ", at + 1))
    ++requests;
  EXPECT_EQ(requests, 11u);  // the first, and one answer to each of the ten 407s
}

TEST_F(HttpConnect, UnreachableProxy) {
  // Relies on nothing listening on port 1 of the proxy host, so that the connection itself fails.
  ProxySettings info = MakeProxySettings(1, 1);
  EXPECT_EQ(ConnectThrough(info, "10.1.2.3", 8000), -30);
}

TEST_F(HttpConnect, TunnelCarriesBytesAfter200) {
  // Read(4) takes the "ping" that follows the handshake on the same connection; it must come after
  // the 200 is sent, as the tunnel opens only then.
  FakeProxy proxy({{ReadHeader(), Send(k200), Read(4), Send("pong")}});
  ProxySettings info = MakeProxySettings(1, proxy.Port());
  EXPECT_EQ(ConnectThrough(info, "10.1.2.3", 8000, true), 0);
  EXPECT_EQ(proxy.Received().at(0), kFirst + "ping");
}

bool NtlmInstalled() {
  uint32_t maxToken = 0;
  return platform::SecQueryPackage("NTLM", maxToken);
}

// Only the exact value "true" counts. There a missing package fails the NTLM tests, so they cannot
// drop out unnoticed; elsewhere they are skipped.
bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// The first NTLM round goes out on a new connection with a Negotiate message; a second 407
// without a challenge ends the attempt. The proxy's Via name is logged, never the target.
TEST_F(HttpConnect, NtlmSecond407WithoutTokenFails) {
  if (!NtlmInstalled()) {
    if (InCi()) FAIL() << "the NTLM security package (gss-ntlmssp) is not installed";
    GTEST_SKIP() << "the NTLM security package (gss-ntlmssp) is not installed";
  }
  // The second reply names NTLM again but carries no token, so the client has nothing to build its
  // next message from.
  FakeProxy proxy(
      {{ReadHeader(), Send("HTTP/1.1 407 A\r\nProxy-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n")},
       {ReadHeader(), Send("HTTP/1.1 407 A\r\nVia: 1.1 p1\r\nProxy-Authenticate: NTLM\r\n"
                           "Content-Length: 0\r\n\r\n")}});
  ProxySettings info = MakeProxySettings(1, proxy.Port(), "alice", "Wonder1and!", "ZARV");
  // Uses the session directly instead of ConnectThrough, because the parsed header and the
  // authentication context are examined after the failure.
  ProxySession session;
  ProxyRoute route;
  ASSERT_TRUE(ResolveProxyAddress(info, route.proxyAddr, route.proxyPort));
  // The address in network byte order as a little-endian number: from the lowest byte up, 0A 01 02
  // 03 is 10.1.2.3.
  route.serverAddr = 0x0302010A;
  route.serverPort = 8000;
  route.serverName = "10.1.2.3:8000";
  route.proxyHost = info.host;
  platform::SocketHandle s = platform::TcpSocket();
  EXPECT_EQ(session.Connect(s, info, route), Result::kProxyAuth);
  platform::Close(s);
  auto got = proxy.Received();
  ASSERT_EQ(got.size(), 2u);
  // Only the start is compared, since the rest of the token is made by the security package.
  const std::string prefix =
      "CONNECT 10.1.2.3:8000 HTTP/1.1\r\nProxy-Connection: Keep-Alive\r\nProxy-Authorization: NTLM "
      "TlRMTVNTUAAB";
  EXPECT_EQ(got[1].compare(0, prefix.size(), prefix), 0) << got[1];
  EXPECT_EQ(session.m_headerInfo.ServerName, "p1");
  ASSERT_NE(session.m_pAuthContext, nullptr);
  EXPECT_EQ(session.m_pAuthContext->Target(), "HTTP/127.0.0.1");
}

// A whole NTLM exchange through the system's NTLM package: Negotiate message on a new
// connection, the proxy's challenge, the Authenticate message in the second request shape.
TEST_F(HttpConnect, NtlmFullExchange) {
  if (!NtlmInstalled()) {
    if (InCi()) FAIL() << "the NTLM security package (gss-ntlmssp) is not installed";
    GTEST_SKIP() << "the NTLM security package (gss-ntlmssp) is not installed";
  }
  // A well-formed CHALLENGE message: target ZARV, target info with domain and computer names.
  const std::string challenge =
      "TlRMTVNTUAACAAAACAAIADgAAAAFgomiASNFZ4mrze8AAAAAAAAAAB4AHgBAAAAABgGxHQAAAA9aAEEAUgBWAAIACABaAEEAUgBWAA"
      "EACgBQAF"
      "IATwBYAFkAAAAAAA==";
  // Both NTLM messages must arrive on the second connection, since the exchange is bound to it.
  // The challenge reply has a 4-byte body that the client must read through, or "body" would be
  // taken for the start of the next status line.
  FakeProxy proxy(
      {{ReadHeader(), Send("HTTP/1.1 407 A\r\nProxy-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n")},
       {ReadHeader(),
        Send("HTTP/1.1 407 A\r\nProxy-Authenticate: NTLM " + challenge + "\r\nContent-Length: 4\r\n\r\nbody"),
        ReadHeader(), Send(k200)}});
  ProxySettings info = MakeProxySettings(1, proxy.Port(), "alice", "Wonder1and!", "ZARV");
  EXPECT_EQ(ConnectThrough(info, "10.1.2.3", 8000), 0);
  auto got = proxy.Received();
  ASSERT_EQ(got.size(), 2u);
  const std::string first =
      "CONNECT 10.1.2.3:8000 HTTP/1.1\r\nProxy-Connection: Keep-Alive\r\nProxy-Authorization: NTLM "
      "TlRMTVNTUAAB";
  ASSERT_EQ(got[1].compare(0, first.size(), first), 0) << got[1];
  // Start of the second request. If none came, this equals the size of got[1] and the comparison
  // below fails on an empty string.
  const size_t second = got[1].find("\r\n\r\n") + 4;
  // Here Proxy-Authorization comes before Proxy-Connection, the reverse of the first request.
  const std::string shape2 = "CONNECT 10.1.2.3:8000 HTTP/1.1\r\nProxy-Authorization: NTLM TlRMTVNTUAADAAAA";
  EXPECT_EQ(got[1].compare(second, shape2.size(), shape2), 0) << got[1].substr(second);
  const std::string tail = "\r\nProxy-Connection: Keep-Alive\r\n\r\n";
  // The subtraction cannot wrap, because the ASSERT above proved that got[1] is at least as long
  // as first, which is longer than tail.
  EXPECT_EQ(got[1].compare(got[1].size() - tail.size(), tail.size(), tail), 0);
}

}  // namespace
}  // namespace zarv::test
