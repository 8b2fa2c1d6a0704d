// The library's own reconnect (option reconnect) against zarvsim's faults,
// with a second server in the list: 520 instead of 505, the backoff on the
// fake clock, failover, the watch list replayed, DisConnect during the wait,
// never two links at once; a link lost on its way up (closed right after the
// accept, refused, closed in the login wait) the same way; and with the
// option off, the classic 505 on a link no longer reported connected.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e_fixture.h"
#include "platform/thread.h"
#include "silent_peers.h"
#include "wire_bytes.h"

namespace zarv {
void PrintTo(SessionState state, std::ostream* os) { *os << SessionStateName(state); }
}  // namespace zarv

namespace {

using e2e::E2eTest;
using e2e::FakeClockTest;
using zarv::SessionState;
using zarvtest::Bytes;
using zarvtest::Hex;

// The attempt numbers of every 521, besides the sink's record of each delivery.
std::mutex g_attemptsLock;
std::vector<uint32_t> g_attempts;

int Callback(int msgType, unsigned int packetID, void* profile, void* packet) {
  if (msgType == ZARV_MSG_RECONNECTING && packet != nullptr) {
    std::lock_guard<std::mutex> lock(g_attemptsLock);
    g_attempts.push_back(*static_cast<const uint32_t*>(packet));
  }
  return zarvtest::CoreSink::Callback(msgType, packetID, profile, packet);
}

bool NoLibraryThreadLeft() {
  for (int i = 0; i < 600; ++i) {
    if (zarv::platform::LiveThreadCount() == 0) return true;
    e2e::SleepMs(5);
  }
  return false;
}

std::vector<uint32_t> Attempts() {
  std::lock_guard<std::mutex> lock(g_attemptsLock);
  return g_attempts;
}

// Servers that say nothing unasked (no rules, no keep-alives): only the fake
// clock moves the timers.
zarvsim::ServerOptions Quiet() {
  zarvsim::ServerOptions options;
  options.answerCodeRules = false;
  return options;
}

zarv::LibraryOptions Reconnecting(uint32_t firstMs = 100, uint32_t maxMs = 400, uint32_t jitter = 0,
                                  uint32_t attempts = 0) {
  zarv::LibraryOptions o;
  o.reconnect = true;
  o.reconnectFirstDelayMs = firstMs;
  o.reconnectMaxDelayMs = maxMs;
  o.reconnectJitterPercent = jitter;
  o.reconnectMaxAttempts = attempts;
  return o;
}

// The byte example's list: 600000.SH with numbers 3 and 8 (given unsorted).
struct Items {
  uint16_t shIds[2] = {8, 3};
  uint16_t szIds[1] = {5};
  WatchItem sh{};
  WatchItem sz{};
  Items() {
    std::snprintf(sh.code, sizeof(sh.code), "600000.SH");
    sh.indicatorIds = shIds;
    sh.indicatorCount = 2;
    std::snprintf(sz.code, sizeof(sz.code), "000001.SZ");
    sz.indicatorIds = szIds;
    sz.indicatorCount = 1;
  }
};

// The masked subscribe frames (24) a server received.
std::vector<Bytes> SubscribeFrames(const zarvsim::Server& server) {
  std::vector<Bytes> frames;
  for (const auto& f : server.Received())
    if (f.msgType == 24) frames.push_back(f.frame);
  return frames;
}

// Subscribing 600000.SH with 3 and 8, nothing to unsubscribe: the body before
// the trailer, after the one-byte length.
const Bytes kSubscribeBody = Hex("98 80 80 80 82 83 88 81 BC 80 81 C0");

void ExpectExampleSubscribe(const Bytes& frame) {
  ASSERT_EQ(frame.size(), 1 + kSubscribeBody.size() + 5 + 1);
  EXPECT_EQ(Bytes(frame.begin() + 1, frame.begin() + 1 + static_cast<long>(kSubscribeBody.size())),
            kSubscribeBody);
  EXPECT_EQ(frame[1 + kSubscribeBody.size()], 0x01);  // the packet-ID trailer follows
}

class ReconnectTest : public FakeClockTest {
 protected:
  void SetUp() override {
    FakeClockTest::SetUp();
    std::lock_guard<std::mutex> lock(g_attemptsLock);
    g_attempts.clear();
  }
  void TearDown() override {
    zarvtest::Sink().SetAction(nullptr);
    comm_.reset();
    a_.reset();
    b_.reset();
    FakeClockTest::TearDown();
  }

  // Server a first in the list, then b (or a port with nothing listening).
  void ConnectBoth(const zarv::LibraryOptions& options, zarvsim::ServerOptions a = Quiet(),
                   zarvsim::ServerOptions b = Quiet(), bool bListens = true) {
    a_ = std::make_unique<zarvsim::Server>(a);
    ASSERT_TRUE(a_->Start());
    uint16_t portB = zarvtest::RefusingPort();
    if (bListens) {
      b_ = std::make_unique<zarvsim::Server>(b);
      ASSERT_TRUE(b_->Start());
      portB = b_->Port();
    }
    std::snprintf(info_.AddressList, sizeof(info_.AddressList), "127.0.0.1:%u;127.0.0.1:%u", a_->Port(),
                  portB);
    std::snprintf(info_.userName, sizeof(info_.userName), "e2e");
    comm_ = std::make_unique<zarv::ZarvComm>(&env_);
    ASSERT_EQ(comm_->Initialize(&Callback, &info_), 0);
    comm_->SetOptions(options);
    zarv::ResetLiveLinkHighWaterForTesting();
    ASSERT_EQ(comm_->Connect(nullptr), 0);
    ASSERT_TRUE(zarvtest::Sink().WaitCount(80, 1, 3000));
  }

  bool StateIs(SessionState r) {
    for (int i = 0; i < 600; ++i) {
      if (comm_->SessionStateNow() == r) return true;
      e2e::SleepMs(5);
    }
    return false;
  }

  // A link lost on its receive thread is torn down by the timer thread, at
  // once on the fake clock's current time; the first wait follows.
  bool ReachesTheWait() {
    for (int i = 0; i < 600; ++i) {
      const SessionState r = comm_->SessionStateNow();
      if (r == SessionState::kLost) env_.Advance(0);
      if (comm_->SessionStateNow() == SessionState::kBackoff) return true;
      e2e::SleepMs(5);
    }
    return false;
  }

  void SubscribeThenDropOne() {
    Items items;
    WatchItem both[2] = {items.sh, items.sz};
    ASSERT_EQ(comm_->SetWatchList(both, 2, nullptr, 0), 0);
    ASSERT_EQ(comm_->SetWatchList(nullptr, 0, &items.sz, 1), 0);
    ASSERT_TRUE(a_->WaitFor([&] { return a_->SubscribeCount() == 2; }, 3000));
  }

  std::unique_ptr<zarvsim::Server> a_;
  std::unique_ptr<zarvsim::Server> b_;
};

// --- Faults --------------------------------------------------------------------

enum class Fault { kClose, kReset, kSilence, kRefusal };

struct FaultRow {
  const char* name;
  Fault fault;
};

void PrintTo(const FaultRow& row, std::ostream* os) { *os << row.name; }

class ReconnectFaultTest : public ReconnectTest, public ::testing::WithParamInterface<FaultRow> {};

// Server a fails; the next server in the list takes over (for refusal, b
// accepts and closes at once, so the second attempt goes back to a). The
// restored server gets the host's net list as one subscribe, byte for byte.
TEST_P(ReconnectFaultTest, RestoresOnTheNextServerAndReplaysTheWatchList) {
  const Fault fault = GetParam().fault;
  zarvsim::ServerOptions b = Quiet();
  b.refuse = fault == Fault::kRefusal;
  ConnectBoth(Reconnecting(100, 400), Quiet(), b);
  SubscribeThenDropOne();

  switch (fault) {
    case Fault::kClose:
    case Fault::kRefusal:
      ASSERT_TRUE(a_->CloseClient());
      break;
    case Fault::kReset:
      ASSERT_TRUE(a_->ResetClient());
      break;
    case Fault::kSilence:
      env_.Advance(399);
      EXPECT_EQ(Count(ZARV_MSG_LINK_LOST), 0u);
      env_.Advance(1);  // the watchdog trips
      break;
  }
  ASSERT_TRUE(zarvtest::Sink().WaitCount(ZARV_MSG_LINK_LOST, 1, 3000));
  ASSERT_TRUE(ReachesTheWait());
  EXPECT_EQ(comm_->State(), zarv::LinkState::kConnecting);
  EXPECT_EQ(Count(ZARV_MSG_RECONNECTING), 0u);

  env_.Advance(99);
  EXPECT_EQ(Count(ZARV_MSG_RECONNECTING), 0u);
  env_.Advance(1);
  EXPECT_EQ(Attempts(), std::vector<uint32_t>({1}));
  zarvsim::Server* restored = b_.get();
  if (fault == Fault::kRefusal) {
    ASSERT_TRUE(b_->WaitFor([&] { return b_->ConnectionCount() == 1; }, 3000));
    ASSERT_TRUE(ReachesTheWait());
    env_.Advance(200);  // doubled
    EXPECT_EQ(Attempts(), std::vector<uint32_t>({1, 2}));
    restored = a_.get();
  }
  ASSERT_TRUE(zarvtest::Sink().WaitCount(ZARV_MSG_LINK_RESTORED, 1, 3000));
  EXPECT_EQ(comm_->State(), zarv::LinkState::kConnected);
  EXPECT_EQ(comm_->ReconnectCount(), 1u);
  ZarvStatistics stats{};
  stats.size = sizeof stats;
  intptr_t cell = reinterpret_cast<intptr_t>(&stats);
  ASSERT_EQ(comm_->GetZarvStatus(ZARV_STATUS_STATISTICS, &cell), 0);
  EXPECT_GE(stats.reconnects, 1u);

  const size_t first = restored == a_.get() ? 2 : 0;  // a still holds the host's own two
  ASSERT_TRUE(restored->WaitFor([&] { return SubscribeFrames(*restored).size() > first; }, 3000));
  const std::vector<Bytes> replayed = SubscribeFrames(*restored);
  ASSERT_EQ(replayed.size(), first + 1);
  ExpectExampleSubscribe(replayed[first]);

  EXPECT_EQ(Count(ZARV_MSG_LINK_LOST), 1u);
  EXPECT_EQ(Count(ZARV_MSG_CONNECTION_LOST), 0u);
  EXPECT_EQ(Count(ZARV_MSG_RECONNECT_GAVE_UP), 0u);
  EXPECT_LE(zarv::LiveLinkHighWaterForTesting(), 1u);
  // 522 comes when the new link's login answer has been decoded and the list
  // sent: right before that answer's own 80 (the first 80 is the old link's),
  // which the receive thread delivers right after.
  ASSERT_TRUE(zarvtest::Sink().WaitCount(80, 2, 3000));
  const auto all = zarvtest::Sink().Snapshot();
  size_t at = all.size();
  size_t loginsBefore = 0;
  for (size_t i = 0; i < all.size() && at == all.size(); ++i) {
    if (all[i].msgType == ZARV_MSG_LINK_RESTORED) at = i;
    if (all[i].msgType == 80) ++loginsBefore;
  }
  ASSERT_LT(at + 1, all.size());
  EXPECT_EQ(loginsBefore, 1u);
  EXPECT_EQ(all[at + 1].msgType, 80);
  EXPECT_EQ(restored->LoginAnswerCount(), fault == Fault::kRefusal ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Faults, ReconnectFaultTest,
                         ::testing::Values(FaultRow{"close", Fault::kClose}, FaultRow{"reset", Fault::kReset},
                                           FaultRow{"silence", Fault::kSilence},
                                           FaultRow{"refusal", Fault::kRefusal}),
                         [](const auto& row) { return std::string(row.param.name); });

// --- What the server holds ----------------------------------------------------

// One security and its numbers, as a server reads them.
using Held = std::vector<std::pair<std::string, std::vector<uint32_t>>>;

// The net of the masked subscribe frames a server read (zarvsim's own code
// reader): per security the numbers subscribed and not unsubscribed since,
// in first-subscribed order.
Held NetHeld(const zarvsim::Server& server) {
  Held held;
  auto find = [&](const std::string& code) {
    return std::find_if(held.begin(), held.end(), [&](const auto& e) { return e.first == code; });
  };
  for (const Bytes& frame : SubscribeFrames(server)) {
    const zarvsim::DecodedWatchList list = zarvsim::DecodeWatchRequest(frame);
    EXPECT_TRUE(list.wellFormed);
    for (const auto& item : list.unsubscribe) {
      auto at = find(item.code);
      if (at == held.end()) continue;
      for (uint32_t id : item.indicators)
        at->second.erase(std::remove(at->second.begin(), at->second.end(), id), at->second.end());
      if (at->second.empty()) held.erase(at);
    }
    for (const auto& item : list.items) {
      if (item.indicators.empty()) continue;
      auto at = find(item.code);
      if (at == held.end()) at = held.insert(held.end(), {item.code, {}});
      for (uint32_t id : item.indicators)
        if (std::find(at->second.begin(), at->second.end(), id) == at->second.end()) at->second.push_back(id);
      std::sort(at->second.begin(), at->second.end());
    }
  }
  return held;
}

// '6' with the high bit set, then 00020.SH: the server reads 600020.SH.
constexpr char kHighBit600020[] =
    "\xB6"
    "00020.SH";

// Codes the host writes differently but the server reads as one security, and
// an empty code (read as .XX) in the middle of a list: after the loss, the
// next server gets exactly what the first one held.
TEST_F(ReconnectTest, TheReplayIsWhatTheLostServerHeld) {
  ConnectBoth(Reconnecting(100, 400), Quiet(), Quiet());
  struct Row {
    const char* code;
    uint16_t id;
  };
  const Row subscribed[] = {
      {"600000.sh", 3}, {"0600004.SH", 3}, {kHighBit600020, 3}, {"ABCDEFGHIJKLMNOPQRSTUVWXYZ.SH123", 3},
      {"600005.SH", 3}, {"", 8},           {"600006.SH", 5}};
  const Row unsubscribed[] = {{"600000.SH", 3},
                              {"600004.SH", 3},
                              {"600020.SH", 3},
                              {"ABCDEFGHIJKLMNOPQRSTUVWXYZ.SH456", 3},
                              {"600005.SH", 3}};
  auto build = [](const auto& rows, std::vector<WatchItem>& items, std::vector<uint16_t>& ids) {
    ids.clear();
    for (const Row& r : rows) ids.push_back(r.id);
    items.assign(std::size(rows), WatchItem{});
    for (size_t i = 0; i < items.size(); ++i) {
      std::memcpy(items[i].code, rows[i].code, strnlen(rows[i].code, sizeof(items[i].code)));
      items[i].indicatorIds = &ids[i];
      items[i].indicatorCount = 1;
    }
  };
  std::vector<WatchItem> sub, unsub;
  std::vector<uint16_t> subIds, unsubIds;
  build(subscribed, sub, subIds);
  build(unsubscribed, unsub, unsubIds);
  ASSERT_EQ(comm_->SetWatchList(sub.data(), static_cast<uint32_t>(sub.size()), nullptr, 0), 0);
  ASSERT_EQ(comm_->SetWatchList(nullptr, 0, unsub.data(), static_cast<int32_t>(unsub.size())), 0);
  ASSERT_TRUE(a_->WaitFor([&] { return a_->SubscribeCount() == 2; }, 3000));
  const Held before = NetHeld(*a_);
  ASSERT_EQ(before, Held({{".XX", {8}}, {"600006.SH", {5}}}));

  ASSERT_TRUE(a_->CloseClient());
  ASSERT_TRUE(zarvtest::Sink().WaitCount(ZARV_MSG_LINK_LOST, 1, 3000));
  ASSERT_TRUE(ReachesTheWait());
  env_.Advance(100);
  ASSERT_TRUE(zarvtest::Sink().WaitCount(ZARV_MSG_LINK_RESTORED, 1, 3000));
  ASSERT_TRUE(b_->WaitFor([&] { return b_->SubscribeCount() == 1; }, 3000));
  ASSERT_EQ(SubscribeFrames(*b_).size(), 1u);
  EXPECT_EQ(NetHeld(*b_), before);
}

// --- Backoff -------------------------------------------------------------------

struct BackoffRow {
  const char* name;
  uint32_t firstMs, maxMs, jitter, attempts;
  std::vector<std::pair<uint32_t, uint32_t>> bounds;  // per attempt: earliest, latest wait
};

void PrintTo(const BackoffRow& row, std::ostream* os) { *os << row.name; }

class ReconnectBackoffTest : public ReconnectTest, public ::testing::WithParamInterface<BackoffRow> {};

// Both servers gone: every attempt fails at once. Each wait is measured on the
// fake clock in 1 ms steps; after the last attempt, 523 then 505, and nothing
// more is tried.
TEST_P(ReconnectBackoffTest, WaitsDoubleUpToTheCapWithinTheJitterThenGiveUp) {
  const BackoffRow& row = GetParam();
  ConnectBoth(Reconnecting(row.firstMs, row.maxMs, row.jitter, row.attempts), Quiet(), Quiet(), false);
  a_->Stop();
  ASSERT_TRUE(ReachesTheWait());

  for (size_t n = 0; n < row.bounds.size(); ++n) {
    uint32_t waited = 0;
    while (Count(ZARV_MSG_RECONNECTING) == n && waited <= row.bounds[n].second) {
      env_.Advance(1);
      ++waited;
    }
    EXPECT_GE(waited, row.bounds[n].first) << "attempt " << n + 1;
    EXPECT_LE(waited, row.bounds[n].second) << "attempt " << n + 1;
    ASSERT_EQ(Count(ZARV_MSG_RECONNECTING), n + 1);
  }
  std::vector<uint32_t> expected;
  for (uint32_t n = 1; n <= row.bounds.size(); ++n) expected.push_back(n);
  EXPECT_EQ(Attempts(), expected);

  const auto all = zarvtest::Sink().Snapshot();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[all.size() - 2].msgType, ZARV_MSG_RECONNECT_GAVE_UP);
  EXPECT_EQ(all.back().msgType, ZARV_MSG_CONNECTION_LOST);
  EXPECT_EQ(Count(ZARV_MSG_CONNECTION_LOST), 1u);
  EXPECT_EQ(comm_->State(), zarv::LinkState::kDisconnected);
  EXPECT_EQ(comm_->SessionStateNow(), SessionState::kDisconnected);

  env_.Advance(100000);
  EXPECT_EQ(Count(ZARV_MSG_RECONNECTING), row.bounds.size());
  EXPECT_EQ(comm_->ReconnectCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Backoff, ReconnectBackoffTest,
    ::testing::Values(BackoffRow{"doubling_to_the_cap",
                                 100,
                                 1000,
                                 0,
                                 5,
                                 {{100, 100}, {200, 200}, {400, 400}, {800, 800}, {1000, 1000}}},
                      BackoffRow{"low_cap", 100, 250, 0, 4, {{100, 100}, {200, 200}, {250, 250}, {250, 250}}},
                      BackoffRow{"one_attempt", 50, 50, 0, 1, {{50, 50}}},
                      BackoffRow{"jitter_25", 200, 10000, 25, 3, {{150, 250}, {300, 500}, {600, 1000}}},
                      BackoffRow{
                          "jitter_under_the_cap", 300, 400, 50, 3, {{150, 400}, {200, 400}, {200, 400}}}),
    [](const auto& row) { return std::string(row.param.name); });

// After giving up the host is back in the classic state: its own connect works.
TEST_F(ReconnectTest, AfterGivingUpTheHostConnectsItself) {
  ConnectBoth(Reconnecting(10, 10, 0, 1), Quiet(), Quiet(), false);
  const uint16_t port = a_->Port();
  a_->Stop();
  ASSERT_TRUE(ReachesTheWait());
  env_.Advance(10);
  ASSERT_EQ(Count(ZARV_MSG_RECONNECT_GAVE_UP), 1u);
  zarvsim::ServerOptions again = Quiet();
  again.port = port;
  a_ = std::make_unique<zarvsim::Server>(again);
  ASSERT_TRUE(a_->Start());
  EXPECT_EQ(comm_->Connect(nullptr), 0);
  EXPECT_TRUE(zarvtest::Sink().WaitCount(80, 2, 3000));
  EXPECT_EQ(Count(ZARV_MSG_LINK_RESTORED), 0u);
}

// A restored link forgets the outage before it: the next one starts again at
// attempt 1 after the first delay and gets every attempt before giving up.
// b accepts and closes at once, so an attempt on b fails and the next goes to a.
TEST_F(ReconnectTest, TheNextOutageStartsAgainAtTheFirstAttempt) {
  zarvsim::ServerOptions b = Quiet();
  b.refuse = true;
  ConnectBoth(Reconnecting(100, 1000, 0, 3), Quiet(), b);

  // The wait before the next 521 on the fake clock, in 1 ms steps (bounded);
  // an attempt on b fails only once b's close has been seen.
  auto nextWait = [&](uint32_t limit) {
    const size_t before = Count(ZARV_MSG_RECONNECTING);
    uint32_t waited = 0;
    while (Count(ZARV_MSG_RECONNECTING) == before && waited <= limit) {
      env_.Advance(1);
      ++waited;
    }
    return waited;
  };
  auto failOnB = [&](uint32_t connections) {
    ASSERT_TRUE(b_->WaitFor([&] { return b_->ConnectionCount() == connections; }, 3000));
    ASSERT_TRUE(ReachesTheWait());
  };

  // The first outage: attempt 1 fails on b, attempt 2 restores on a.
  ASSERT_TRUE(a_->CloseClient());
  ASSERT_TRUE(ReachesTheWait());
  ASSERT_EQ(nextWait(1000), 100u);
  ASSERT_NO_FATAL_FAILURE(failOnB(1));
  ASSERT_EQ(nextWait(1000), 200u);
  ASSERT_TRUE(zarvtest::Sink().WaitCount(ZARV_MSG_LINK_RESTORED, 1, 3000));
  EXPECT_EQ(Attempts(), (std::vector<uint32_t>{1, 2}));

  // The second: a is gone for good; 1, 2 and 3 again, each after its own delay.
  ASSERT_TRUE(a_->WaitFor([&] { return a_->HasClient(); }, 3000));
  a_->Stop();
  ASSERT_TRUE(zarvtest::Sink().WaitCount(ZARV_MSG_LINK_LOST, 2, 3000));
  ASSERT_TRUE(ReachesTheWait());
  ASSERT_EQ(nextWait(1000), 100u);
  ASSERT_NO_FATAL_FAILURE(failOnB(2));
  ASSERT_EQ(nextWait(1000), 200u);  // a refuses: the wait follows at once
  ASSERT_TRUE(StateIs(SessionState::kBackoff));
  ASSERT_EQ(nextWait(1000), 400u);
  // The last attempt fails on b too: the timer thread tears it down and gives up.
  ASSERT_TRUE(b_->WaitFor([&] { return b_->ConnectionCount() == 3; }, 3000));
  for (int i = 0; i < 600 && Count(ZARV_MSG_RECONNECT_GAVE_UP) == 0; ++i) {
    if (comm_->SessionStateNow() == SessionState::kLost) env_.Advance(0);
    e2e::SleepMs(5);
  }
  ASSERT_EQ(Count(ZARV_MSG_RECONNECT_GAVE_UP), 1u);
  EXPECT_EQ(Attempts(), (std::vector<uint32_t>{1, 2, 1, 2, 3}));
  EXPECT_EQ(Count(ZARV_MSG_CONNECTION_LOST), 1u);
  EXPECT_EQ(comm_->ReconnectCount(), 1u);
  EXPECT_EQ(comm_->State(), zarv::LinkState::kDisconnected);
}

// --- DisConnect ------------------------------------------------------------------

// DisConnect while the library waits: it returns at once, the wait is gone,
// nothing reconnects afterwards and the list is forgotten.
TEST_F(ReconnectTest, DisconnectDuringTheWaitStopsEverything) {
  ConnectBoth(Reconnecting(1000, 1000));
  SubscribeThenDropOne();
  ASSERT_TRUE(a_->CloseClient());
  ASSERT_TRUE(ReachesTheWait());
  EXPECT_EQ(env_.ArmedCount(), 1u);  // the wait alone

  EXPECT_EQ(comm_->Disconnect(), 0);
  EXPECT_EQ(comm_->State(), zarv::LinkState::kDisconnected);
  EXPECT_EQ(comm_->SessionStateNow(), SessionState::kDisconnected);
  EXPECT_TRUE(comm_->WatchListPart().Empty());
  EXPECT_EQ(env_.ArmedCount(), 0u);

  env_.Advance(60000);
  EXPECT_EQ(Count(ZARV_MSG_RECONNECTING), 0u);
  EXPECT_EQ(a_->ConnectionCount(), 1u);
  EXPECT_EQ(b_->ConnectionCount(), 0u);
  EXPECT_EQ(Count(ZARV_MSG_CONNECTION_LOST), 0u);
}

// DisConnect before the timer thread tore the lost link down: the disconnect
// does it, and nothing follows.
TEST_F(ReconnectTest, DisconnectBeforeTheTeardownTearsDownItself) {
  ConnectBoth(Reconnecting(100, 100));
  ASSERT_TRUE(a_->CloseClient());
  ASSERT_TRUE(StateIs(SessionState::kLost));
  EXPECT_EQ(comm_->Disconnect(), 0);
  EXPECT_EQ(comm_->State(), zarv::LinkState::kDisconnected);
  EXPECT_EQ(comm_->SessionStateNow(), SessionState::kDisconnected);
  EXPECT_EQ(env_.ArmedCount(), 0u);
  EXPECT_TRUE(NoLibraryThreadLeft());
  env_.Advance(100000);
  EXPECT_EQ(Count(ZARV_MSG_RECONNECTING), 0u);
  EXPECT_EQ(b_->ConnectionCount(), 0u);
}

// DisConnect from the host's callback of 521 (on the timer thread): the
// attempt that was about to start does not.
TEST_F(ReconnectTest, DisconnectFromTheReconnectingCallbackCancelsTheAttempt) {
  ConnectBoth(Reconnecting(100, 100));
  zarv::ZarvComm* comm = comm_.get();
  zarvtest::Sink().SetAction([comm](const zarvtest::Delivery& d) {
    if (d.msgType == ZARV_MSG_RECONNECTING) {
      EXPECT_EQ(comm->Disconnect(), 0);
    }
  });
  ASSERT_TRUE(a_->CloseClient());
  ASSERT_TRUE(ReachesTheWait());
  env_.Advance(100);
  EXPECT_EQ(Count(ZARV_MSG_RECONNECTING), 1u);
  EXPECT_EQ(comm_->State(), zarv::LinkState::kDisconnected);
  env_.Advance(10000);
  EXPECT_EQ(Count(ZARV_MSG_RECONNECTING), 1u);
  EXPECT_EQ(b_->ConnectionCount(), 0u);
  EXPECT_EQ(a_->ConnectionCount(), 1u);
}

// An attempt waiting on a TCP connect that gets no answer (the next server's
// queue is full) ends with a disconnect from a host thread, within a second.
TEST_F(ReconnectTest, DisconnectEndsAnAttemptWaitingOnATcpConnect) {
  zarvtest::FullListener silent;
  ASSERT_TRUE(silent.Full()) << "the accept queue did not fill";
  a_ = std::make_unique<zarvsim::Server>(Quiet());
  ASSERT_TRUE(a_->Start());
  std::snprintf(info_.AddressList, sizeof(info_.AddressList), "127.0.0.1:%u;127.0.0.1:%u", a_->Port(),
                silent.Port());
  std::snprintf(info_.userName, sizeof(info_.userName), "e2e");
  comm_ = std::make_unique<zarv::ZarvComm>(&env_);
  ASSERT_EQ(comm_->Initialize(&Callback, &info_), 0);
  comm_->SetOptions(Reconnecting(100, 100));
  ASSERT_EQ(comm_->Connect(nullptr), 0);
  ASSERT_TRUE(zarvtest::Sink().WaitCount(80, 1, 3000));
  ASSERT_TRUE(a_->CloseClient());
  ASSERT_TRUE(ReachesTheWait());
  // The attempt runs on the stepping thread, at the second server.
  std::thread stepping([&] { env_.Advance(100); });
  ASSERT_TRUE(StateIs(SessionState::kAttempting));
  e2e::SleepMs(50);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point asked = Clock::now();
  EXPECT_EQ(comm_->Disconnect(), 0);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count(), 1000);
  stepping.join();
  EXPECT_EQ(comm_->State(), zarv::LinkState::kDisconnected);
  EXPECT_EQ(comm_->SessionStateNow(), SessionState::kDisconnected);
  EXPECT_EQ(Count(ZARV_MSG_RECONNECTING), 1u);
  EXPECT_EQ(Count(ZARV_MSG_LINK_RESTORED), 0u);
  EXPECT_TRUE(NoLibraryThreadLeft());
  env_.Advance(10000);
  EXPECT_EQ(Count(ZARV_MSG_RECONNECTING), 1u);
}

// While the library waits it is not connected, and the host's connect is refused busy.
TEST_F(ReconnectTest, DuringTheWaitNotConnectedAndHostConnectIsBusy) {
  ConnectBoth(Reconnecting(1000, 1000));
  ASSERT_TRUE(a_->CloseClient());
  ASSERT_TRUE(ReachesTheWait());
  EXPECT_EQ(comm_->GetZarvStatus(900, nullptr), 0);
  EXPECT_EQ(comm_->Connect(nullptr), -2);
  EXPECT_EQ(comm_->Connect(&info_), -2);
  EXPECT_EQ(comm_->SessionStateNow(), SessionState::kBackoff);
}

// --- The list ----------------------------------------------------------------------

// A subscribe made while the library waits is not sent then, but replayed.
TEST_F(ReconnectTest, SubscribeDuringTheWaitIsReplayed) {
  ConnectBoth(Reconnecting(100, 100));
  ASSERT_TRUE(a_->CloseClient());
  ASSERT_TRUE(ReachesTheWait());
  Items items;
  EXPECT_EQ(comm_->SetWatchList(&items.sh, 1, nullptr, 0), 0);
  env_.Advance(100);
  ASSERT_TRUE(zarvtest::Sink().WaitCount(ZARV_MSG_LINK_RESTORED, 1, 3000));
  ASSERT_TRUE(b_->WaitFor([&] { return !SubscribeFrames(*b_).empty(); }, 3000));
  const std::vector<Bytes> replayed = SubscribeFrames(*b_);
  ASSERT_EQ(replayed.size(), 1u);
  ExpectExampleSubscribe(replayed[0]);
  EXPECT_TRUE(SubscribeFrames(*a_).empty());
}

// The host's own new link starts a new list: nothing of the old one is replayed.
TEST_F(ReconnectTest, HostConnectWithNewSettingsForgetsTheList) {
  ConnectBoth(Reconnecting(100, 100));
  SubscribeThenDropOne();
  ASSERT_FALSE(comm_->WatchListPart().Empty());
  ASSERT_EQ(comm_->Connect(&info_), 0);
  EXPECT_TRUE(comm_->WatchListPart().Empty());
  ASSERT_TRUE(zarvtest::Sink().WaitCount(80, 2, 3000));
  // The same server (the list starts at its head again), the link restored
  // after a drop with nothing to replay.
  ASSERT_TRUE(a_->WaitFor([&] { return a_->HasClient(); }, 3000));
  ASSERT_TRUE(a_->CloseClient());
  ASSERT_TRUE(ReachesTheWait());
  env_.Advance(100);
  ASSERT_TRUE(zarvtest::Sink().WaitCount(ZARV_MSG_LINK_RESTORED, 1, 3000));
  // A replay would have been queued before 522: a packet queued after it
  // reaching the server means nothing was replayed.
  const Bytes heartbeat = Hex("81 BA BA");
  ASSERT_EQ(comm_->SchedulePacket(heartbeat.data(), static_cast<int64_t>(heartbeat.size())), 0);
  ASSERT_TRUE(b_->WaitFor([&] { return b_->HeartbeatCount() == 1; }, 3000));
  EXPECT_TRUE(SubscribeFrames(*b_).empty());
}

// --- Option off ------------------------------------------------------------------

TEST_F(ReconnectTest, OptionOffStillDelivers505AndNothingReconnects) {
  ConnectBoth(zarv::LibraryOptions{});
  ASSERT_TRUE(a_->CloseClient());
  ASSERT_TRUE(zarvtest::Sink().WaitCount(ZARV_MSG_CONNECTION_LOST, 1, 3000));
  // The receive thread has told its 505 and ended; whatever could follow
  // (a wait, an attempt) runs on this thread inside Advance.
  env_.Advance(100000);
  EXPECT_EQ(Count(ZARV_MSG_LINK_LOST), 0u);
  EXPECT_EQ(Count(ZARV_MSG_RECONNECTING), 0u);
  EXPECT_EQ(Count(ZARV_MSG_LINK_RESTORED), 0u);
  EXPECT_EQ(a_->ConnectionCount(), 1u);
  EXPECT_EQ(b_->ConnectionCount(), 0u);
  // The host holds a dead link until it disconnects; it is not reported connected.
  EXPECT_EQ(comm_->SessionStateNow(), SessionState::kDead);
  EXPECT_EQ(comm_->GetZarvStatus(900, nullptr), 0);
  EXPECT_EQ(comm_->Disconnect(), 0);
  EXPECT_EQ(comm_->SessionStateNow(), SessionState::kDisconnected);
}

// A Connect on the link the server closed makes a new one (at the next server
// of the list) rather than answering 0 for the closed one.
TEST_F(ReconnectTest, OptionOffAConnectOnTheClosedLinkMakesANewOne) {
  ConnectBoth(zarv::LibraryOptions{});
  ASSERT_TRUE(a_->CloseClient());
  ASSERT_TRUE(zarvtest::Sink().WaitCount(ZARV_MSG_CONNECTION_LOST, 1, 3000));
  ASSERT_TRUE(e2e::Eventually([&] { return comm_->SessionStateNow() == SessionState::kDead; }, 3000));
  EXPECT_EQ(comm_->Connect(nullptr), 0);
  ASSERT_TRUE(zarvtest::Sink().WaitCount(80, 2, 3000));
  EXPECT_EQ(comm_->GetZarvStatus(900, nullptr), 1);
  EXPECT_EQ(a_->ConnectionCount(), 1u);
  EXPECT_EQ(b_->ConnectionCount(), 1u);
  EXPECT_LE(zarv::LiveLinkHighWaterForTesting(), 1u);
}

// --- Losses on the way up ------------------------------------------------------------

// How the one server in the list fails the host's connect.
enum class Way {
  kCloseAfterAccept,  // accepts, then closes at once
  kRefused,           // nothing listens
  kLoginWait,         // accepts, never answers the login, then closes
};

struct WayRow {
  const char* name;
  Way way;
  int connectResult;  // what the host's Connect returns
};

void PrintTo(const WayRow& row, std::ostream* os) { *os << row.name; }

class LossOnTheWayUpTest : public ReconnectTest, public ::testing::WithParamInterface<WayRow> {
 protected:
  // The one server, failing the way of the row; the host's connect's result.
  int ConnectFailing(const zarv::LibraryOptions& options) {
    const Way way = GetParam().way;
    uint16_t port = zarvtest::RefusingPort();
    if (way != Way::kRefused) {
      zarvsim::ServerOptions o = Quiet();
      o.refuse = way == Way::kCloseAfterAccept;
      if (way == Way::kLoginWait) o.login = zarvsim::LoginAnswer::Never;
      a_ = std::make_unique<zarvsim::Server>(o);
      EXPECT_TRUE(a_->Start());
      port = a_->Port();
    }
    std::snprintf(info_.AddressList, sizeof(info_.AddressList), "127.0.0.1:%u", port);
    std::snprintf(info_.userName, sizeof(info_.userName), "e2e");
    comm_ = std::make_unique<zarv::ZarvComm>(&env_);
    EXPECT_EQ(comm_->Initialize(&Callback, &info_), 0);
    comm_->SetOptions(options);
    const int result = comm_->Connect(nullptr);
    if (way == Way::kLoginWait) {
      EXPECT_TRUE(a_->WaitFor([&] { return a_->LoginCount() == 1; }, 3000));
      EXPECT_TRUE(a_->CloseClient());
    }
    return result;
  }

  // Steps the fake clock until pred holds. A wait, or a restored link whose
  // login is never answered, moves on with the clock; other steps need the
  // link's threads to see their closes in real time (bounded).
  bool StepUntil(const std::function<bool()>& pred) {
    for (int i = 0; i < 5000; ++i) {
      if (pred()) return true;
      const SessionState state = comm_->SessionStateNow();
      if (state == SessionState::kBackoff || state == SessionState::kRestoring) {
        env_.Advance(1);
      } else {
        env_.Advance(0);  // a loss's teardown, or the refused connect's hand-over
        e2e::SleepMs(2);
      }
    }
    return pred();
  }
};

// With the option on, each way is a loss like one while connected: 520 once,
// then the attempts with their waits and, once they ran out, 523 and the one
// 505. No classic 505 while the library reconnects, and status 900 says 0.
TEST_P(LossOnTheWayUpTest, WithTheOptionIsA520AndTheAttempts) {
  ASSERT_EQ(ConnectFailing(Reconnecting(100, 400, 0, 2)), GetParam().connectResult);
  ASSERT_TRUE(StepUntil([&] { return Count(ZARV_MSG_LINK_LOST) + Count(ZARV_MSG_CONNECTION_LOST) != 0; }));
  EXPECT_EQ(Count(ZARV_MSG_CONNECTION_LOST), 0u) << "the first word of the loss is 520";
  ASSERT_TRUE(StepUntil([&] { return Count(ZARV_MSG_LINK_LOST) == 1; }));
  ASSERT_TRUE(ReachesTheWait());
  EXPECT_EQ(Count(ZARV_MSG_CONNECTION_LOST), 0u);
  EXPECT_EQ(comm_->GetZarvStatus(900, nullptr), 0);
  EXPECT_EQ(comm_->Connect(nullptr), -2);  // the library owns the connection now

  ASSERT_TRUE(StepUntil([&] { return Count(ZARV_MSG_RECONNECTING) == 1; }));
  EXPECT_EQ(Count(ZARV_MSG_CONNECTION_LOST), 0u);
  ASSERT_TRUE(StepUntil([&] { return Count(ZARV_MSG_RECONNECT_GAVE_UP) == 1; }));
  EXPECT_EQ(Attempts(), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(Count(ZARV_MSG_LINK_LOST), 1u);
  EXPECT_EQ(Count(ZARV_MSG_LINK_RESTORED), 0u);
  const auto all = zarvtest::Sink().Snapshot();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[all.size() - 2].msgType, ZARV_MSG_RECONNECT_GAVE_UP);
  EXPECT_EQ(all.back().msgType, ZARV_MSG_CONNECTION_LOST);
  EXPECT_EQ(Count(ZARV_MSG_CONNECTION_LOST), 1u);
  EXPECT_EQ(comm_->SessionStateNow(), SessionState::kDisconnected);
  if (a_) {
    EXPECT_EQ(a_->ConnectionCount(), 3u);  // the host's link and the two attempts
  }
  EXPECT_LE(zarv::LiveLinkHighWaterForTesting(), 1u);
}

// With the option off: the classic 505 for a link the server ended, which is
// then not reported connected; a refused connect arms the watchdog alone.
TEST_P(LossOnTheWayUpTest, WithoutTheOptionIsTheClassic505AndNotConnected) {
  const Way way = GetParam().way;
  ASSERT_EQ(ConnectFailing(zarv::LibraryOptions{}), GetParam().connectResult);
  if (way == Way::kRefused) {
    EXPECT_EQ(Count(ZARV_MSG_CONNECTION_LOST), 0u);
    env_.Advance(400);  // the watchdog's period
  }
  ASSERT_TRUE(zarvtest::Sink().WaitCount(ZARV_MSG_CONNECTION_LOST, 1, 3000));
  ASSERT_TRUE(e2e::Eventually([&] { return comm_->GetZarvStatus(900, nullptr) == 0; }, 3000));
  EXPECT_EQ(comm_->SessionStateNow(),
            way == Way::kRefused ? SessionState::kDisconnected : SessionState::kDead);
  env_.Advance(1000);
  EXPECT_EQ(Count(ZARV_MSG_LINK_LOST), 0u);
  EXPECT_EQ(Count(ZARV_MSG_RECONNECTING), 0u);
  if (a_) {
    EXPECT_EQ(a_->ConnectionCount(), 1u);
  }
  EXPECT_EQ(comm_->Disconnect(), 0);
  EXPECT_EQ(comm_->SessionStateNow(), SessionState::kDisconnected);
}

INSTANTIATE_TEST_SUITE_P(Ways, LossOnTheWayUpTest,
                         ::testing::Values(WayRow{"close_after_accept", Way::kCloseAfterAccept, 0},
                                           WayRow{"refused", Way::kRefused, -20},
                                           WayRow{"login_wait", Way::kLoginWait, 0}),
                         [](const auto& row) { return std::string(row.param.name); });

// --- The real clock ---------------------------------------------------------------

// The platform's timer queue and threads (the TSan run covers this): the
// servers drop the link in turn while a host thread keeps changing its list
// and another polls the status; every drop is restored, never with two links.
class RealClockReconnectTest : public E2eTest {
 protected:
  void TearDown() override {
    comm_.reset();
    b_.reset();
    E2eTest::TearDown();
  }
  std::unique_ptr<zarvsim::Server> b_;
};

TEST_F(RealClockReconnectTest, RepeatedDropsAreRestoredWithOneLinkAtATime) {
  server_ = std::make_unique<zarvsim::Server>();
  b_ = std::make_unique<zarvsim::Server>();
  ASSERT_TRUE(server_->Start());
  ASSERT_TRUE(b_->Start());
  std::snprintf(info_.AddressList, sizeof(info_.AddressList), "127.0.0.1:%u;127.0.0.1:%u", server_->Port(),
                b_->Port());
  std::snprintf(info_.userName, sizeof(info_.userName), "e2e");
  comm_ = std::make_unique<zarv::ZarvComm>();
  ASSERT_EQ(comm_->Initialize(&Callback, &info_), 0);
  comm_->SetOptions(Reconnecting(20, 40, 20));
  zarv::ResetLiveLinkHighWaterForTesting();
  ASSERT_EQ(comm_->Connect(nullptr), 0);
  ASSERT_TRUE(zarvtest::Sink().WaitCount(80, 1, 3000));

  std::atomic<bool> done{false};
  std::thread host([&] {
    Items items;
    for (int i = 0; i < 2000 && !done; ++i) {
      comm_->SetWatchList(&items.sh, 1, i % 2 == 0 ? &items.sz : nullptr, i % 2 == 0 ? 1 : 0);
      comm_->GetZarvStatus(900, nullptr);
      e2e::SleepMs(1);
    }
  });
  zarvsim::Server* servers[2] = {server_.get(), b_.get()};
  for (size_t drop = 1; drop <= 4; ++drop) {
    zarvsim::Server* current = servers[(drop - 1) % 2];
    ASSERT_TRUE(current->WaitFor([&] { return current->HasClient(); }, 3000)) << "drop " << drop;
    if (drop % 2 == 0) {
      ASSERT_TRUE(current->ResetClient());
    } else {
      ASSERT_TRUE(current->CloseClient());
    }
    ASSERT_TRUE(zarvtest::Sink().WaitCount(ZARV_MSG_LINK_RESTORED, drop, 5000)) << "drop " << drop;
  }
  done = true;
  host.join();
  EXPECT_EQ(comm_->ReconnectCount(), 4u);
  EXPECT_EQ(Count(ZARV_MSG_CONNECTION_LOST), 0u);
  EXPECT_LE(zarv::LiveLinkHighWaterForTesting(), 1u);

  // A drop followed at once by the host's DisConnect: nothing comes back.
  ASSERT_TRUE(server_->WaitFor([&] { return server_->HasClient() || b_->HasClient(); }, 3000));
  (server_->HasClient() ? server_.get() : b_.get())->CloseClient();
  ASSERT_TRUE(zarvtest::Sink().WaitCount(ZARV_MSG_LINK_LOST, 5, 3000));
  EXPECT_EQ(comm_->Disconnect(), 0);
  const uint32_t connections = server_->ConnectionCount() + b_->ConnectionCount();
  e2e::SleepMs(200);
  EXPECT_EQ(server_->ConnectionCount() + b_->ConnectionCount(), connections);
  EXPECT_EQ(comm_->State(), zarv::LinkState::kDisconnected);
  EXPECT_LE(zarv::LiveLinkHighWaterForTesting(), 1u);
}

}  // namespace
