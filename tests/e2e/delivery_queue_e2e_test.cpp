// The delivery queue option end to end: a host whose callback is slow while
// zarvsim pushes quote updates fast. With the option the queue stays within
// its bound, no series answer is lost, the newest value of each security
// arrives and the heartbeats go on; without it every update arrives in order
// on the receive thread, as always. Disconnects while the dispatcher is
// inside the callback, from the callback itself, and while the receive
// thread waits on a full queue.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"
#include "lib/series_trend_kline.h"
#include "lib/snapshot_msgs.h"
#include "zarvcomm.h"

namespace {

constexpr uint32_t kTextIndicator = 130;  // a text: arrives unscaled
constexpr uint32_t kSeriesBase = 5000;    // packet IDs of the series answers

std::string CodeOf(int s) {
  char code[32];
  std::snprintf(code, sizeof(code), "6000%02d.SH", s);
  return code;
}

zarvsim::Bytes Update(int s, int round) {
  zarvsim::SimSecurity sec;
  sec.code = CodeOf(s);
  sec.entries.push_back(zarvsim::TextEntry(kTextIndicator, "r" + std::to_string(round)));
  return zarvsim::EncodeQuoteUpdate(64, sec);
}

zarvsim::Bytes SeriesAnswer(uint32_t packetID) {
  std::vector<zarvsim::KLineRow> rows(3);
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].date = 20260101 + static_cast<int64_t>(i);
    rows[i].low = 1000;
    rows[i].high = 1010;
    rows[i].open = 1002;
    rows[i].close = 1005;
    rows[i].volume = 77;
  }
  return zarvsim::EncodeDayKLine3("600000.SH", 2, 0x35, zarvsim::KLineForm::Etf_or_Lof, rows, packetID);
}

// What the host saw, copied inside the callback.
struct Host {
  std::mutex mu;
  std::map<std::string, std::vector<int>> rounds;  // per security, the rounds delivered
  std::vector<uint32_t> series;                    // packet IDs of 3
  std::vector<int> marks;                          // 530 and 531 in order
  std::vector<std::thread::id> dataThreads;        // the thread of each 64
  size_t quotes = 0;
  std::atomic<int> sleepMs{0};
  std::atomic<bool> holdQuotes{false};  // each quote's callback waits until released
  std::atomic<bool> released{false};
  std::atomic<bool> inCallback{false};
  std::atomic<bool> disconnectFromCallback{false};
  std::atomic<int> disconnectResult{-1};
};

Host* g_host = nullptr;
zarv::ZarvComm* g_comm = nullptr;

int Callback(int msgType, unsigned int packetID, void* profile, void* packet) {
  zarvtest::CoreSink::Callback(msgType, packetID, profile, packet);
  Host& h = *g_host;
  h.inCallback = true;
  {
    std::lock_guard<std::mutex> lock(h.mu);
    if (msgType == ZARV_MSG_QUEUE_HIGH || msgType == ZARV_MSG_QUEUE_LOW) h.marks.push_back(msgType);
    if (msgType == ZARV_MSG_DAY_KLINE) h.series.push_back(packetID);
    if (msgType == ZARV_MSG_QUOTE_UPDATE && packet != nullptr) {
      ++h.quotes;
      h.dataThreads.push_back(std::this_thread::get_id());
      const auto* p = static_cast<const ZarvPacket*>(packet);
      for (const SnapshotRecord* r = p->snapshotHead; r != nullptr; r = r->next) {
        for (int32_t i = 0; i < r->itemCount; ++i) {
          const IndicatorItem& item = r->items[i];
          if (item.id == kTextIndicator && item.kind == ZARV_KIND_TEXT && item.value.text != nullptr)
            h.rounds[r->code].push_back(std::stoi(item.value.text + 1));
        }
      }
    }
  }
  if (msgType == ZARV_MSG_QUOTE_UPDATE && h.sleepMs > 0) e2e::SleepMs(h.sleepMs);
  if (msgType == ZARV_MSG_QUOTE_UPDATE && h.holdQuotes) h.released.wait(false);
  if (msgType == ZARV_MSG_QUOTE_UPDATE && h.disconnectFromCallback.exchange(false))
    h.disconnectResult = g_comm->Disconnect();
  h.inCallback = false;
  return 0;
}

class DeliveryQueueE2e : public e2e::E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    g_host = &host_;
  }
  void TearDown() override {
    comm_.reset();
    g_comm = nullptr;
    g_host = nullptr;
    E2eTest::TearDown();
  }

  void Start(bool queue, uint64_t maxBytes = 65536) {
    server_ = std::make_unique<zarvsim::Server>();
    ASSERT_TRUE(server_->Start());
    info_ = e2e::InfoFor(server_->Port());
    comm_ = std::make_unique<zarv::ZarvComm>();
    g_comm = comm_.get();
    zarv::LibraryOptions options;
    options.deliveryQueue = queue;
    options.queueMaxBytes = maxBytes;
    comm_->SetOptions(options);
    ASSERT_EQ(comm_->Initialize(&Callback, &info_), 0);
    ASSERT_EQ(comm_->Connect(nullptr), 0);
    ASSERT_TRUE(zarvtest::Sink().WaitCount(80, 1, 3000));
  }

  // Polls pred every few ms up to ms.
  static bool Eventually(const std::function<bool()>& pred, int ms) {
    for (int waited = 0; waited < ms; waited += 5) {
      if (pred()) return true;
      e2e::SleepMs(5);
    }
    return pred();
  }

  bool NewestArrived(int securities, int round) {
    std::lock_guard<std::mutex> lock(host_.mu);
    for (int s = 0; s < securities; ++s) {
      auto it = host_.rounds.find(CodeOf(s));
      if (it == host_.rounds.end() || it->second.empty() || it->second.back() != round) return false;
    }
    return true;
  }

  Host host_;
};

TEST_F(DeliveryQueueE2e, SlowHostGetsTheNewestOfEachSecurityWithinTheBound) {
  constexpr int kSecurities = 20;
  constexpr int kRounds = 150;
  constexpr uint64_t kBound = 65536;
  ASSERT_NO_FATAL_FAILURE(Start(true, kBound));
  host_.sleepMs = 20;
  const uint32_t beats0 = server_->HeartbeatCount();
  const auto t0 = std::chrono::steady_clock::now();

  std::vector<uint32_t> sentSeries;
  for (int round = 1; round <= kRounds; ++round) {
    for (int s = 0; s < kSecurities; ++s) ASSERT_TRUE(server_->SendFrame(Update(s, round)));
    if (round % 15 == 0) {
      sentSeries.push_back(kSeriesBase + static_cast<uint32_t>(round));
      ASSERT_TRUE(server_->SendFrame(SeriesAnswer(sentSeries.back())));
    }
  }
  ASSERT_TRUE(Eventually([&] { return NewestArrived(kSecurities, kRounds); }, 20000));
  ASSERT_TRUE(Eventually(
      [&] {
        std::lock_guard<std::mutex> lock(host_.mu);
        return host_.series.size() == sentSeries.size();
      },
      5000));
  const auto elapsedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();

  zarv::DeliveryQueue* queue = comm_->LinkPart().CurrentDeliveryQueue();
  ASSERT_NE(queue, nullptr);
  EXPECT_GT(queue->ConflatedCount(), 0u);
  // A record here is a few hundred bytes: the bound plus one record.
  EXPECT_LE(queue->HighWaterBytes(), kBound + 1024);
  // The statistics (status 960) see the queue's counts: they count since load.
  ZarvStatistics stats{};
  stats.size = sizeof stats;
  intptr_t cell = reinterpret_cast<intptr_t>(&stats);
  ASSERT_EQ(comm_->GetZarvStatus(ZARV_STATUS_STATISTICS, &cell), 0);
  EXPECT_GE(stats.framesConflated, queue->ConflatedCount());
  EXPECT_GE(stats.queueHighWaterBytes, queue->HighWaterBytes());
  {
    std::lock_guard<std::mutex> lock(host_.mu);
    EXPECT_EQ(host_.series, sentSeries);
    EXPECT_LT(host_.quotes, static_cast<size_t>(kSecurities * kRounds))
        << "a slow host gets fewer, merged updates";
    for (const auto& [code, rounds] : host_.rounds) {
      for (size_t i = 1; i < rounds.size(); ++i) ASSERT_LT(rounds[i - 1], rounds[i]) << code;
    }
    // One dispatcher thread, not the test's.
    for (const std::thread::id& id : host_.dataThreads) {
      EXPECT_EQ(id, host_.dataThreads.front());
      EXPECT_NE(id, std::this_thread::get_id());
    }
    // Marks alternate, high first.
    for (size_t i = 0; i < host_.marks.size(); ++i)
      EXPECT_EQ(host_.marks[i], i % 2 == 0 ? ZARV_MSG_QUEUE_HIGH : ZARV_MSG_QUEUE_LOW);
  }
  // Heartbeats every 100 ms went on throughout, and the link was never taken for lost.
  const uint32_t beats = server_->HeartbeatCount() - beats0;
  EXPECT_GE(beats + 2, static_cast<uint32_t>(elapsedMs / zarvtest::FastTiming().heartbeatMs)) << elapsedMs;
  EXPECT_EQ(Count(ZARV_MSG_CONNECTION_LOST), 0u);
  EXPECT_EQ(comm_->Disconnect(), 0);
}

TEST_F(DeliveryQueueE2e, WithoutTheOptionEveryUpdateArrivesInOrderOnTheReceiveThread) {
  constexpr int kSecurities = 5;
  constexpr int kRounds = 20;
  ASSERT_NO_FATAL_FAILURE(Start(false));
  host_.sleepMs = 2;
  EXPECT_EQ(comm_->LinkPart().CurrentDeliveryQueue(), nullptr);
  std::vector<uint32_t> sentSeries;
  for (int round = 1; round <= kRounds; ++round) {
    for (int s = 0; s < kSecurities; ++s) ASSERT_TRUE(server_->SendFrame(Update(s, round)));
    if (round % 5 == 0) {
      sentSeries.push_back(kSeriesBase + static_cast<uint32_t>(round));
      ASSERT_TRUE(server_->SendFrame(SeriesAnswer(sentSeries.back())));
    }
  }
  ASSERT_TRUE(Eventually([&] { return NewestArrived(kSecurities, kRounds); }, 10000));
  ASSERT_TRUE(Eventually(
      [&] {
        std::lock_guard<std::mutex> lock(host_.mu);
        return host_.series.size() == sentSeries.size();
      },
      5000));
  std::lock_guard<std::mutex> lock(host_.mu);
  EXPECT_EQ(host_.series, sentSeries);
  EXPECT_EQ(host_.quotes, static_cast<size_t>(kSecurities * kRounds));
  EXPECT_TRUE(host_.marks.empty());
  std::vector<int> all(kRounds);
  for (int i = 0; i < kRounds; ++i) all[static_cast<size_t>(i)] = i + 1;
  for (const auto& [code, rounds] : host_.rounds) EXPECT_EQ(rounds, all) << code;
  // The same thread as the login answer's: the receive thread.
  const std::vector<zarvtest::Delivery> seen = zarvtest::Sink().Snapshot();
  std::thread::id loginThread;
  for (const auto& d : seen)
    if (d.msgType == ZARV_MSG_SERVER_INFO) loginThread = d.thread;
  for (const std::thread::id& id : host_.dataThreads) EXPECT_EQ(id, loginThread);
}

// Quotes of distinct securities cannot be merged: they fill the queue, and
// the receive thread waits on it while the dispatcher is held in the callback.
// False once a send fails (the client has gone).
bool FillQueue(zarvsim::Server& server, int n) {
  for (int s = 0; s < n; ++s) {
    zarvsim::SimSecurity sec;
    char code[32];
    std::snprintf(code, sizeof(code), "6%05d.SH", s);
    sec.code = code;
    sec.entries.push_back(zarvsim::TextEntry(kTextIndicator, "r1"));
    if (!server.SendFrame(zarvsim::EncodeQuoteUpdate(64, sec))) return false;
  }
  return true;
}

TEST_F(DeliveryQueueE2e, DisconnectWhileTheDispatcherIsHeldAndTheReceiverWaits) {
  ASSERT_NO_FATAL_FAILURE(Start(true, 65536));
  host_.holdQuotes = true;  // the dispatcher stays in the first quote's callback
  ASSERT_TRUE(FillQueue(*server_, 1500));
  zarv::DeliveryQueue* queue = comm_->LinkPart().CurrentDeliveryQueue();
  ASSERT_NE(queue, nullptr);
  ASSERT_TRUE(Eventually([&] { return queue->HighWaterBytes() > 60000; }, 5000));
  ASSERT_TRUE(Eventually([&] { return host_.inCallback.load(); }, 2000));
  std::atomic<int> result{-1};
  std::thread disconnect([&] { result = comm_->Disconnect(); });
  // The queue is stopped before the callback returns: the dispatcher, whose
  // connection keeps the queue, can take nothing more once released.
  const bool stopped = Eventually([&] { return queue->Stopped(); }, 5000);
  host_.released = true;
  host_.released.notify_all();
  disconnect.join();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(result.load(), 0);
  EXPECT_FALSE(comm_->IsConnected());
  EXPECT_FALSE(host_.inCallback.load());
  // Whatever was still queued was never delivered: the held quote was the only one.
  {
    std::lock_guard<std::mutex> lock(host_.mu);
    EXPECT_EQ(host_.quotes, 1u);
  }
  // And the object connects again.
  host_.holdQuotes = false;
  ASSERT_EQ(comm_->Connect(nullptr), 0);
  EXPECT_TRUE(zarvtest::Sink().WaitCount(80, 2, 3000));
}

TEST_F(DeliveryQueueE2e, DisconnectFromTheCallbackOnTheDispatcherThread) {
  ASSERT_NO_FATAL_FAILURE(Start(true, 65536));
  host_.sleepMs = 5;
  host_.disconnectFromCallback = true;
  FillQueue(*server_, 400);  // the disconnect in the callback may come before the last send
  ASSERT_TRUE(Eventually([&] { return host_.disconnectResult.load() == 0; }, 5000));
  ASSERT_TRUE(Eventually([&] { return !comm_->IsConnected(); }, 3000));
  ASSERT_TRUE(Eventually([&] { return !host_.inCallback.load(); }, 3000));
  const size_t after = host_.quotes;
  e2e::SleepMs(100);
  EXPECT_EQ(host_.quotes, after) << "nothing is delivered after the disconnect";
  // The socket closes when the dispatcher, its last user, has ended.
  EXPECT_TRUE(server_->WaitFor([&] { return server_->ClientClosedCount() >= 1; }, 3000));
  // The object connects again normally (and the next start reaps the dispatcher).
  ASSERT_EQ(comm_->Connect(nullptr), 0);
  EXPECT_TRUE(zarvtest::Sink().WaitCount(80, 2, 3000));
}

}  // namespace
