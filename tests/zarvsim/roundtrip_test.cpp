// What zarvsim sends, decoded by the library's own frame decoder.
#include <gtest/gtest.h>

#include <cwchar>

#include "coderules/factor.h"
#include "coderules/rule_set.h"
#include "lib/series_rank_history.h"
#include "lib/server.h"
#include "messages/messages.h"

namespace zarvsim {
namespace {

// Releases the record under the type held at the end of the scope, also when an ASSERT returns
// early. A test that gives the record away has to replace the pointer first.
struct Decoded {
  void* record = nullptr;
  uint32_t type = 0;
  uint32_t packetID = 0;
  ~Decoded() { zarv::DeleteZarvPacket(record, static_cast<int32_t>(type)); }
};

// Overwrites the pointer without releasing an earlier record, so pass a fresh Decoded each time.
void Decode(const Bytes& f, Decoded& d) {
  d.record = zarv::DecodeMessage(f.data(), f.size(), d.type, d.packetID);
}

TEST(ZarvsimRoundTrip, ServerInfoErrorAndTiming) {
  Decoded info;
  Decode(EncodeServerInfo80(DefaultServerInfo("sim-a"), 9u), info);
  ASSERT_EQ(info.type, 80u);
  EXPECT_EQ(info.packetID, 9u);
  // The record is untyped and each message type has its own struct; the cast is right only because
  // the type was asserted just before.
  auto* s = static_cast<ServerInfoRecord*>(info.record);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->serverName, "sim-a");
  EXPECT_STREQ(s->serverIP, "127.0.0.1");
  EXPECT_EQ(s->value2, 20260101);

  Decoded err;
  Decode(EncodeErrorMessages61(12, 3, "IF1406.CFF"), err);
  ASSERT_EQ(err.type, 61u);
  auto* e = static_cast<ErrorRecord*>(err.record);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->requestID, 12u);
  EXPECT_EQ(e->errorCode, 3u);
  EXPECT_STREQ(e->code, "IF1406.CFF");

  Decoded t;
  // A negative number and one beyond 32 bits show that sign and full width survive the trip.
  Decode(EncodeType59(1, -5, 1LL << 40, 2, Bytes{1, 2, 3}, 4u), t);
  ASSERT_EQ(t.type, 59u);
  EXPECT_EQ(t.packetID, 4u);
  auto* r = static_cast<ZarvType59Record*>(t.record);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->value1, -5);
  EXPECT_EQ(r->value2, 1LL << 40);
  EXPECT_EQ(r->field2, 2u);
  EXPECT_EQ(r->dataLength, 3u);
}

TEST(ZarvsimRoundTrip, ConfigFileWithContent) {
  ConfigFile file;
  file.flag = 1;
  ConfigEntry entry;
  // Too large for a single byte.
  entry.fileID = 300;
  entry.present = 1;
  entry.name = "quotes.cfg";
  entry.label = "cfg";
  // Has to equal the size of content below: a, =, 1, the newline and b make 5.
  entry.contentLength = 5;
  entry.stamp = 20260101;
  file.entries.push_back(entry);
  file.content = "a=1\nb";
  Decoded d;
  Decode(EncodeConfigFile57(file), d);
  ASSERT_EQ(d.type, 57u);
  auto* c = static_cast<ConfigFileRecord*>(d.record);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->flag, 1);
  EXPECT_EQ(c->entry.fileID, 300u);
  // The name goes in as narrow text and is delivered as a wide string, unlike the content.
  EXPECT_EQ(std::wcscmp(c->entry.name, L"quotes.cfg"), 0);
  EXPECT_EQ(c->entry.stamp, 20260101);
  ASSERT_NE(c->content, nullptr);
  EXPECT_STREQ(c->content, "a=1\nb");
}

// The receiver sees nothing of the wrapper: type, packet ID and record are those of the inner
// message, so the record is also released as a 61.
TEST(ZarvsimRoundTrip, EnvelopeDeliversTheInnerType) {
  Decoded d;
  Decode(WrapIn54(EncodeErrorMessages61(1, 2, "600000.SH", 77u)), d);
  EXPECT_EQ(d.type, 61u);
  EXPECT_EQ(d.packetID, 77u);
  ASSERT_NE(d.record, nullptr);
  EXPECT_STREQ(static_cast<ErrorRecord*>(d.record)->code, "600000.SH");
}

TEST(ZarvsimRoundTrip, BuiltinRuleStreamLoads) {
  // Loaded rules are state of the whole process, so the test clears them before it starts and
  // again when it is done.
  zarv::ResetRulesForTesting();
  Decoded d;
  Decode(EncodeCodeRuleStream105(BuiltinRules()), d);
  EXPECT_EQ(d.type, 105u);
  ASSERT_NE(d.record, nullptr);
  EXPECT_FALSE(zarv::RulesLoaded());  // decoding gives the text; the receive path loads it
  // The loader takes over the text and returns null; storing that result keeps the destructor from
  // releasing the old pointer.
  d.record = zarv::LoadRuleStream(d.record, d.type);
  EXPECT_EQ(d.record, nullptr);
  EXPECT_TRUE(zarv::RulesLoaded());
  // Asks for a factor as evidence that the rules are in use and not just marked as loaded.
  EXPECT_EQ(zarv::GetFactor("510050.SH", 3), 3);
  zarv::ResetRulesForTesting();
}

TEST(ZarvsimRoundTrip, ServerSubInfo) {
  Decoded d;
  Decode(EncodeServerSubInfo26({{"600000.SH", {3, 8}}, {"000001.SZ", {}}}), d);
  ASSERT_EQ(d.type, 26u);
  auto* p = static_cast<DataProfile*>(d.record);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->itemCount, 2);
  auto* items = static_cast<WatchItem*>(p->items);
  EXPECT_STREQ(items[0].code, "600000.SH");
  ASSERT_EQ(items[0].indicatorCount, 2);
  EXPECT_EQ(items[0].indicatorIds[0], 3);
  EXPECT_EQ(items[0].indicatorIds[1], 8);
  EXPECT_STREQ(items[1].code, "000001.SZ");
  // A code without indicators keeps its place in the list, with a count of 0.
  EXPECT_EQ(items[1].indicatorCount, 0);
}

// Every simulated answer decodes, under the delivered type, to a record that
// carries the request's packet ID.
Bytes Join(std::initializer_list<int> head, const std::string& text, std::initializer_list<int> tail) {
  // The lists hold int because a byte computed at run time, such as 0x80 | playType below, would
  // be a narrowing error in a braced list of uint8_t.
  Bytes b;
  for (int x : head) b.push_back(static_cast<uint8_t>(x));
  b.insert(b.end(), text.begin(), text.end());
  for (int x : tail) b.push_back(static_cast<uint8_t>(x));
  return b;
}

TEST(ZarvsimRoundTrip, SimulatedAnswersToEveryRequest) {
  // delivered is the type of the answer, which differs from the request's for two rows: 52 is
  // answered as 39 and 51 as 46. Most rows send the packet ID as a trailer; 43 and 23 have it as
  // the first body number, where 95 is 21 and 96 is 22.
  struct Row {
    const char* name;
    Bytes request;
    uint32_t delivered;
    uint32_t packetID;
  } rows[] = {
      {"21 QE", EncodeFrame(21, Join({0x81, 0xBC, 0x80, 0x84, 0x85, 0x86}, "", {}), 11u), 21, 11},
      {"17 trend", EncodeFrame(17, Join({0x81, 0x85, 0xBC, 0x80}, "", {}), 12u), 17, 12},
      {"18 deals", EncodeFrame(18, Join({0x81, 0x85, 0xBC, 0x80}, "", {}), 13u), 18, 13},
      {"3 day K-lines", EncodeFrame(3, Join({0x81, 0xBC, 0x80, 0x85, 0x86}, "", {}), 14u), 3, 14},
      {"5 minute K-lines", EncodeFrame(5, Join({0x81, 0xBC, 0x80, 0x82, 0x85, 0x86}, "", {}), 15u), 5, 15},
      {"9 charts", EncodeFrame(9, Join({0x81, 0x81, 0x80, 0x81, 0x41, 0x81, 0x42}, "", {}), 16u), 9, 16},
      {"52 charts",
       EncodeFrame(52, Join({0x81, 0x81, 0x80, 0x81, 0x41, 0x82, 0x83, 0x81, 0x88, 0x80, 0x85}, "", {}), 17u),
       39, 17},
      {"34 order", EncodeFrame(34, Join({0x81, 0x81, 0x80, 0x81, 0x41, 0x83, 0x82}, "", {}), 18u), 34, 18},
      {"40 page", EncodeFrame(40, Join({0x81, 0x81, 0x80, 0x81, 0x41, 0x81, 0x82, 0x83, 0x82}, "", {}), 19u),
       40, 19},
      {"51 ranged", EncodeFrame(51, Join({0xC6, 0x81, 0x41, 0x83, 0x81, 0x94, 0x81, 0x4C}, "", {}), 20u), 46,
       20},
      {"43 members",
       EncodeFrame(43, Join({0x95, 0x81, 0x89}, "600000.SH", {0x81, 0xFF, 0x80, 0x80, 0x80, 0x80, 0x80})), 43,
       21},
      {"21 order queues", EncodeFrame(21, Join({0x81, 0xBC, 0x80, 0x8B, 0x85, 0x86}, "", {}), 23u), 21, 23},
      {"48 raw data: a text without packet ID", EncodeFrame(48, Join({0x01, 0x02}, "", {}), 24u), 48, 0},
      {"23 holo",
       EncodeFrame(23, Join({0x96, 0x81, 0xBC, 0x80, 0x81, 0x82, 0x00, 0x52, 0x84, 0x83, 0xFF}, "", {})), 23,
       22},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    DecodedRequest req = DecodeDataRequest(r.request);
    ASSERT_TRUE(req.wellFormed);
    // Called without a MarketHistory, so these rows check types and IDs, not prices or dates.
    std::vector<Bytes> answers = SimulatedAnswers(req);
    // Fatal, because answers[0] is read below.
    ASSERT_EQ(answers.size(), 1u);
    Decoded d;
    Decode(answers[0], d);
    EXPECT_EQ(d.type, r.delivered);
    EXPECT_NE(d.record, nullptr);
    EXPECT_EQ(d.packetID, r.packetID);
  }
  // Type 44 is run once per play type, which travels as one byte with the top bit set: 3 becomes
  // 83.
  for (int playType : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE(playType);
    Bytes body =
        Join({0x9F, 0x81, 0x89}, "600000.SH", {0x09, 0x4D, 0x20, 0xC5, 0x80 | playType, 0x80, 0x80, 0x87});
    // Each parameter follows its length: the 87 that ends the body so far announces PARAM_1, and
    // the 87 here PARAM_2, seven characters each.
    Bytes params = Join({}, "PARAM_1", {0x87});
    params.insert(params.end(), {'P', 'A', 'R', 'A', 'M', '_', '2'});
    body.insert(body.end(), params.begin(), params.end());
    DecodedRequest req = DecodeDataRequest(EncodeFrame(44, body));
    ASSERT_TRUE(req.wellFormed);
    std::vector<Bytes> answers = SimulatedAnswers(req);
    ASSERT_EQ(answers.size(), 1u);
    Decoded d;
    Decode(answers[0], d);
    EXPECT_EQ(d.type, 44u);
    EXPECT_NE(d.record, nullptr);
    // The ID is the first body byte again, 9F without its top bit.
    EXPECT_EQ(d.packetID, 31u);
  }
}

TEST(ZarvsimRoundTrip, QEOrderQueuesInSeriesForm) {
  QEData qe;
  qe.code = "600000.SH";
  qe.rows = 1;
  QEQueueLevel level;
  // Prices count thousandths in this form, so 10500 comes back as 10.5.
  level.price = 10500;
  level.levelValue = 3;
  level.volumes = {700, 300, 1200};
  QEQueue image;
  image.value1 = 5;
  image.value2 = 6;
  // Two levels of three orders each show that the decoder finds where one level's orders end and
  // the next begin.
  image.levels = {level, level};
  QEQueue change;
  change.imageStatus = 2;  // an update carries no levels' data in this form
  // The level is given three volumes, yet it arrives with an order count of 0, since an update
  // sends only the number of levels.
  change.levels = {level};
  Decoded d;
  Decode(EncodeQEDataQueues21(qe, image, change, 8u), d);
  ASSERT_EQ(d.type, 21u);
  EXPECT_EQ(d.packetID, 8u);
  auto* p = static_cast<ZarvPacket*>(d.record);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->queueCount, 2);
  // The queues form a linked list in the order they were encoded, the full image first and the
  // update behind it.
  const L2OrderQueue* full = p->queueHead;
  EXPECT_STREQ(full->code, "600000.SH");
  EXPECT_EQ(full->value1, 5u);
  EXPECT_EQ(full->value2, 6u);
  ASSERT_EQ(full->levelCount, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_DOUBLE_EQ(full->levels[i].price, 10.5);
    EXPECT_EQ(full->levels[i].levelValue, 3u);
    ASSERT_EQ(full->levels[i].orderCount, 3);
    EXPECT_EQ(full->levels[i].orders[0].volume, 700u);
    EXPECT_EQ(full->levels[i].orders[1].volume, 300u);
    EXPECT_EQ(full->levels[i].orders[2].volume, 1200u);
  }
  const L2OrderQueue* update = full->next;
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->imageStatus, 2u);
  ASSERT_EQ(update->levelCount, 1);
  EXPECT_EQ(update->levels[0].orderCount, 0);
}

TEST(ZarvsimRoundTrip, HistoryTrendSymbolsWithAYieldPrefix) {
  // Another test may have loaded rules into the process; clearing them makes the result
  // independent of the order of the tests.
  zarv::ResetRulesForTesting();
  // One number and one text, so both kinds of value pass through the same record.
  SimSecurity bond{"FP_600000.SH", {NumberEntry(3, 1234), TextEntry(130, "x")}};
  Decoded d;
  Decode(EncodeHisTrendData6("600000.SH", 20240102, {bond}, Bytes{}, 3u), d);
  ASSERT_EQ(d.type, 6u);
  EXPECT_EQ(d.packetID, 3u);
  auto* p = static_cast<ZarvPacket*>(d.record);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->snapshotCount, 1);
  const SnapshotRecord* r = p->snapshotHead;
  // The code arrives without the FP_ prefix it was encoded with.
  EXPECT_STREQ(r->code, "600000.SH");
  ASSERT_EQ(r->itemCount, 2);
  EXPECT_EQ(r->items[0].id, 3u);
  // 1234 was given in hundredths.
  EXPECT_DOUBLE_EQ(r->items[0].value.d, 12.34);
  EXPECT_EQ(r->items[1].id, 130u);
  EXPECT_STREQ(r->items[1].value.text, "x");
}

}  // namespace
}  // namespace zarvsim
