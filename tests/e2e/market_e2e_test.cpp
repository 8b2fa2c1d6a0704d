// The market feed end to end: Zarvup_SetWatchList's masked subscription is
// answered with 24, then zarvsim pushes 64 and 72 quote updates that reach the
// callback with the subscribed profile and values scaled by the factors in use
// at the time of delivery; unsubscribing stops a security's updates.
//
// The expected raw values come from a second MarketSim of the same seed,
// stepped once per delivered update of a security.
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "coderules/rule_set.h"
#include "e2e_fixture.h"
#include "lib/market.h"
#include "requests/dispatch.h"
#include "zarvcomm.h"

namespace {

constexpr uint64_t kSeed = 7;
const char kRules[] = "*:[*]<3(2)>\nSH:[600000-600999]<3(3)>\n";

struct SeenItem {
  uint16_t id = 0;
  uint16_t kind = 0;
  double d = 0;
  int64_t i64 = 0;
  std::string text;
};

struct SeenRecord {
  std::string code;
  std::vector<SeenItem> items;
};

// One delivery of 24, 25, 33 or 64, copied inside the callback.
struct Seen {
  int msgType = 0;
  uint32_t packetID = 0;
  bool rulesLoaded = false;  // read on the receive thread while delivering
  std::vector<std::pair<std::string, std::vector<uint16_t>>> profile;
  std::vector<SeenRecord> records;
  int queueLevels = -1;  // levels of the first queue, -1 without one
  std::string eventCode;
};

std::mutex g_mu;
std::vector<Seen> g_seen;

int Capture(int msgType, unsigned int packetID, void* profile, void* packet) {
  if ((msgType == 64 || msgType == 24 || msgType == 25 || msgType == 33) && packet != nullptr) {
    Seen s;
    s.msgType = msgType;
    s.packetID = packetID;
    s.rulesLoaded = zarv::RulesLoaded();
    if (const auto* p = static_cast<const DataProfile*>(profile)) {
      const auto* items = static_cast<const WatchItem*>(p->items);
      for (int32_t i = 0; i < p->itemCount; ++i)
        s.profile.push_back(
            {items[i].code,
             std::vector<uint16_t>(items[i].indicatorIds, items[i].indicatorIds + items[i].indicatorCount)});
    }
    const auto* zp = static_cast<const ZarvPacket*>(packet);
    for (const SnapshotRecord* r = zp->snapshotHead; r != nullptr; r = r->next) {
      SeenRecord rec{r->code, {}};
      for (int32_t i = 0; i < r->itemCount; ++i) {
        const IndicatorItem& it = r->items[i];
        SeenItem si{it.id, it.kind, 0, 0, {}};
        if (it.kind == ZARV_KIND_DOUBLE) si.d = it.value.d;
        if (it.kind == ZARV_KIND_INT64) si.i64 = it.value.i64;
        if (it.kind == ZARV_KIND_TEXT && it.value.text != nullptr) si.text = it.value.text;
        rec.items.push_back(si);
      }
      s.records.push_back(std::move(rec));
    }
    if (zp->queueHead != nullptr) s.queueLevels = zp->queueHead->levelCount;
    if (zp->eventHead != nullptr) s.eventCode = zp->eventHead->code;
    std::lock_guard<std::mutex> lock(g_mu);
    g_seen.push_back(std::move(s));
  }
  return zarvtest::CoreSink::Callback(msgType, packetID, profile, packet);
}

std::vector<Seen> SeenSoFar() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_seen;
}

// The 64 deliveries of one code, in order.
std::vector<Seen> UpdatesOf(const std::string& code, bool afterRulesOnly = false) {
  std::vector<Seen> out;
  for (const Seen& s : SeenSoFar())
    if (s.msgType == 64 && !s.records.empty() && s.records[0].code == code &&
        (!afterRulesOnly || s.rulesLoaded))
      out.push_back(s);
  return out;
}

const SeenItem* Find(const SeenRecord& r, uint16_t id) {
  for (const SeenItem& it : r.items)
    if (it.id == id) return &it;
  return nullptr;
}

int64_t Raw(const zarvsim::SimSecurity& s, uint32_t id) {
  for (const auto& e : s.entries)
    if (e.indicator == id) return e.number;
  ADD_FAILURE() << "no entry " << id;
  return 0;
}

class MarketE2e : public e2e::E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    zarv::ResetRulesForTesting();
    zarv::ResetCodeRuleClockForTesting();
    std::lock_guard<std::mutex> lock(g_mu);
    g_seen.clear();
  }
  void TearDown() override {
    if (comm_) comm_->Disconnect();
    E2eTest::TearDown();
    zarv::ResetRulesForTesting();
  }

  void Start(zarvsim::ServerOptions o, uint32_t intervalMs = 20) {
    o.marketFeed = true;
    o.marketIntervalMs = intervalMs;
    o.keepAliveMs = 50;
    o.marketSeed = kSeed;
    server_ = std::make_unique<zarvsim::Server>(o);
    ASSERT_TRUE(server_->Start());
    info_ = e2e::InfoFor(server_->Port());
    comm_ = std::make_unique<zarv::ZarvComm>();
    ASSERT_EQ(comm_->Initialize(&Capture, &info_), 0);
    ASSERT_EQ(comm_->Connect(nullptr), 0);
    ASSERT_TRUE(zarvtest::Sink().WaitCount(80, 1, 3000));
  }

  bool WaitUpdates(const std::string& code, size_t n, bool afterRulesOnly = false) {
    return server_->WaitFor([&] { return UpdatesOf(code, afterRulesOnly).size() >= n; }, 3000);
  }

  // The watch item of a code with its numbers (kept alive for the call).
  struct Watch {
    WatchItem item{};
    std::vector<uint16_t> ids;
    Watch(const char* code, std::vector<uint16_t> numbers) : ids(std::move(numbers)) {
      std::snprintf(item.code, sizeof(item.code), "%s", code);
      item.indicatorIds = ids.data();
      item.indicatorCount = static_cast<int32_t>(ids.size());
    }
  };
};

// 64 and 72 in turn; the rules arrive part way, so the same feed is scaled by
// the built-in factors first and by the served rules afterwards.
TEST_F(MarketE2e, QuotesBeforeAndAfterRules) {
  zarvsim::ServerOptions o;
  o.answerCodeRules = false;  // the rules come later, sent by the test
  o.marketQuoteType = 0;
  Start(o);
  Watch sh("600000.SH", {31, 16, 11, 8, 3, 2});
  Watch hk("0700.HK", {8, 3});
  WatchItem items[] = {sh.item, hk.item};
  ASSERT_EQ(comm_->SetWatchList(items, 2, nullptr, 0), 0);
  ASSERT_TRUE(WaitUpdates("600000.SH", 4));
  ASSERT_TRUE(server_->SendCodeRules(kRules));
  ASSERT_TRUE(server_->WaitFor([] { return zarv::RulesLoaded(); }, 3000));
  ASSERT_TRUE(WaitUpdates("600000.SH", 4, true));
  ASSERT_TRUE(WaitUpdates("0700.HK", 4));

  const std::vector<uint16_t> shIds = {2, 3, 8, 11, 16, 31};  // the request sends them ascending
  const std::vector<uint16_t> hkIds = {3, 8};
  const std::vector<zarvsim::DecodedWatchItem> shWatch = {{"600000.SH", {2, 3, 8, 11, 16, 31}}};
  const std::vector<zarvsim::DecodedWatchItem> hkWatch = {{"0700.HK", {3, 8}}};

  // The answer to the subscription: both securities at their opening values.
  const std::vector<Seen> all = SeenSoFar();
  ASSERT_FALSE(all.empty());
  const Seen& answer = all.front();
  ASSERT_EQ(answer.msgType, 24);
  ASSERT_EQ(answer.profile.size(), 2u);
  EXPECT_EQ(answer.profile[0].first, "600000.SH");
  EXPECT_EQ(answer.profile[0].second, shIds);
  EXPECT_EQ(answer.profile[1].first, "0700.HK");
  EXPECT_EQ(answer.profile[1].second, hkIds);
  zarvsim::MarketSim opening(kSeed);
  const auto open = opening.Values({shWatch[0], hkWatch[0]}, 24);
  ASSERT_EQ(answer.records.size(), 2u);
  EXPECT_DOUBLE_EQ(Find(answer.records[0], 3)->d, Raw(open[0], 3) * 0.01);
  EXPECT_EQ(Find(answer.records[0], 2)->i64, Raw(open[0], 2));
  EXPECT_DOUBLE_EQ(Find(answer.records[1], 3)->d, Raw(open[1], 3) * 0.001);

  // Every update of 600000.SH: the k-th is the replay's k-th step.
  zarvsim::MarketSim replay(kSeed);
  int before = 0, after = 0;
  for (const Seen& s : UpdatesOf("600000.SH")) {
    const zarvsim::SimSecurity want = replay.Step(shWatch, 64)[0];
    ASSERT_EQ(s.profile.size(), 1u);
    EXPECT_EQ(s.profile[0].first, "600000.SH");
    EXPECT_EQ(s.profile[0].second, shIds);
    const SeenRecord& r = s.records[0];
    ASSERT_EQ(r.items.size(), shIds.size());
    // Prices have two decimals by the built-in factors and three by the rules.
    EXPECT_DOUBLE_EQ(Find(r, 3)->d, Raw(want, 3) * (s.rulesLoaded ? 0.001 : 0.01));
    if (s.rulesLoaded) {
      ++after;
      continue;
    }
    ++before;
    EXPECT_EQ(Find(r, 2)->i64, Raw(want, 2));
    EXPECT_EQ(Find(r, 8)->i64, Raw(want, 8));
    EXPECT_DOUBLE_EQ(Find(r, 11)->d, Raw(want, 11) * 0.01);
    EXPECT_DOUBLE_EQ(Find(r, 16)->d, Raw(want, 16) * 0.01);
    EXPECT_EQ(Find(r, 31)->i64, Raw(want, 31));
  }
  EXPECT_GE(before, 4);
  EXPECT_GE(after, 4);

  zarvsim::MarketSim hkReplay(kSeed);
  for (const Seen& s : UpdatesOf("0700.HK")) {
    const zarvsim::SimSecurity want = hkReplay.Step(hkWatch, 64)[0];
    ASSERT_EQ(s.profile.size(), 1u);
    EXPECT_EQ(s.profile[0].second, hkIds);
    EXPECT_EQ(Find(s.records[0], 8)->i64, Raw(want, 8));
    if (!s.rulesLoaded) {
      EXPECT_DOUBLE_EQ(Find(s.records[0], 3)->d, Raw(want, 3) * 0.001);
    }
  }
}

// With the rules loaded before the subscription every update is scaled by them.
TEST_F(MarketE2e, ServedRulesScaleEveryUpdate) {
  for (uint32_t type : {64u, 72u}) {
    SCOPED_TRACE(type);
    zarv::ResetRulesForTesting();
    zarv::ResetCodeRuleClockForTesting();
    {
      std::lock_guard<std::mutex> lock(g_mu);
      g_seen.clear();
    }
    zarvsim::ServerOptions o;
    o.ruleText = kRules;
    o.marketQuoteType = type;
    if (comm_) comm_->Disconnect();
    comm_.reset();
    Start(o);
    ASSERT_TRUE(server_->WaitFor([] { return zarv::RulesLoaded(); }, 3000));
    Watch sh("600000.SH", {3, 5});
    ASSERT_EQ(comm_->SetWatchList(&sh.item, 1, nullptr, 0), 0);
    ASSERT_TRUE(WaitUpdates("600000.SH", 3));
    zarvsim::MarketSim replay(kSeed);
    for (const Seen& s : UpdatesOf("600000.SH")) {
      const zarvsim::SimSecurity want = replay.Step({{"600000.SH", {3, 5}}}, type)[0];
      EXPECT_TRUE(s.rulesLoaded);
      EXPECT_EQ(s.profile[0].second, (std::vector<uint16_t>{3, 5}));
      EXPECT_DOUBLE_EQ(Find(s.records[0], 3)->d, Raw(want, 3) * 0.001);
    }
  }
}

// Level-2 queues and market events come with some of the updates of a
// security that subscribed them.
TEST_F(MarketE2e, QueuesAndEventsNowAndThen) {
  Start({});
  Watch sh("600000.SH", {3, 91, 155});
  ASSERT_EQ(comm_->SetWatchList(&sh.item, 1, nullptr, 0), 0);
  ASSERT_TRUE(WaitUpdates("600000.SH", 10));
  int queues = 0, events = 0;
  for (const Seen& s : UpdatesOf("600000.SH")) {
    if (s.queueLevels >= 0) {
      ++queues;
      EXPECT_GT(s.queueLevels, 0);
      EXPECT_NE(Find(s.records[0], 91), nullptr);
    }
    if (!s.eventCode.empty()) {
      ++events;
      EXPECT_EQ(s.eventCode, "600000.SH");
    }
  }
  EXPECT_GE(queues, 3);  // every third update
  EXPECT_GE(events, 2);  // every fifth update
}

TEST_F(MarketE2e, UnsubscribingStopsTheUpdates) {
  Start({});
  Watch a("600000.SH", {3});
  Watch b("000001.SZ", {3});
  WatchItem both[] = {a.item, b.item};
  ASSERT_EQ(comm_->SetWatchList(both, 2, nullptr, 0), 0);
  ASSERT_TRUE(WaitUpdates("000001.SZ", 2));
  ASSERT_EQ(comm_->SetWatchList(nullptr, 0, &b.item, 1), 0);
  ASSERT_TRUE(server_->WaitFor([&] { return server_->SubscribeCount() == 2; }, 3000));
  const auto subs = server_->Subscriptions();
  ASSERT_EQ(subs.back().unsubscribe.size(), 1u);
  EXPECT_EQ(subs.back().unsubscribe[0].code, "000001.SZ");
  // Updates sent before the server took the request are still on their way:
  // two more of 600000.SH flush them.
  ASSERT_TRUE(WaitUpdates("600000.SH", UpdatesOf("600000.SH").size() + 2));
  const size_t stopped = UpdatesOf("000001.SZ").size();
  ASSERT_TRUE(WaitUpdates("600000.SH", UpdatesOf("600000.SH").size() + 5));
  EXPECT_EQ(UpdatesOf("000001.SZ").size(), stopped);
}

// A verify request (25) and a peek (50) are answered with the current values
// and change nothing about the subscription.
TEST_F(MarketE2e, VerifyAndPeekAnswerTheCurrentValues) {
  Start({}, 60000);  // no market ticks during the test
  Watch verify("000001.SZ", {8, 3});
  Watch peek("600000.SH", {3, 136});
  PeekRequestRecord verifyRecord{1, &verify.item};
  PeekRequestRecord peekRecord{1, &peek.item};
  struct Ask {
    uint32_t requestType;
    PeekRequestRecord* record;
  };
  for (const Ask& ask : {Ask{ZARV_REQ_MASKED_VERIFY, &verifyRecord}, Ask{ZARV_REQ_PEEK, &peekRecord}}) {
    uint32_t id = 77;
    zarv::PacketPtr frame;
    ASSERT_EQ(zarv::EncodeHostRequest(ask.requestType, ask.record, true, &id, frame), zarv::Result::kOk);
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(comm_->SchedulePacket(frame->data, frame->count), 0);
  }
  ASSERT_TRUE(zarvtest::Sink().WaitCount(25, 1, 3000));
  ASSERT_TRUE(zarvtest::Sink().WaitCount(33, 1, 3000));
  EXPECT_EQ(server_->VerifyCount(), 1u);
  EXPECT_EQ(server_->PeekCount(), 1u);
  EXPECT_EQ(server_->SubscribeCount(), 0u);

  zarvsim::MarketSim market(kSeed);
  const auto want = market.Values({{"000001.SZ", {3, 8}}, {"600000.SH", {3, 136}}}, 24);
  for (const Seen& s : SeenSoFar()) {
    SCOPED_TRACE(s.msgType);
    EXPECT_EQ(s.packetID, 77u);
    ASSERT_EQ(s.records.size(), 1u);
    ASSERT_EQ(s.profile.size(), 1u);
    if (s.msgType == 25) {
      EXPECT_EQ(s.profile[0].first, "000001.SZ");
      EXPECT_EQ(s.profile[0].second, (std::vector<uint16_t>{3, 8}));
      EXPECT_DOUBLE_EQ(Find(s.records[0], 3)->d, Raw(want[0], 3) * 0.01);
      EXPECT_EQ(Find(s.records[0], 8)->i64, Raw(want[0], 8));
    } else {
      ASSERT_EQ(s.msgType, 33);
      EXPECT_EQ(s.profile[0].first, "600000.SH");
      // The peek answer sends 136, the factor of the prices after it, first.
      EXPECT_EQ(s.profile[0].second, (std::vector<uint16_t>{136, 3}));
      EXPECT_DOUBLE_EQ(Find(s.records[0], 3)->d, Raw(want[1], 3) * 0.01);
    }
  }
}

}  // namespace
