// Sockets over 127.0.0.1 against a listener opened with the system's own calls.
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lib/sock_shim.h"
#include "platform/socket_wait.h"
#include "silent_peers.h"

namespace zarv::platform {
namespace {

const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

// POSIX: the default action of SIGPIPE would end this process, so a send that
// raised it fails the test loudly. Windows has no such signal.
void RestoreDefaultBrokenPipeAction() {
#if defined(SIGPIPE)
  std::signal(SIGPIPE, SIG_DFL);
#endif
}

class Listener {
 public:
  explicit Listener(int backlog = 4) {
    fd_ = zsock::OpenTcp();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = kLoopback;
    socklen_t len = sizeof(a);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd_, backlog) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "listener: " << zsock::LastError();
      return;
    }
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { CloseListener(); }
  void CloseListener() {
    if (fd_ >= 0) zsock::CloseFd(fd_);
    fd_ = -1;
  }
  int Accept() { return static_cast<int>(accept(fd_, nullptr, nullptr)); }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A client connected to the listener, and the accepted server side.
struct Pair {
  SocketHandle client = kInvalidSocket;
  int server = -1;
  ~Pair() {
    if (client != kInvalidSocket) Close(client);
    if (server >= 0) zsock::CloseFd(server);
  }
};

void ConnectPair(Listener& l, Pair& p) {
  p.client = TcpSocket();
  ASSERT_NE(p.client, kInvalidSocket);
  ASSERT_EQ(Connect(p.client, kLoopback, l.port()), 0);
  p.server = l.Accept();
  ASSERT_GE(p.server, 0);
}

TEST(Socket, SendAndReceiveOverLoopback) {
  ASSERT_TRUE(NetStartup());
  Listener l;
  Pair p;
  ConnectPair(l, p);
  ASSERT_EQ(Send(p.client, "ping", 4), 4);
  char buf[8] = {};
  int64_t in = 0;
  while (in < 4) {
    long r = zsock::RecvSome(p.server, buf + in, 4 - in);
    ASSERT_GT(r, 0);
    in += r;
  }
  EXPECT_EQ(std::string(buf, 4), "ping");
  ASSERT_EQ(zsock::SendSome(p.server, "pong!", 5), 5);
  int64_t got = 0;
  while (got < 5) {
    int64_t r = Recv(p.client, buf + got, sizeof(buf) - got);
    ASSERT_GT(r, 0);
    got += r;
  }
  EXPECT_EQ(std::string(buf, 5), "pong!");
  NetCleanup();
}

TEST(Socket, PeerCloseGivesZero) {
  Listener l;
  Pair p;
  ConnectPair(l, p);
  zsock::CloseFd(p.server);
  p.server = -1;
  char c;
  EXPECT_EQ(Recv(p.client, &c, 1), 0);
}

TEST(Socket, SendToClosedPeerFailsWithoutSignal) {
  RestoreDefaultBrokenPipeAction();
  Listener l;
  Pair p;
  ConnectPair(l, p);
  zsock::CloseFd(p.server);
  p.server = -1;
  static char block[65536];
  int64_t r = 0;
  // The first send after the close draws a reset; a later one fails.
  for (int i = 0; i < 64 && r >= 0; ++i) r = Send(p.client, block, sizeof(block));
  EXPECT_EQ(r, -1);
  const int err = LastSocketError();
  EXPECT_TRUE(err == kSockBrokenPipe || err == kSockConnReset || err == kSockConnAborted) << err;
}

TEST(Socket, ShutdownWakesABlockedReceive) {
  Listener l;
  Pair p;
  ConnectPair(l, p);
  int64_t result = 99;
  int error = 0;
  std::thread reader([&] {
    char c;
    result = Recv(p.client, &c, 1);
    error = LastSocketError();
  });
  // Whether the reader is already blocked or not, the shutdown ends its read.
  Shutdown(p.client);
  reader.join();
  EXPECT_EQ(result, 0) << error;
}

TEST(Socket, ConnectToAClosedPortReportsTheError) {
  uint16_t port;
  {
    Listener l;
    port = l.port();
  }
  SocketHandle s = TcpSocket();
  ASSERT_NE(s, kInvalidSocket);
  int err = Connect(s, kLoopback, port);
  EXPECT_EQ(err, kSockConnRefused);
  EXPECT_EQ(LastSocketError(), kSockConnRefused);
  Close(s);
}

TEST(Socket, InvalidHandleFails) {
  char c = 0;
  EXPECT_EQ(Send(kInvalidSocket, &c, 1), -1);
  EXPECT_EQ(Recv(kInvalidSocket, &c, 1), -1);
  EXPECT_EQ(LastSocketError(), kSockBadHandle);
  EXPECT_NE(Connect(kInvalidSocket, kLoopback, 1), 0);
}

TEST(Socket, ResolvesDottedQuadsAndLocalhost) {
  uint32_t a = 0;
  ASSERT_TRUE(ResolveIPv4("127.0.0.1", a));
  EXPECT_EQ(a, kLoopback);
  ASSERT_TRUE(ResolveIPv4("10.20.30.40", a));
  EXPECT_EQ(a, htonl(0x0A141E28));
  a = 0;
  ASSERT_TRUE(ResolveIPv4("localhost", a));
  EXPECT_EQ(ntohl(a) >> 24, 127u);
}

TEST(Socket, UnresolvableNamesFail) {
  // A 70-character label cannot be put in a query, so nothing leaves the host.
  std::string tooLongLabel = std::string(70, 'a') + ".test";
  uint32_t a = 12345;
  for (const char* host : {static_cast<const char*>(nullptr), "", tooLongLabel.c_str()}) {
    EXPECT_FALSE(ResolveIPv4(host, a)) << (host ? host : "(null)");
  }
  EXPECT_EQ(a, 12345u);
}

TEST(Socket, FormatsDottedQuads) {
  for (const char* text : {"0.0.0.0", "127.0.0.1", "10.0.0.2", "255.255.255.255"}) {
    uint32_t a = 0;
    ASSERT_TRUE(ResolveIPv4(text, a));
    char out[16];
    FormatIPv4(a, out);
    EXPECT_STREQ(out, text);
  }
}

}  // namespace
}  // namespace zarv::platform

namespace zarv::platform {
namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(SocketWait, ConnectWaitingReachesAListenerAndLeavesTheSocketBlocking) {
  ASSERT_TRUE(NetStartup());
  Listener l;
  CancelEvent cancel;
  const SocketHandle s = TcpSocket();
  ASSERT_NE(s, kInvalidSocket);
  ASSERT_EQ(ConnectWaiting(s, FromIPv4(kLoopback), l.port(), 2000, &cancel), 0);
  const int server = l.Accept();
  ASSERT_GE(server, 0);
  // A blocking read waits for the byte the peer sends later instead of failing at once.
  std::thread later([server] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    zsock::SendSome(server, "x", 1);
  });
  char c = 0;
  EXPECT_EQ(Recv(s, &c, 1), 1);
  EXPECT_EQ(c, 'x');
  later.join();
  Close(s);
  zsock::CloseFd(server);
  NetCleanup();
}

TEST(SocketWait, ConnectWaitingReportsARefusalAndAnEarlierCancel) {
  ASSERT_TRUE(NetStartup());
  uint16_t port = 0;
  {
    Listener l;
    port = l.port();
  }
  CancelEvent cancel;
  SocketHandle s = TcpSocket();
  EXPECT_EQ(ConnectWaiting(s, FromIPv4(kLoopback), port, 2000, &cancel), kSockConnRefused);
  Close(s);
  cancel.Set();
  EXPECT_TRUE(cancel.IsSet());
  s = TcpSocket();
  EXPECT_EQ(ConnectWaiting(s, FromIPv4(kLoopback), port, 0, &cancel), kSockCancelled);
  EXPECT_EQ(LastSocketError(), kSockCancelled);
  Close(s);
  NetCleanup();
}

// The connect to an address that never answers: bounded by the timeout when
// one is given, ended by the cancel from another thread when none is.
TEST(SocketWait, AConnectThatGetsNoAnswerEndsOnTimeoutOrCancel) {
  ASSERT_TRUE(NetStartup());
  zarvtest::FullListener full;
  ASSERT_TRUE(full.Full()) << "the accept queue did not fill";

  SocketHandle s = TcpSocket();
  auto start = Clock::now();
  EXPECT_EQ(ConnectWaiting(s, FromIPv4(kLoopback), full.Port(), 150, nullptr), kSockTimedOut);
  EXPECT_GE(MsSince(start), 140);
  Close(s);

  CancelEvent cancel;
  std::atomic<long long> cancelledAt{0};
  start = Clock::now();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancelledAt = MsSince(start);
    cancel.Set();
  });
  s = TcpSocket();
  EXPECT_EQ(ConnectWaiting(s, FromIPv4(kLoopback), full.Port(), 0, &cancel), kSockCancelled);
  const long long endedAt = MsSince(start);
  canceller.join();
  EXPECT_GE(endedAt, cancelledAt.load());
  EXPECT_LT(endedAt - cancelledAt.load(), 1000);
  Close(s);
  NetCleanup();
}

TEST(SocketWait, WaitReadableEndsOnCancelFromAnotherThread) {
  ASSERT_TRUE(NetStartup());
  Listener l;
  Pair p;
  ConnectPair(l, p);
  CancelEvent cancel;
  // Nothing set: the plain timeout.
  EXPECT_EQ(WaitReadable(p.client, 30, &cancel), 0);
  const auto start = Clock::now();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel.Set();
  });
  EXPECT_EQ(WaitReadable(p.client, 30000, &cancel), kWaitCancelled);
  EXPECT_LT(MsSince(start), 1000);
  canceller.join();
  // Data ready and a cancel set: the cancel wins, the handshake stops.
  ASSERT_EQ(zsock::SendSome(p.server, "y", 1), 1);
  EXPECT_EQ(WaitReadable(p.client, 1000, &cancel), kWaitCancelled);
  EXPECT_EQ(WaitReadable(p.client, 1000, nullptr), 1);
  NetCleanup();
}

}  // namespace
}  // namespace zarv::platform
