// The exports on the process-wide object against zarvsim: connect, watch list,
// and Zarvup_Initialize(NULL, NULL) / Zarvup_DisConnect from inside the callback.
#include <atomic>

#include "e2e_fixture.h"
#include "zarvcomm.h"

namespace {

// Each test drives the exported functions, which share one object per process, against a zarvsim
// server of its own on the test's stack. A test connects, waits in the shared sink for the first
// 80, and then acts through the exports or from an action run inside the callback. What the server
// received or counted, or the connected status, is then checked. Because the object and sink
// outlive each test, SetUp and TearDown reset the sink and timings and drop the connection between
// tests.
class ExportsE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    zarvtest::Sink().Reset();
    zarv::SetTimingForTesting(zarvtest::FastTiming());
    // Initialized once per process; later calls answer -1.
    static const int first = Zarvup_Initialize(&zarvtest::CoreSink::Callback, nullptr);
    // The static keeps the one call's result, so if it failed, every later test in the process
    // fails here too.
    ASSERT_EQ(first, 0);
  }
  void TearDown() override {
    zarvtest::Sink().SetAction(nullptr);
    Zarvup_DisConnect();
    // Comes after the disconnect, so an 80 delivered before it cannot satisfy the next test's
    // wait.
    zarvtest::Sink().Reset();
    zarv::SetTimingForTesting(zarv::TimingSettings{});
  }
};

TEST_F(ExportsE2e, WatchListReachesTheServer) {
  zarvsim::ServerOptions options;
  // Traffic every 50 ms keeps the watchdog from taking the link for silent.
  options.keepAliveMs = 50;
  zarvsim::Server server(options);
  ASSERT_TRUE(server.Start());
  ConnectInfo info = e2e::InfoFor(server.Port());
  ASSERT_EQ(Zarvup_Connect(&info), 0);
  ASSERT_TRUE(zarvtest::Sink().WaitCount(80, 1, 3000));
  // Given in descending order on purpose: the server must see them ascending, as 3, 8.
  uint16_t ids[] = {8, 3};
  WatchItem item{};
  std::snprintf(item.code, sizeof(item.code), "600000.SH");
  item.indicatorIds = ids;
  item.indicatorCount = 2;
  EXPECT_EQ(Zarvup_SetWatchList(&item, 1, nullptr, 0), 0);
  // A return of 0 does not mean the server has the request yet, so the test waits before reading
  // the subscriptions.
  ASSERT_TRUE(server.WaitFor([&] { return server.SubscribeCount() == 1; }, 3000));
  const auto subs = server.Subscriptions();
  ASSERT_EQ(subs.size(), 1u);
  ASSERT_EQ(subs[0].items.size(), 1u);
  EXPECT_EQ(subs[0].items[0].code, "600000.SH");
  EXPECT_EQ(subs[0].items[0].indicators, (std::vector<uint32_t>{3, 8}));
  // A second Initialize with a callback is refused.
  EXPECT_EQ(Zarvup_Initialize(&zarvtest::CoreSink::Callback, nullptr), -1);
}

TEST_F(ExportsE2e, QuitFromTheCallbackOnTheReceiveThread) {
  zarvsim::ServerOptions options;
  options.keepAliveMs = 50;
  zarvsim::Server server(options);
  ASSERT_TRUE(server.Start());
  ConnectInfo info = e2e::InfoFor(server.Port());
  ASSERT_EQ(Zarvup_Connect(&info), 0);
  ASSERT_TRUE(zarvtest::Sink().WaitCount(80, 1, 3000));
  std::atomic<int> done{0};
  zarvtest::Sink().SetAction([&done](const zarvtest::Delivery& d) {
    if (d.msgType == 48) {
      Zarvup_Initialize(nullptr, nullptr);
      // Counted only after the quit call returns, so reaching 1 shows that the call did not block
      // waiting for the very thread it runs on.
      ++done;
    }
  });
  ASSERT_TRUE(server.SendType48("quit"));
  ASSERT_TRUE(server.WaitFor([&] { return done.load() == 1; }, 3000));
  EXPECT_EQ(Zarvup_GetZarvStatus(ZARV_STATUS_CONNECTED, nullptr), 0);
  EXPECT_TRUE(server.WaitFor([&] { return server.ClientClosedCount() >= 1; }, 3000));
}

// On the real clock and the platform's timer queue: the watchdog's 505 comes on
// the queue's own thread, and a disconnect from there must neither wait for
// itself nor leave the watchdog behind (on the fake clock, timers_test steps on
// past the next periods and counts the timers still armed).
TEST_F(ExportsE2e, DisconnectFromTheWatchdogCallback) {
  zarvsim::Server server;  // silent after the login answer
  ASSERT_TRUE(server.Start());
  ConnectInfo info = e2e::InfoFor(server.Port());
  ASSERT_EQ(Zarvup_Connect(&info), 0);
  std::atomic<int> calls{0};
  zarvtest::Sink().SetAction([&calls](const zarvtest::Delivery& d) {
    if (d.msgType == 505) {
      Zarvup_DisConnect();
      ++calls;
    }
  });
  ASSERT_TRUE(server.WaitFor([&] { return calls.load() >= 1; }, 3000));
  EXPECT_EQ(Zarvup_GetZarvStatus(ZARV_STATUS_CONNECTED, nullptr), 0);
  EXPECT_FALSE(zarv::Comm()->TimersPart().HasWatchdogForTesting());
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace

namespace {

// The frames of one type the server received, in order.
std::vector<zarvsim::Bytes> FramesOfType(const zarvsim::Server& server, uint32_t type) {
  // Copies whole frames and leaves out other traffic such as the login, so indexes count frames of
  // this type only.
  std::vector<zarvsim::Bytes> out;
  for (const auto& f : server.Received())
    if (f.msgType == type) out.push_back(f.frame);
  return out;
}

TEST_F(ExportsE2e, RawDataWrappedOrQueuedUnchanged) {
  zarvsim::Server server(zarvsim::ServerOptions{});
  ASSERT_TRUE(server.Start());
  ConnectInfo info = e2e::InfoFor(server.Port());
  ASSERT_EQ(Zarvup_Connect(&info), 0);
  ASSERT_TRUE(zarvtest::Sink().WaitCount(80, 1, 3000));

  const uint8_t three[] = {0x01, 0x02, 0x03};
  EXPECT_EQ(Zarvup_SendRawData(three, 0, 0), -1);  // wrapping nothing is refused
  EXPECT_EQ(Zarvup_SendRawData(three, 0, 1), 0);   // queuing nothing does nothing
  EXPECT_EQ(Zarvup_SendRawData(nullptr, 3, 0), -1);

  // Read after the refused calls, so it does not matter whether they use up an ID.
  const uint32_t id = Zarvup_GetPackID() + 1;  // the wrapper draws the next ID
  ASSERT_EQ(Zarvup_SendRawData(three, sizeof three, 0), 0);
  // A complete frame the host built itself goes out byte for byte.
  const uint8_t own[] = {0x82, 0xB0, 0x41, 0xF3};
  // The last byte of own is already a valid checksum: 0x82 + 0xB0 + 0x41 = 0x173, low byte 0x73,
  // with 0x80 set 0xF3.
  ASSERT_EQ(Zarvup_SendRawData(own, sizeof own, 1), 0);
  ASSERT_TRUE(server.WaitFor([&] { return FramesOfType(server, 48).size() == 2; }, 3000));

  // 89 B0 01 02 03 | 01 <id LE> | checksum: the sum of every byte before it, with 0x80 set.
  zarvsim::Bytes wrapped = {0x89,
                            0xB0,
                            0x01,
                            0x02,
                            0x03,
                            0x01,
                            static_cast<uint8_t>(id),
                            static_cast<uint8_t>(id >> 8),
                            static_cast<uint8_t>(id >> 16),
                            static_cast<uint8_t>(id >> 24)};
  unsigned sum = 0;
  for (uint8_t b : wrapped) sum += b;
  // With id 5 the sum is 0x145, so the low byte 0x45 becomes 0xC5.
  wrapped.push_back(static_cast<uint8_t>((sum & 0xFF) | 0x80));
  const auto frames = FramesOfType(server, 48);
  EXPECT_EQ(frames[0], wrapped);
  EXPECT_EQ(frames[1], zarvsim::Bytes(own, own + sizeof own));
}

}  // namespace
