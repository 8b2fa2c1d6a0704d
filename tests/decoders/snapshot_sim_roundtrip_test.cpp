// Extra check: snapshot frames that zarvsim encodes (64, 72, 24, 29, 50) decode
// back to the server's values, with every structured body in its place.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "lib/market.h"
#include "lib/snapshot_msgs.h"
#include "trend_test_util.h"

namespace zarv {
namespace {

using seriestest::Delivered;
using zarvsim::BodyEntry;
using zarvsim::NumberEntry;
using zarvsim::SimEntry;
using zarvsim::SimSecurity;
using zarvsim::TextEntry;

// The reset in SetUp matters for the numbers expected here: a loaded price factor rule could
// change the two decimals of 600000.SH. It also empties the log, which the last test searches for
// decoder messages from its own run.
class SnapshotSimRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override { snaptest::ResetDecoderTestState(); }
};

// Returns the first item with this id, or null when the record is null or lacks the id. A repeated
// id, such as 91 in the structured update, hides its later items. Most callers dereference the
// result at once, so a missing entry crashes the test instead of failing one expectation.
const IndicatorItem* Item(const SnapshotRecord* r, uint16_t id) {
  for (int i = 0; r != nullptr && i < r->itemCount; ++i)
    if (r->items[i].id == id) return &r->items[i];
  return nullptr;
}

// Returns the first table of the kind in list order. When a packet holds two of one kind, as with
// the dated values of 152 and 156, walk the list from seriesHead instead.
const SeriesTable* TableOfKind(const ZarvPacket* p, uint32_t dataKind) {
  for (const SeriesTable* t = p->seriesHead; t != nullptr; t = t->next)
    if (t->dataKind == dataKind) return t;
  return nullptr;
}

// Known wire bytes: 600000.SH is BC 80; indicator 5 as the
// single byte C1 is 65 in 64 (unsigned) and -63 in 72 (signed); the packed
// time 51 E1 is 13:07:33.
TEST_F(SnapshotSimRoundTrip, PlainNumbersTakeTheFormOfTheirMessage) {
  struct Case {
    uint32_t msgType;
    SimEntry entry;
    zarvsim::Bytes value;
  };
  // The number is the clock time written as HHMMSS. The form has to be set by hand because
  // NumberEntry alone would leave the time to be sent as a plain number.
  SimEntry time = NumberEntry(2, 130733);
  time.form = SimEntry::Form::PackedTime;
  // C1 carries the seven value bits 41 hex. Read unsigned that is 65; read signed, the top value
  // bit counts as negative and gives 65 - 128 = -63. The same byte thus tests both messages.
  const Case cases[] = {
      {64, NumberEntry(5, 65), {0xC1}},
      {72, NumberEntry(5, -63), {0xC1}},
      {64, time, {0x51, 0xE1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msgType);
    // The expected body is built by hand, not with the encoder, so an error shared by encoder and
    // decoder still shows. Setting the high bit marks the last byte of an integer, which makes one
    // byte enough for numbers up to 127: 64 becomes C0, 72 becomes C8.
    const zarvsim::Bytes frame = zarvsim::EncodeQuoteUpdate(c.msgType, {"600000.SH", {c.entry}});
    // length | msgType | flag 1 | BC 80 | one entry | indicator | value | checksum
    zarvsim::Bytes body = {static_cast<uint8_t>(0x80 | c.msgType),        0x81, 0xBC, 0x80, 0x81,
                           static_cast<uint8_t>(0x80 | c.entry.indicator)};
    body.insert(body.end(), c.value.begin(), c.value.end());
    // The two extra bytes are the length in front and the checksum behind. The size must match
    // before the comparison cuts one byte off each end.
    ASSERT_EQ(frame.size(), body.size() + 2);
    EXPECT_EQ(zarvsim::Bytes(frame.begin() + 1, frame.end() - 1), body);
  }
  EXPECT_EQ(zarvsim::PackedTimeBytes(130733), (zarvsim::Bytes{0x51, 0xE1}));
}

TEST_F(SnapshotSimRoundTrip, QuoteUpdatesScaleTheirPlainValues) {
  for (uint32_t type : {64u, 72u}) {
    SCOPED_TRACE(type);
    SimEntry time = NumberEntry(2, 93003);
    time.form = SimEntry::Form::PackedTime;
    const SimSecurity s{"600000.SH",
                        {time, NumberEntry(3, 1234), NumberEntry(8, 5600), NumberEntry(10, 700000),
                         NumberEntry(200, -5), TextEntry(130, "zarvsim 600000.SH")}};
    snaptest::Decoded d(zarvsim::EncodeQuoteUpdate(type, s, 11));
    // Message 72 is delivered under number 64, so a reader handles both updates in one way and
    // cannot tell from the type which one was sent.
    ASSERT_EQ(d.msgType(), 64u);
    const SnapshotRecord* r = d.record(0);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->code, "600000.SH");
    ASSERT_EQ(r->itemCount, 6);
    EXPECT_EQ(Item(r, 2)->value.i64, 93003);
    // A scaled price keeps its wire value beside the double: 1234 with two decimals gives 12.34,
    // and raw stays 1234.
    EXPECT_DOUBLE_EQ(Item(r, 3)->value.d, 12.34);
    EXPECT_EQ(Item(r, 3)->keepsRaw, 1);
    EXPECT_EQ(Item(r, 3)->raw, 1234);
    EXPECT_EQ(Item(r, 8)->value.i64, 5600);
    // The sign has to survive in both messages, even though message 64 reads other indicators,
    // such as 5, as unsigned. Only raw is compared here, not the scaled value.
    EXPECT_EQ(Item(r, 200)->keepsRaw, 1);
    EXPECT_EQ(Item(r, 200)->raw, -5);
    EXPECT_STREQ(Item(r, 130)->value.text, "zarvsim 600000.SH");
  }
}

TEST_F(SnapshotSimRoundTrip, StructuredBodiesOfA64Update) {
  zarvsim::SimQueue full;
  full.levels = {{0, 10120, 1, {{0, 0, 100}, {0, 0, 200}}}, {0, 10110, 2, {{0, 0, 300}}}};
  zarvsim::SimQueue update;
  update.imageStatus = 2;
  // The three levels carry different order shapes: volumes only, a mix of positions and volumes,
  // and positions only. The expectations read the last order of each level, so an earlier order
  // that takes too many or too few bytes shows up there.
  update.levels = {{1, 10120, 1, {{0, 0, 500}, {0, 0, 600}, {0, 0, 400}}},
                   {2, 10110, 2, {{1, 0, 300}, {3, 7, 0}, {2, 4, 900}}},
                   {3, 10100, 3, {{0, 1, 0}, {0, 3, 0}}}};
  zarvsim::SimEvent ev{1, 2, 3, 4, "600000.SH", {{3, 1234}}, "halt"};
  zarvsim::SimOtcRow otc;
  otc.code = "10000001.SH";
  otc.factor = 4;
  // Consecutive values make each column different, so a shifted column could be told apart.
  for (size_t k = 0; k < zarvsim::kOtcValues; ++k) otc.values[k] = 10000 + static_cast<int64_t>(k);
  const int64_t user[zarvsim::kUserDefValues] = {1000, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  zarvsim::SimNeeqRow neeq;
  for (size_t k = 0; k < zarvsim::kNeeqValues; ++k) neeq.values[k] = 100 + static_cast<int64_t>(k);
  zarvsim::SimL2Table deals;
  // Tables are filled by column: each inner list is one column and its length is the row count.
  // Row 1 of column 3 is therefore 10110, which is expected back as 10.11.
  deals.columns = {{1, 2}, {93000, 93003}, {5, 6}, {10120, 10110}, {100, 200}};
  zarvsim::SimL2Table orders;
  orders.columns = {{11, 12}, {21, 22}, {10120, 10100}, {100, 200}, {93000, 93001}, {1, 2}, {10120, 10120}};
  zarvsim::SimL2Table reverts;
  for (size_t c = 0; c < zarvsim::kL2RevertColumns; ++c)
    reverts.columns.push_back({static_cast<int64_t>(c), 9});

  const SimSecurity s{
      "600000.SH",
      {NumberEntry(3, 1012), BodyEntry(89, zarvsim::BodyL2DealReverts(reverts, 2)),
       BodyEntry(90, zarvsim::BodyL2Deals(deals, 2, -7)), BodyEntry(91, zarvsim::BodyOrderQueue(full)),
       BodyEntry(93, zarvsim::BodyL2Orders(orders, 2)),
       BodyEntry(150, zarvsim::BodyDividends({{31, 123456, "#3!1.5YT"}})), TextEntry(153, "@10"),
       BodyEntry(155, zarvsim::BodyEvents(2, {ev})), BodyEntry(766, zarvsim::BodyOtcOptions({otc})),
       BodyEntry(893, zarvsim::BodyUserDefOptions(2, user)),
       BodyEntry(808, zarvsim::BodyNeeq(2, {neeq, neeq})),
       BodyEntry(1089, zarvsim::BodyListRows({{10120, 5, 6, {100, 105, 103}}, {10110, 7, 8, {}}})),
       BodyEntry(1091, zarvsim::BodyPriceRows({{10120, 1, 2}, {10100, 3, 4}})),
       BodyEntry(91, zarvsim::BodyOrderQueue(update)), NumberEntry(8, 77)}};
  snaptest::Decoded d(zarvsim::EncodeQuoteUpdate(64, s));
  ASSERT_NE(d.packet(), nullptr);
  const SnapshotRecord* r = d.record(0);
  ASSERT_NE(r, nullptr);
  // The entries after every body are read from their own bytes.
  EXPECT_DOUBLE_EQ(Item(r, 3)->value.d, 10.12);
  // Items keep the order of the entries sent, so the fifteenth entry sits at index 14. Items that
  // level-2 tables add come after all sent ones; if they were put in between, this index would
  // move.
  EXPECT_EQ(r->items[14].id, 8);
  EXPECT_EQ(r->items[14].value.i64, 77);
  EXPECT_STREQ(Item(r, 153)->value.text, "每10股转10");

  // Each 91 entry makes its own queue, linked in order of arrival. The update is delivered as sent
  // and is not merged into the full image before it.
  ASSERT_EQ(d.packet()->queueCount, 2);
  const L2OrderQueue* q = d.packet()->queueHead;
  ASSERT_EQ(q->levelCount, 2);
  EXPECT_DOUBLE_EQ(q->levels[0].price, 10.12);
  ASSERT_EQ(q->levels[0].orderCount, 2);
  EXPECT_EQ(q->levels[0].orders[1].volume, 200u);
  const L2OrderQueue* u = q->next;
  ASSERT_EQ(u->imageStatus, 2u);
  ASSERT_EQ(u->levelCount, 3);
  EXPECT_EQ(u->levels[0].orders[2].volume, 400u);
  EXPECT_EQ(u->levels[1].orders[2].position, 4u);
  EXPECT_EQ(u->levels[1].orders[2].volume, 900u);
  EXPECT_EQ(u->levels[2].orders[1].position, 3u);

  ASSERT_EQ(d.packet()->eventCount, 1);
  const CZarvMarketEventData* e = d.packet()->eventHead;
  EXPECT_EQ(e->eventExtra, 4u);
  EXPECT_STREQ(e->code, "600000.SH");
  ASSERT_EQ(e->fieldCount, 1);
  EXPECT_DOUBLE_EQ(e->fields[0].value, 12.34);
  EXPECT_STREQ(e->comments, "halt");

  struct Expect {
    uint32_t dataKind;
    int32_t rows;
  };
  // The first number is the kind of the table, not the indicator that carried it, and the two
  // ranges overlap. Kind 90 holds the price rows of indicator 1091, while the deals of indicator
  // 90 arrive as kind 10.
  const Expect tables[] = {{12, 2}, {10, 2}, {13, 2}, {8, 1}, {53, 1}, {71, 1}, {54, 2}, {92, 2}, {90, 2}};
  for (const Expect& x : tables) {
    SCOPED_TRACE(x.dataKind);
    const SeriesTable* t = TableOfKind(d.packet(), x.dataKind);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->rowCount, x.rows);
  }
  // The nine kinds above are all different, so finding each one and counting nine tables leaves no
  // room for an extra one. Queues and events are counted apart.
  EXPECT_EQ(d.packet()->seriesCount, 9);
  const SeriesTable* dealTable = TableOfKind(d.packet(), 10);
  EXPECT_DOUBLE_EQ(dealTable->columns[3][1].d, 10.11);
  EXPECT_EQ(dealTable->items[1].value.i64, -7);
  const SeriesTable* dividends = TableOfKind(d.packet(), 8);
  // The date is a day count from 1 January 1990, so 31 gives 1 February. The amount has five
  // decimals: 123456 becomes 1.23456.
  EXPECT_EQ(dividends->columns[0][0].i64, 19900201);
  EXPECT_NEAR(dividends->columns[1][0].d, 1.23456, 1e-12);
  EXPECT_STREQ(dividends->columns[2][0].text, "每10股送3每10股派1.5元(含税)");
  EXPECT_DOUBLE_EQ(TableOfKind(d.packet(), 71)->columns[0][0].d, 1000.0);
  const SeriesTable* lists = TableOfKind(d.packet(), 92);
  // The list is delivered as one text with the wire values unscaled and joined by commas. A row
  // without values gives an empty text, not a null pointer.
  EXPECT_STREQ(lists->columns[3][0].text, "100,105,103");
  EXPECT_STREQ(lists->columns[3][1].text, "");
  EXPECT_DOUBLE_EQ(TableOfKind(d.packet(), 90)->columns[0][1].d, 10.1);
}

TEST_F(SnapshotSimRoundTrip, MaskedDataWithGroupsAndDatedValues) {
  const std::vector<uint32_t> numbers = {3, 57, 152, 156, 560};
  // Each security fills only part of the shared number list: the first lacks 57 and the second has
  // nothing but 57. Entries are given in the order of that list.
  const SimSecurity sh{
      "600000.SH",
      {NumberEntry(3, 1500), BodyEntry(152, zarvsim::BodyDatedValues(152, {{20240315, 10}, {20240318, 15}})),
       BodyEntry(156, zarvsim::BodyDatedValues(156, {{20240228, 1}, {20240301, 2}})),
       BodyEntry(560, zarvsim::BodyGroup({{3, 2, 3, 1500, ""}, {130, 4, 0, 0, "name"}}))}};
  const SimSecurity hk{"0700.HK", {BodyEntry(57, zarvsim::BodyLadder({5, 6, 7}))}};
  snaptest::Decoded d(zarvsim::EncodeMaskedSubscribe(24, numbers, {sh, hk}, 3));
  ASSERT_EQ(d.msgType(), 24u);
  ASSERT_NE(d.packet(), nullptr);
  // The group inside 560 becomes a record of its own, placed after both securities and carrying
  // the code of the security it came from.
  ASSERT_EQ(d.packet()->snapshotCount, 3);
  EXPECT_DOUBLE_EQ(Item(d.record(0), 3)->value.d, 15.0);
  EXPECT_STREQ(d.record(1)->code, "0700.HK");
  const SnapshotRecord* group = d.record(2);
  EXPECT_STREQ(group->code, "600000.SH");
  EXPECT_EQ(group->groupIndex, 560);
  // A grouped entry brings its own factor: 1500 with factor 3 is 1.5, while the plain entry with
  // the same 1500 above takes the two decimals of the code and gives 15.0.
  EXPECT_DOUBLE_EQ(Item(group, 3)->value.d, 1.5);
  EXPECT_STREQ(Item(group, 130)->value.text, "name");
  // Both dated tables have kind 6, so all are gathered, in entry order. The second row of each is
  // read, and one pair of dates steps over 29 February 2024.
  std::vector<int64_t> dates;
  for (const SeriesTable* t = d.packet()->seriesHead; t != nullptr; t = t->next)
    if (t->dataKind == 6) dates.push_back(t->columns[0][1].i64);
  EXPECT_EQ(dates, (std::vector<int64_t>{20240318, 20240301}));
  const SeriesTable* ladder = TableOfKind(d.packet(), 4);
  ASSERT_NE(ladder, nullptr);
  EXPECT_EQ(ladder->columns[0][2].i64, 7);
}

TEST_F(SnapshotSimRoundTrip, GroupedSymbolsAndTheNumberForm) {
  const zarvsim::SimGroup g{"600000.SH", 7, {{3, 2, 3, 1500, ""}, {153, 7, 0, 0, "#3"}}};
  for (uint32_t type : {29u, 64u}) {
    SCOPED_TRACE(type);
    // The same group must decode alike from both messages. Value type 7 marks a corporate-action
    // text, so "#3" is expanded into its phrase, while type 4 text is passed on as it is.
    snaptest::Decoded d(type == 29 ? zarvsim::EncodeGroupedSymbols29(g) : zarvsim::EncodeGroupedQuote(64, g));
    const SnapshotRecord* r = d.record(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->groupIndex, 7);
    EXPECT_DOUBLE_EQ(Item(r, 3)->value.d, 1.5);
    EXPECT_STREQ(Item(r, 153)->value.text, "每10股送3");
  }
  // This form carries a single number and no securities, so the packet exists but has no snapshot
  // record.
  snaptest::Decoded n(zarvsim::EncodeQuoteNumber(72, 7));
  ASSERT_NE(n.packet(), nullptr);
  EXPECT_EQ(n.packet()->number, 7u);
  EXPECT_EQ(n.packet()->snapshotCount, 0);
}

TEST_F(SnapshotSimRoundTrip, SimpleIndicatorsTakeTheirFactorFrom136) {
  zarvsim::MarketSim market(3);
  zarvsim::DecodedWatchList peek;
  peek.msgType = 50;
  peek.items = {{"600000.SH", {3, 136, 130}}};
  snaptest::Decoded d(market.Answer(peek));
  ASSERT_EQ(d.msgType(), 33u);
  const SnapshotRecord* r = d.record(0);
  ASSERT_NE(r, nullptr);
  const auto values = market.Values(peek.items, 50);
  // The request lists 3 before 136, yet the price is taken from entries[1]: the factor must go
  // first on the wire, since it scales only what follows. The comparison relies on Values giving
  // the same numbers as the Answer before it.
  EXPECT_DOUBLE_EQ(Item(r, 3)->value.d, static_cast<double>(values[0].entries[1].number) * 0.01);
  EXPECT_STREQ(Item(r, 130)->value.text, "zarvsim 600000.SH");
}

// Every update the market pushes decodes into the entries a second market of
// the same seed steps to, whatever the step carries.
TEST_F(SnapshotSimRoundTrip, MarketPushesDecodeOnEveryStep) {
  zarvsim::MarketSim market(9, 0);
  // Both markets must take the same steps with the same items, or their values drift apart. Only
  // the first one answers the subscription below, so answering must not advance the sequence.
  zarvsim::MarketSim replay(9);
  const std::vector<zarvsim::DecodedWatchItem> items = {
      {"600000.SH", {2, 3, 5, 8, 11, 16, 31, 36, 89, 90, 91, 93, 150, 153, 155, 766, 808, 893, 1089, 1092}},
      {"0700.HK", {3, 57, 58, 885, 1090, 1091}}};
  zarvsim::DecodedWatchList sub;
  sub.msgType = 24;
  sub.packetID = 5;
  sub.items = {{"600000.SH", {3, 8, 89, 150, 152, 153, 155, 156, 560, 766, 808, 893, 1089, 1091}},
               {"0700.HK", {3, 57, 58}}};
  snaptest::Decoded answer(market.Answer(sub));
  ASSERT_NE(answer.packet(), nullptr);
  EXPECT_EQ(answer.packet()->snapshotCount, 3);  // the two securities and the 560 group
  EXPECT_EQ(answer.packet()->seriesCount, 10);
  EXPECT_EQ(answer.packet()->eventCount, 1);
  for (int step = 1; step <= 12; ++step) {
    SCOPED_TRACE(step);
    // The type is taken before the push, so that the replay steps with the message number the push
    // is about to use.
    const uint32_t type = market.NextQuoteType();
    EXPECT_EQ(type, step % 2 == 1 ? 64u : 72u);
    const auto frames = market.Push(items);
    const auto expected = replay.Step(items, type);
    ASSERT_EQ(frames.size(), 2u);
    for (size_t k = 0; k < frames.size(); ++k) {
      snaptest::Decoded d(frames[k]);
      ASSERT_NE(d.packet(), nullptr);
      const SnapshotRecord* r = d.record(0);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->code, expected[k].code);
      // The level-2 tables 89 and 93 append one item (328, 329), 90 two (327, 350).
      int32_t appended = 0;
      // A step that carries 89, 90 and 93 together adds four items. Added items follow the sent
      // ones, which is why the id loop below stops at sent.
      for (const SimEntry& e : expected[k].entries)
        appended += e.indicator == 90 ? 2 : (e.indicator == 89 || e.indicator == 93);
      const int32_t sent = static_cast<int32_t>(expected[k].entries.size());
      ASSERT_EQ(r->itemCount, sent + appended);
      for (int i = 0; i < sent; ++i) EXPECT_EQ(r->items[i].id, expected[k].entries[i].indicator);
      // The first security asks for 2 before 3, so its price is entry 1 and has two decimals. The
      // second starts with 3, so its price is entry 0 and has three.
      EXPECT_DOUBLE_EQ(Item(r, 3)->value.d, static_cast<double>(expected[k].entries[k == 0 ? 1 : 0].number) *
                                                (k == 0 ? 0.01 : 0.001));
      // Queues come on steps 3, 6, 9 and 12, for the first security alone. Events come on steps 5
      // and 10 in both frames, although only the first security lists 155.
      EXPECT_EQ(d.packet()->queueCount, k == 0 && step % 3 == 0 ? 1 : 0);
      EXPECT_EQ(d.packet()->eventCount, step % 5 == 0 ? 1 : 0);
    }
  }
  EXPECT_FALSE(snaptest::ErrorLogContains("Decode"));
}

}  // namespace
}  // namespace zarv
