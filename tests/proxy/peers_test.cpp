// The library and curl through real proxies on 127.0.0.1: squid with one scheme at a
// time (Basic, Digest, NTLM, Negotiate against an MIT KDC) and dante for SOCKS.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "api/zarv_comm.h"
#include "core_sink.h"
#include "fake_proxy.h"
#include "lib/server.h"
#include "platform/crypto.h"
#include "proxy/proxy.h"
#include "proxy_test_util.h"
#include "transport/settings.h"

namespace zarv::test {
namespace {

namespace fs = std::filesystem;

const char kUser[] = "zarvpeer";
const char kPassword[] = "Wonder1and-77";

std::string ScriptPath() { return (fs::path(__FILE__).parent_path() / "peers.sh").string(); }

// squid's NTLM authenticator, built next to this binary (gss-ntlmssp checks the password).
#ifdef ZARV_NTLM_ACCEPTOR
const char kNtlmAcceptor[] = ZARV_NTLM_ACCEPTOR;
#else
const char kNtlmAcceptor[] = "";
#endif

// Only the exact text "true" counts: with CI unset, or set to "1", REQUIRE_PEERS skips the test
// where it would otherwise fail it.
bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// Wraps a value in single quotes so that the shell behind popen takes it literally. A quote inside
// the value closes the string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command and returns its exit status and output.
int Shell(const std::string& cmd, std::string* output = nullptr) {
  // popen hands back only standard output, so error text is merged in for the failure messages.
  // The redirection lands at the very end of cmd, so in a pipeline it covers just the last
  // command.
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  std::array<char, 512> buf;
  // Reading runs to end of file, which comes only when each process holding the write end has
  // closed it. A background process that kept this output open would hold the call here.
  std::string out;
  while (fgets(buf.data(), buf.size(), p) != nullptr) out += buf.data();
  int status = pclose(p);
  if (output != nullptr) *output = out;
  // A command ended by a signal has no exit status and gives -1, the same as a failed popen, so a
  // caller comparing with 0 sees a failure either way.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Skips outside CI, fails in CI, when the peers cannot be run here.
#define REQUIRE_PEERS(needRoot)                                               \
  do {                                                                        \
    std::string why;                                                          \
    if (Shell(Quote(ScriptPath()) + " check", &why) != 0) {                   \
      if (InCi()) FAIL() << "proxy peers missing: " << why;                   \
      GTEST_SKIP() << "proxy peers missing: " << why;                         \
    }                                                                         \
    if (access(kNtlmAcceptor, X_OK) != 0) {                                   \
      if (InCi()) FAIL() << "NTLM authenticator not built";                   \
      GTEST_SKIP() << "NTLM authenticator not built";                         \
    }                                                                         \
    if ((needRoot) && geteuid() != 0) {                                       \
      if (InCi()) FAIL() << "this peer needs root (a system user for dante)"; \
      GTEST_SKIP() << "this peer needs root (a system user for dante)";       \
    }                                                                         \
  } while (0)

// Gives each test its own directory, log capture and tunnel target. The tests start peers through
// the script and need not stop them: TearDown does that for the directory, then searches the
// library's logs for credentials and deletes the files.
class Peers : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = (fs::temp_directory_path() / ("zarv-peers-" + std::to_string(rd()))).string();
    fs::create_directories(dir_);
    // These go into the process environment because the commands run by Shell inherit it; they are
    // not passed as arguments.
    setenv("LIFETIME", "90", 1);
    setenv("NTLM_ACCEPTOR", kNtlmAcceptor, 1);
    SetProxyReplyTimeoutForTesting(10000);
  }
  void TearDown() override {
    // TearDown also runs after a skip or a failed ASSERT, when perhaps nothing was started, so the
    // result is not checked. Stopping has to come before the directory is removed below.
    Shell(Quote(ScriptPath()) + " stop " + Quote(dir_));
    SetProxyReplyTimeoutForTesting(0);
    const std::string text = logs_.Text();
    EXPECT_FALSE(text.empty());
    if (HasFailure()) std::fprintf(stderr, "---- library logs ----\n%s\n", text.c_str());
    std::string basic = std::string(kUser) + ":" + kPassword;
    // The plain password is not enough to look for: Basic authentication sends user:password in
    // base64, which would give the password away without showing it. YII is how the Kerberos test
    // below expects its token to begin.
    for (const std::string& secret :
         {std::string(kPassword), platform::Base64Encode(basic.data(), basic.size()), std::string("TlRMTVNT"),
          std::string("YII")}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << "in a log: " << secret;
    }
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A failed ASSERT_EQ leaves only this helper, so the calling test carries on with the failure
  // recorded. The arguments are pasted into a shell command, so callers must quote paths
  // themselves.
  void Start(const std::string& args) {
    std::string out;
    ASSERT_EQ(Shell(Quote(ScriptPath()) + " " + args, &out), 0) << out;
  }

  // curl through the same proxy to the same target must fetch the page.
  void ExpectCurl(const std::string& proxyArgs, uint16_t targetPort, const std::string& env = "") {
    std::string out;
    // The env text stands in front of curl as variable assignments, so it applies to this one
    // command and leaves the test process unchanged.
    std::string cmd = env + " curl -sS --max-time 20 " + proxyArgs +
                      " http://127.0.0.1:" + std::to_string(targetPort) + "/";
    EXPECT_EQ(Shell(cmd, &out), 0) << cmd << "\n" << out;
    // Without its fail option curl also exits with 0 on an HTTP error page, so the body is checked
    // for the target's text as well.
    EXPECT_NE(out.find("zarv-ok"), std::string::npos) << cmd << "\n" << out;
  }

  std::string dir_;
  LogRoot logs_;
  TunnelTarget target_;
};

// The scheme is used both as the script's argument and as the name of the subdirectory; the flag
// holds curl to that same scheme.
struct SquidCase {
  const char* scheme;
  const char* curlFlag;
};

TEST_F(Peers, SquidEachScheme) {
  REQUIRE_PEERS(false);
  const SquidCase cases[] = {
      {"basic", "--proxy-basic"},
      {"digest", "--proxy-digest"},
      {"ntlm", "--proxy-ntlm"},
  };
  for (const SquidCase& c : cases) {
    SCOPED_TRACE(c.scheme);
    uint16_t port = FreeLocalPort();
    // A directory for each scheme lets the end of the pass stop this squid by its path, before the
    // next one starts.
    std::string sub = dir_ + "/" + c.scheme;
    fs::create_directories(sub);
    Start(std::string("squid ") + Quote(sub) + " " + std::to_string(port) + " " + c.scheme + " " + kUser +
          " " + kPassword);
    ProxySettings info = MakeProxySettings(1, port, kUser, kPassword);
    EXPECT_EQ(ConnectThrough(info, "127.0.0.1", target_.Port(), true), 0);
    // With -p curl opens a CONNECT tunnel even for a plain http address, which is how the library
    // uses the proxy too.
    const std::string curlProxy =
        std::string("-p -x http://127.0.0.1:") + std::to_string(port) + " " + c.curlFlag;
    ExpectCurl(curlProxy + " --proxy-user " + Quote(std::string(kUser) + ":" + kPassword), target_.Port());
    ProxySettings wrong = MakeProxySettings(1, port, kUser, "not-the-password");
    EXPECT_EQ(ConnectThrough(wrong, "127.0.0.1", target_.Port()), -31);
    // The proxy itself refuses the wrong password, whoever the client is.
    std::string out;
    // A refused CONNECT makes curl exit with an error, unlike an error page from the target. Any
    // nonzero status will do.
    EXPECT_NE(Shell("curl -sS --max-time 20 " + curlProxy + " --proxy-user " +
                        Quote(std::string(kUser) + ":not-the-password") +
                        " http://127.0.0.1:" + std::to_string(target_.Port()) + "/",
                    &out),
              0)
        << out;
    Shell(Quote(ScriptPath()) + " stop " + Quote(sub));
  }
}

TEST_F(Peers, SquidNegotiateWithKerberos) {
  REQUIRE_PEERS(false);
  const uint16_t kdcPort = FreeLocalPort();
  Start("kdc " + Quote(dir_) + " " + std::to_string(kdcPort) + " " + kUser + " " + kPassword);
  // The library's security interface reads the same realm; its tickets stay in memory.
  setenv("KRB5_CONFIG", (dir_ + "/krb5.conf").c_str(), 1);
  setenv("KRB5CCNAME", "MEMORY:zarv-proxy-test", 1);
  const uint16_t port = FreeLocalPort();
  Start("squid " + Quote(dir_) + " " + std::to_string(port) + " negotiate " + kUser + " " + kPassword);

  // Kerberos issues tickets for a named service, so the proxy is addressed as localhost, not by
  // its number; curl uses the same name below.
  ProxySettings info = MakeProxySettings(1, port, kUser, kPassword, "", "localhost");
  EXPECT_EQ(ConnectThrough(info, "127.0.0.1", target_.Port(), true), 0);
  ProxySettings withRealm = MakeProxySettings(1, port, kUser, kPassword, "zarv.test", "localhost");
  EXPECT_EQ(ConnectThrough(withRealm, "127.0.0.1", target_.Port(), true), 0);
  ProxySettings wrong = MakeProxySettings(1, port, kUser, "not-the-password", "", "localhost");
  EXPECT_EQ(ConnectThrough(wrong, "127.0.0.1", target_.Port()), -31);

  // The Kerberos scheme takes the krb5 mechanism itself (squid offers only Negotiate).
  FakeProxy kerberos(
      {{ReadHeader(), Send("HTTP/1.1 407 A\r\nProxy-Authenticate: Kerberos\r\nContent-Length: 0\r\n\r\n")},
       {ReadHeader(), Send("HTTP/1.1 200 Connection established\r\n\r\n")}});
  // Each inner list of the script serves one connection: the first request gets the 407 challenge,
  // and the second, on a new connection, must bring the token. No target is needed at port 8000,
  // since the fake proxy answers 200 by itself.
  ProxySettings viaFake = MakeProxySettings(1, kerberos.Port(), kUser, kPassword, "", "localhost");
  EXPECT_EQ(ConnectThrough(viaFake, "127.0.0.1", 8000), 0);
  auto got = kerberos.Received();
  ASSERT_EQ(got.size(), 2u);
  const std::string krb =
      "CONNECT 127.0.0.1:8000 HTTP/1.1\r\nProxy-Connection: Keep-Alive\r\nProxy-Authorization: Kerberos YII";
  // Only the beginning is compared, because the rest of the token changes from run to run.
  EXPECT_EQ(got[1].compare(0, krb.size(), krb), 0) << got[1];

  // The MEMORY cache set above lives inside this process. kinit and curl are separate processes,
  // so they share a ticket through a file, and these assignments override the inherited
  // KRB5CCNAME.
  const std::string env =
      "KRB5_CONFIG=" + Quote(dir_ + "/krb5.conf") + " KRB5CCNAME=" + Quote("FILE:" + dir_ + "/cc");
  std::string out;
  ASSERT_EQ(Shell("printf '%s\\n' " + Quote(kPassword) + " | " + env + " kinit " + kUser, &out), 0) << out;
  // The empty user and password in "-U :" make curl take its identity from the ticket cache that
  // kinit has just filled.
  ExpectCurl("-p -x http://localhost:" + std::to_string(port) + " --proxy-negotiate -U :", target_.Port(),
             env);
  unsetenv("KRB5_CONFIG");
  unsetenv("KRB5CCNAME");
}

TEST_F(Peers, DanteSocks) {
  REQUIRE_PEERS(true);
  const uint16_t open = FreeLocalPort();
  Start("dante " + Quote(dir_) + " " + std::to_string(open) + " none");
  const uint16_t authed = FreeLocalPort();
  Start("dante " + Quote(dir_) + " " + std::to_string(authed) + " username " + kUser + " " + kPassword);

  // SOCKS4 requests carry a user name but no password, so both types go to the server that asks
  // for no login.
  for (int type : {3, 4}) {
    ProxySettings socks4 = MakeProxySettings(type, open, kUser);
    EXPECT_EQ(ConnectThrough(socks4, "127.0.0.1", target_.Port(), true), 0) << type;
  }
  ProxySettings socks5 = MakeProxySettings(5, open);
  EXPECT_EQ(ConnectThrough(socks5, "127.0.0.1", target_.Port(), true), 0);
  ProxySettings socks5User = MakeProxySettings(5, authed, kUser, kPassword);
  EXPECT_EQ(ConnectThrough(socks5User, "127.0.0.1", target_.Port(), true), 0);
  ProxySettings wrong = MakeProxySettings(5, authed, kUser, "not-the-password");
  EXPECT_EQ(ConnectThrough(wrong, "127.0.0.1", target_.Port()), -30);

  ExpectCurl("-x socks4://127.0.0.1:" + std::to_string(open), target_.Port());
  ExpectCurl("-x socks5://127.0.0.1:" + std::to_string(open), target_.Port());
  // The credentials are part of a URL here, so a test password containing characters such as @ or
  // / would need percent-encoding first.
  ExpectCurl("-x " + Quote("socks5://" + std::string(kUser) + ":" + kPassword +
                           "@127.0.0.1:" + std::to_string(authed)),
             target_.Port());
}

// Builds the record a host would pass in. Zeroing it first leaves the unset fields, such as the
// proxy domain, empty, and snprintf cuts a text that is too long but still terminates it: the
// 32-byte password array holds 31 characters.
ConnectInfo CommSettings(const std::string& servers, int proxyType, uint16_t proxyPort,
                         const std::string& password) {
  ConnectInfo rec{};
  std::snprintf(rec.AddressList, sizeof(rec.AddressList), "%s", servers.c_str());
  std::snprintf(rec.userName, sizeof(rec.userName), "proxytest");
  rec.proxyType = proxyType;
  std::snprintf(rec.proxyHost, sizeof(rec.proxyHost), "127.0.0.1");
  std::snprintf(rec.proxyPort, sizeof(rec.proxyPort), "%u", unsigned(proxyPort));
  std::snprintf(rec.proxyUser, sizeof(rec.proxyUser), "%s", kUser);
  std::snprintf(rec.proxyPassword, sizeof(rec.proxyPassword), "%s", password.c_str());
  return rec;
}

// The whole library through real proxies: the login reaches zarvsim and is answered;
// wrong credentials fail every attempt on every server of the list.
TEST_F(Peers, ZarvCommLogsInThroughSquidAndDante) {
  REQUIRE_PEERS(true);
  zarv::SetTimingForTesting(zarvtest::FastTiming());
  zarvsim::Server server;
  ASSERT_TRUE(server.Start());
  const std::string one = "127.0.0.1:" + std::to_string(server.Port());

  const uint16_t squid = FreeLocalPort();
  Start("squid " + Quote(dir_) + " " + std::to_string(squid) + " basic " + kUser + " " + kPassword);
  const uint16_t ntlm = FreeLocalPort();
  // The two squid instances run at the same time, so the second gets its own directory.
  fs::create_directories(dir_ + "/ntlm");
  Start("squid " + Quote(dir_ + "/ntlm") + " " + std::to_string(ntlm) + " ntlm " + kUser + " " + kPassword);
  const uint16_t dante = FreeLocalPort();
  Start("dante " + Quote(dir_) + " " + std::to_string(dante) + " username " + kUser + " " + kPassword);

  struct Case {
    const char* name;
    int proxyType;
    uint16_t port;
    int wrongRc;
  } cases[] = {{"http basic", 1, squid, -31}, {"http ntlm", 1, ntlm, -31}, {"socks5", 5, dante, -30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sink is shared by all passes, so an answer counted in an earlier one would satisfy the
    // wait below at once.
    zarvtest::Sink().Reset();
    {
      zarv::ZarvComm comm;
      ConnectInfo rec = CommSettings(one, c.proxyType, c.port, kPassword);
      ASSERT_EQ(comm.Initialize(&zarvtest::CoreSink::Callback, &rec), 0);
      // The null argument makes Connect use the record given to Initialize; the block below does
      // the reverse and hands the record to Connect, so both ways are covered.
      ASSERT_EQ(comm.Connect(nullptr), 0);
      EXPECT_TRUE(zarvtest::Sink().WaitCount(80, 1, 5000)) << "no login answer through the proxy";
      comm.Disconnect();
    }
    {
      // Two servers, three attempts each: all six fail on the proxy's refusal.
      zarv::ZarvComm comm;
      // The same address listed twice makes two entries, and the log numbers them from 0, so
      // m_IPIndex = 1 is the second.
      ConnectInfo rec = CommSettings(one + "," + one, c.proxyType, c.port, "not-the-password");
      ASSERT_EQ(comm.Initialize(&zarvtest::CoreSink::Callback, nullptr), 0);
      EXPECT_EQ(comm.Connect(&rec), c.wrongRc);
      EXPECT_NE(logs_.Text().find("Connecting..., m_IPIndex = 1"), std::string::npos)
          << "second server not tried";
    }
  }
  // The timings are set outside the library object and would carry over into later tests, so a
  // default-constructed set replaces the fast ones.
  zarv::SetTimingForTesting(zarv::TimingSettings{});
}

}  // namespace
}  // namespace zarv::test
