// A disconnect from another thread during every wait of a connect: the TCP
// connect to an address that never answers, the handshake with a SOCKS5 or
// an HTTP proxy that never replies, and a login that is never answered. The
// disconnect and the interrupted connect end within a second, and no thread
// or descriptor of the connect is left.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "e2e_fixture.h"
#include "platform/thread.h"
#include "silent_peers.h"
#include "transport/options.h"

namespace {

using Clock = std::chrono::steady_clock;
using e2e::SleepMs;
using zarv::LinkState;

long long MsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

using e2e::Eventually;
using e2e::kCountsDescriptors;
using e2e::OpenDescriptors;

// What a disconnect must interrupt: no more than this from the call to its
// return, and from its return to the connect's.
constexpr long long kBoundMs = 1000;

class ConnectCancelTest : public e2e::E2eTest {
 protected:
  // The object, after one connect refused at once, so that what it opens for
  // good (the logs) is in the baseline.
  void Prepare(const ConnectInfo& info) {
    info_ = info;
    uint16_t closedPort = 0;
    const int fd = zarvtest::ListenLoopback(1, closedPort);
    ASSERT_GE(fd, 0);
    zsock::CloseFd(fd);
    refused_ = e2e::InfoFor(closedPort);
    comm_ = std::make_unique<zarv::ZarvComm>();
    ASSERT_EQ(comm_->Initialize(&zarvtest::CoreSink::Callback, &refused_), 0);
    ASSERT_EQ(comm_->Connect(nullptr), ZARV_E_NO_CONNECTION);
    TakeBaseline();
  }

  // Connect on a thread of its own; once started (started() true), a
  // disconnect from this thread. Both end within the bound.
  // peerHeld: the descriptors a peer of the test holds open for the connect.
  void DisconnectDuringConnect(const std::function<bool()>& started, const std::function<int()>& peerHeld) {
    std::atomic<int> result{1};
    Clock::time_point connectEnded;
    std::thread connecting([&] {
      result = comm_->Connect(&info_);
      connectEnded = Clock::now();
    });
    ASSERT_TRUE(Eventually(started)) << "the connect never reached its wait";
    SleepMs(50);  // well inside the wait
    EXPECT_EQ(comm_->State(), LinkState::kConnecting);
    const Clock::time_point asked = Clock::now();
    EXPECT_EQ(comm_->Disconnect(), 0);
    const Clock::time_point returned = Clock::now();
    connecting.join();
    EXPECT_LT(MsBetween(asked, returned), kBoundMs);
    EXPECT_LT(MsBetween(returned, connectEnded), kBoundMs);
    EXPECT_EQ(result.load(), ZARV_E_NO_CONNECTION);
    ExpectBaseline(peerHeld());
  }

  void TakeBaseline() {
    threadsBefore_ = zarv::platform::LiveThreadCount();
    fdsBefore_ = OpenDescriptors();
  }

  void ExpectBaseline(int peerHeld = 0) {
    // Not above the baseline: the cancelled connect also ends the 505 timer the
    // refused one armed, and on Windows its timer thread with it.
    EXPECT_TRUE(Eventually([&] { return zarv::platform::LiveThreadCount() <= threadsBefore_; }))
        << zarv::platform::LiveThreadCount() << " threads, " << threadsBefore_ << " before";
    EXPECT_EQ(comm_->State(), LinkState::kDisconnected);
    EXPECT_EQ(comm_->GetZarvStatus(900, nullptr), 0);
    // The server's side of a link, in this process too, closes after ours.
    if (kCountsDescriptors) {
      EXPECT_TRUE(Eventually([&] { return OpenDescriptors() == fdsBefore_ + peerHeld; }))
          << OpenDescriptors() << " descriptors, " << fdsBefore_ << " + " << peerHeld << " before";
    }
  }

  ConnectInfo refused_{};
  uint32_t threadsBefore_ = 0;
  int fdsBefore_ = 0;
};

ConnectInfo Through(int proxyType, uint16_t proxyPort) {
  // The server is never reached: the proxy does not answer.
  ConnectInfo info = e2e::InfoFor(9);
  info.proxyType = proxyType;
  std::snprintf(info.proxyHost, sizeof(info.proxyHost), "127.0.0.1");
  std::snprintf(info.proxyPort, sizeof(info.proxyPort), "%u", unsigned(proxyPort));
  return info;
}

TEST_F(ConnectCancelTest, DisconnectEndsTheHandshakeWithAProxyThatNeverAnswers) {
  struct Case {
    const char* name;
    int proxyType;
  };
  for (const Case c : {Case{"SOCKS5", 5}, Case{"HTTP CONNECT", 1}}) {
    SCOPED_TRACE(c.name);
    zarvtest::SilentListener proxy;
    ASSERT_TRUE(proxy.Listening());
    Prepare(Through(c.proxyType, proxy.Port()));
    DisconnectDuringConnect([&] { return proxy.Accepted() >= 1; },
                            [&] { return static_cast<int>(proxy.Accepted()); });
    EXPECT_EQ(proxy.Accepted(), 1u);  // no attempt after the disconnect
    comm_.reset();
  }
}

// The host pattern "on 505, disconnect": the 505 of the refused connect comes
// on the timer thread while the next connect waits on a silent proxy. The
// disconnect from the callback returns at once and ends that wait too.
TEST_F(ConnectCancelTest, DisconnectFromThe505CallbackEndsAConnectWaitingOnAProxy) {
  zarvtest::SilentListener proxy;
  ASSERT_TRUE(proxy.Listening());
  Prepare(Through(5, proxy.Port()));  // its refused connect arms the 505 timer (400 ms)
  zarv::ZarvComm* comm = comm_.get();
  std::atomic<bool> done{false};
  std::atomic<uint32_t> acceptedThen{0};
  std::atomic<long long> tookMs{-1};
  Clock::time_point askedAt;
  zarvtest::Sink().SetAction([&, comm](const zarvtest::Delivery& d) {
    if (d.msgType != 505 || done) return;
    acceptedThen = proxy.Accepted();
    askedAt = Clock::now();
    EXPECT_EQ(comm->Disconnect(), 0);
    tookMs = MsBetween(askedAt, Clock::now());
    done = true;
  });
  std::atomic<int> result{1};
  Clock::time_point connectEnded;
  std::thread connecting([&] {
    result = comm_->Connect(&info_);
    connectEnded = Clock::now();
  });
  ASSERT_TRUE(Eventually([&] { return done.load(); }));
  connecting.join();
  zarvtest::Sink().SetAction(nullptr);
  EXPECT_EQ(acceptedThen.load(), 1u);  // the connect was waiting for the proxy's answer
  EXPECT_GE(tookMs.load(), 0);
  EXPECT_LT(tookMs.load(), kBoundMs);
  EXPECT_LT(MsBetween(askedAt, connectEnded), kBoundMs);
  EXPECT_EQ(result.load(), ZARV_E_NO_CONNECTION);
  EXPECT_EQ(proxy.Accepted(), 1u);
  ExpectBaseline(static_cast<int>(proxy.Accepted()));
}

TEST_F(ConnectCancelTest, DisconnectEndsATcpConnectThatGetsNoAnswer) {
  zarvtest::FullListener server;
  ASSERT_TRUE(server.Full()) << "the accept queue did not fill";
  Prepare(e2e::InfoFor(server.Port()));
  // Nothing shows the connect waiting but its state.
  DisconnectDuringConnect([&] { return comm_->State() == LinkState::kConnecting; }, [] { return 0; });
  EXPECT_EQ(zarvtest::Sink().Count(505), 0u);
}

TEST_F(ConnectCancelTest, ConnectTimeoutBoundsEachTcpConnect) {
  zarvtest::FullListener server;
  ASSERT_TRUE(server.Full()) << "the accept queue did not fill";
  Prepare(e2e::InfoFor(server.Port()));
  zarv::LibraryOptions options;
  options.connectTimeoutMs = 100;
  comm_->SetOptions(options);
  const Clock::time_point start = Clock::now();
  // Three attempts at the one server, each ended by the bound.
  EXPECT_EQ(comm_->Connect(&info_), ZARV_E_NO_CONNECTION);
  EXPECT_GE(MsBetween(start, Clock::now()), 300);
  ExpectBaseline();
}

TEST_F(ConnectCancelTest, DisconnectFromAnotherThreadWhileTheLoginIsUnanswered) {
  zarvsim::ServerOptions options;
  options.login = zarvsim::LoginAnswer::Never;
  server_ = std::make_unique<zarvsim::Server>(options);
  ASSERT_TRUE(server_->Start());
  Prepare(e2e::InfoFor(server_->Port()));
  // A connected link's own descriptors go with its disconnect: the baseline
  // is the one after a first cycle.
  ASSERT_EQ(comm_->Connect(&info_), 0);
  EXPECT_EQ(comm_->Disconnect(), 0);
  ASSERT_TRUE(Eventually([&] { return server_->ClientClosedCount() == 1; }));
  SleepMs(20);
  TakeBaseline();
  ASSERT_EQ(comm_->Connect(&info_), 0);
  ASSERT_TRUE(Eventually([&] { return server_->LoginCount() == 2; }));
  std::atomic<long long> tookMs{-1};
  std::thread host([&] {
    const Clock::time_point asked = Clock::now();
    EXPECT_EQ(comm_->Disconnect(), 0);
    tookMs = MsBetween(asked, Clock::now());
  });
  host.join();
  EXPECT_GE(tookMs.load(), 0);
  EXPECT_LT(tookMs.load(), kBoundMs);
  ASSERT_TRUE(Eventually([&] { return server_->ClientClosedCount() == 2; }));
  ExpectBaseline();
}

}  // namespace
