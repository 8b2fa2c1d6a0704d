// Connect and disconnect against each other: from the callback, from other
// threads and inside the start pause; the watchdog under slow callbacks; the
// status pointers while connects rewrite the settings.
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"
#include "platform/thread.h"

namespace {

using e2e::E2eTest;
using e2e::Eventually;
using e2e::OpenDescriptors;
using e2e::SleepMs;
using zarv::LinkState;

class LifecycleTest : public E2eTest {
 protected:
  zarv::TimingSettings Timing() override {
    zarv::TimingSettings t = zarvtest::FastTiming();
    t.startPauseMs = pauseMs_;
    return t;
  }
  // Starts the server and builds an initialized object, not connected.
  void Prepare(zarvsim::ServerOptions options = {}) {
    server_ = std::make_unique<zarvsim::Server>(options);
    ASSERT_TRUE(server_->Start());
    info_ = e2e::InfoFor(server_->Port());
    comm_ = std::make_unique<zarv::ZarvComm>();
    ASSERT_EQ(comm_->Initialize(&zarvtest::CoreSink::Callback, &info_), 0);
  }
  // Nothing of a connection is left: no library thread, and the state says so.
  void ExpectNothingLeft() {
    EXPECT_TRUE(Eventually([] { return zarv::platform::LiveThreadCount() == 0; }));
    EXPECT_EQ(comm_->State(), LinkState::kDisconnected);
    EXPECT_EQ(comm_->GetZarvStatus(900, nullptr), 0);
  }

  uint32_t pauseMs_ = 5;
};

// The host pattern "on 505, disconnect and connect again", from the callback,
// against a server that closes every connection at once: the 505 comes on the
// receive thread, often while its own connect is still in the start pause.
TEST_F(LifecycleTest, ReconnectingFrom505AgainstAServerThatClosesAtOnce) {
  pauseMs_ = 40;
  zarv::SetTimingForTesting(Timing());
  zarvsim::ServerOptions options;
  options.refuse = true;
  Prepare(options);
  // Baseline after one full cycle, so that lazily opened logs are counted.
  ASSERT_EQ(comm_->Connect(nullptr), 0);
  comm_->Disconnect();
  ASSERT_TRUE(Eventually([] { return zarv::platform::LiveThreadCount() == 0; }));
  const int fdsBefore = OpenDescriptors();

  constexpr uint32_t kConnections = 25;
  std::mutex resultLock;
  std::vector<int> results;
  auto record = [&](int r) {
    std::lock_guard<std::mutex> lock(resultLock);
    results.push_back(r);
  };
  zarv::ZarvComm* comm = comm_.get();
  zarvsim::Server* server = server_.get();
  zarvtest::Sink().SetAction([&, comm, server](const zarvtest::Delivery& d) {
    if (d.msgType != 505 || server->ConnectionCount() >= kConnections) return;
    comm->Disconnect();
    record(comm->Connect(nullptr));
  });
  // The host's own thread connects whenever the chain of callbacks stops
  // (a connect refused as busy, or one cancelled by the disconnect).
  for (int i = 0; i < 400 && server_->ConnectionCount() < kConnections; ++i) {
    record(comm_->Connect(nullptr));
    SleepMs(10);
  }
  zarvtest::Sink().SetAction(nullptr);
  EXPECT_GE(server_->ConnectionCount(), kConnections);

  // A callback still running may make one more connect; the host then stops.
  ASSERT_TRUE(Eventually([&] {
    comm_->Disconnect();
    return comm_->State() == LinkState::kDisconnected && zarv::platform::LiveThreadCount() == 0;
  }));
  ExpectNothingLeft();
  EXPECT_EQ(OpenDescriptors(), fdsBefore);
  std::lock_guard<std::mutex> lock(resultLock);
  for (int r : results) EXPECT_TRUE(r == 0 || r == ZARV_E_BUSY || r == ZARV_E_NO_CONNECTION) << r;
}

// Runs Connect on a host thread of its own while the test drives the server.
class ConnectThread {
 public:
  explicit ConnectThread(zarv::ZarvComm& comm, const ConnectInfo* info = nullptr)
      : thread_([this, &comm, info] {
          result_ = comm.Connect(info);
          done_ = true;
        }) {}
  ~ConnectThread() { Join(); }
  int Join() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }
  bool Done() const { return done_; }

 private:
  std::atomic<int> result_{1};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST_F(LifecycleTest, DisconnectFromTheCallbackInTheStartPauseCancelsTheConnect) {
  pauseMs_ = 300;
  zarv::SetTimingForTesting(Timing());
  zarvsim::ServerOptions options;
  options.login = zarvsim::LoginAnswer::Never;
  Prepare(options);
  std::atomic<int> disconnects{0};
  zarv::ZarvComm* comm = comm_.get();
  zarvtest::Sink().SetAction([&, comm](const zarvtest::Delivery& d) {
    if (d.msgType != 48) return;
    // On the receive thread of the connection being made: returns at once.
    EXPECT_EQ(comm->Disconnect(), 0);
    ++disconnects;
  });
  ConnectThread connecting(*comm_);
  ASSERT_TRUE(Eventually([&] { return server_->HasClient(); }));
  ASSERT_TRUE(server_->SendType48("inside the pause"));
  ASSERT_TRUE(Eventually([&] { return disconnects.load() == 1; }));
  EXPECT_FALSE(connecting.Done());  // the disconnect did not wait for the pause

  EXPECT_EQ(connecting.Join(), ZARV_E_NO_CONNECTION);
  ExpectNothingLeft();
  EXPECT_TRUE(Eventually([&] { return server_->ClientClosedCount() == 1; }));
  EXPECT_EQ(server_->LoginCount(), 0u);

  // The object connects again normally.
  zarvtest::Sink().SetAction(nullptr);
  EXPECT_EQ(comm_->Connect(nullptr), 0);
  EXPECT_EQ(comm_->GetZarvStatus(900, nullptr), 1);
  EXPECT_TRUE(Eventually([&] { return server_->LoginCount() == 1; }));
}

TEST_F(LifecycleTest, DisconnectFromAHostThreadInTheStartPauseWaitsForTheConnectToEnd) {
  pauseMs_ = 300;
  zarv::SetTimingForTesting(Timing());
  Prepare();
  ConnectThread connecting(*comm_);
  ASSERT_TRUE(Eventually([&] { return server_->HasClient(); }));
  EXPECT_EQ(comm_->Disconnect(), 0);
  // Returned only once the connect had given up.
  EXPECT_EQ(comm_->State(), LinkState::kDisconnected);
  EXPECT_EQ(comm_->GetZarvStatus(900, nullptr), 0);
  EXPECT_EQ(connecting.Join(), ZARV_E_NO_CONNECTION);
  ExpectNothingLeft();
  EXPECT_EQ(server_->LoginCount(), 0u);
}

TEST_F(LifecycleTest, ConnectWhileAConnectIsInProgressIsBusy) {
  pauseMs_ = 300;
  zarv::SetTimingForTesting(Timing());
  zarvsim::ServerOptions options;
  options.login = zarvsim::LoginAnswer::Never;
  Prepare(options);
  std::atomic<int> fromCallback{1};
  zarv::ZarvComm* comm = comm_.get();
  zarvtest::Sink().SetAction([&, comm](const zarvtest::Delivery& d) {
    if (d.msgType == 48) fromCallback = comm->Connect(nullptr);
  });
  ConnectThread connecting(*comm_);
  ASSERT_TRUE(Eventually([&] { return server_->HasClient(); }));
  EXPECT_EQ(comm_->Connect(nullptr), ZARV_E_BUSY);
  EXPECT_EQ(comm_->Connect(&info_), ZARV_E_BUSY);
  ASSERT_TRUE(server_->SendType48("connect again"));
  ASSERT_TRUE(Eventually([&] { return fromCallback.load() != 1; }));
  EXPECT_EQ(fromCallback.load(), ZARV_E_BUSY);

  EXPECT_EQ(connecting.Join(), 0);
  EXPECT_EQ(comm_->State(), LinkState::kConnected);
  EXPECT_EQ(server_->ConnectionCount(), 1u);
  zarvtest::Sink().SetAction(nullptr);
  comm_->Disconnect();
  ExpectNothingLeft();
}

TEST_F(LifecycleTest, LoginAnswerInsideTheStartPauseStopsTheRepeats) {
  pauseMs_ = 300;
  zarv::SetTimingForTesting(Timing());
  zarvsim::ServerOptions options;
  options.login = zarvsim::LoginAnswer::Never;
  Prepare(options);
  ConnectThread connecting(*comm_);
  ASSERT_TRUE(Eventually([&] { return server_->HasClient(); }));
  ASSERT_TRUE(server_->SendServerInfo(zarvsim::DefaultServerInfo("zarvsim")));
  ASSERT_TRUE(zarvtest::Sink().WaitCount(80, 1, 3000));
  EXPECT_FALSE(connecting.Done());
  ASSERT_EQ(connecting.Join(), 0);
  // The 300 ms repeat finds the login answered and deletes itself unsent.
  EXPECT_TRUE(Eventually([&] { return !comm_->TimersPart().HasLoginTimerForTesting(); }, 3000));
  EXPECT_EQ(server_->LoginCount(), 1u);
}

// One read holding many frames whose callbacks each take a quarter of the
// watchdog period: delivering them is not silence.
TEST_F(LifecycleTest, SlowCallbacksOverOneReadDoNotTripTheWatchdog) {
  Prepare();
  ASSERT_EQ(comm_->Connect(nullptr), 0);
  ASSERT_TRUE(zarvtest::Sink().WaitCount(80, 1, 3000));
  constexpr int kFrames = 16;
  std::atomic<int> delivered{0};
  std::atomic<int> lostAtFirst{-1};
  std::atomic<int> lostAtLast{-1};
  zarvtest::Sink().SetAction([&](const zarvtest::Delivery& d) {
    if (d.msgType != 48) return;
    const int n = ++delivered;
    if (n == 1) lostAtFirst = static_cast<int>(zarvtest::Sink().Count(505));
    SleepMs(100);  // watchdog 400 ms
    if (n == kFrames) lostAtLast = static_cast<int>(zarvtest::Sink().Count(505));
  });
  zarvsim::Bytes burst;
  for (int i = 0; i < kFrames; ++i) {
    const zarvsim::Bytes frame = zarvsim::EncodeType48("slow " + std::to_string(i));
    burst.insert(burst.end(), frame.begin(), frame.end());
  }
  ASSERT_TRUE(server_->SendRaw(burst));  // one write, read at once
  ASSERT_TRUE(Eventually([&] { return lostAtLast.load() >= 0; }, 10000));
  EXPECT_EQ(lostAtLast.load(), lostAtFirst.load());
  // Silence afterwards is still reported.
  EXPECT_TRUE(zarvtest::Sink().WaitCount(505, static_cast<size_t>(lostAtLast.load()) + 1, 3000));
}

// Statuses 901 and 912 read while another thread connects with changing
// settings: every pointer handed out stays readable and whole.
TEST_F(LifecycleTest, StatusPointersStayValidWhileConnectsRewriteTheSettings) {
  zarvsim::ServerOptions options;
  options.keepAliveMs = 50;
  Prepare(options);
  ConnectInfo infos[2] = {info_, info_};
  std::snprintf(infos[0].userName, sizeof(infos[0].userName), "alpha");
  std::snprintf(infos[1].userName, sizeof(infos[1].userName), "beta");
  const std::string server = "127.0.0.1:" + std::to_string(server_->Port());

  std::atomic<bool> stop{false};
  std::set<std::string> names;
  std::set<std::string> users;
  std::thread reader([&] {
    while (!stop) {
      intptr_t cell = 0;
      comm_->GetZarvStatus(901, &cell);
      if (cell != 0) names.insert(std::string(reinterpret_cast<const char*>(cell)));
      cell = 0;
      comm_->GetZarvStatus(912, &cell);
      if (cell != 0) {
        ConnectInfo copy;
        std::memcpy(&copy, reinterpret_cast<const void*>(cell), sizeof(copy));
        users.insert(std::string(copy.userName, strnlen(copy.userName, sizeof(copy.userName))));
      }
    }
  });
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(comm_->Connect(&infos[i % 2]), 0);
    if (i % 3 == 0) comm_->Disconnect();
  }
  stop = true;
  reader.join();
  for (const std::string& n : names) EXPECT_TRUE(n == server || n == "Not Connected") << n;
  for (const std::string& u : users) EXPECT_TRUE(u == "alpha" || u == "beta") << u;
  EXPECT_TRUE(users.count("alpha") + users.count("beta") >= 1);
}

}  // namespace
