// History playback 44: each playback type, the code text and the bad counts.
#include <gtest/gtest.h>

#include <string>

#include "decoders/series/holo_playback.h"
#include "rank_decode_fixture.h"

namespace zarv {
namespace {

using ranktest::Bytes;
using ranktest::Hex;
using ranktest::Message;
using ranktest::Repeat;
using snaptest::Concat;

// msgType 44, packet ID 42, U skipped, code "600000.SH" as text, S skipped,
// the playback type, two S and two empty texts skipped.
Bytes Head(uint8_t playType) {
  return Concat({Hex("AC AA 80 89 36 30 30 30 30 30 2E 53 48 80"), Bytes{playType}, Hex("80 80 80 80")});
}

class PlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override { snaptest::ResetDecoderTestState(); }
};

TEST_F(PlaybackTest, OtherTypeIsAnEmptyPacketWithItsType) {
  Message m(Head(0x85));
  ASSERT_EQ(m.type(), 44u);
  EXPECT_EQ(m.packetID(), 42u);
  ZarvPacket* p = m.as<ZarvPacket>();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->playType, 5);
  EXPECT_EQ(p->snapshotCount + p->seriesCount + p->queueCount + p->playCount, 0);
}

TEST_F(PlaybackTest, Type0Snapshots) {
  // secTotal 1, n 2: 3 = 1234, 130 = "x".
  Message m(Concat({Head(0x80), Hex("81 82 83 09 D2 01 82 81 78")}));
  ZarvPacket* p = m.as<ZarvPacket>();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->playType, 0);
  ASSERT_EQ(p->snapshotCount, 1);
  SnapshotRecord* r = p->snapshotHead;
  EXPECT_STREQ(r->code, "600000.SH");
  ASSERT_EQ(r->itemCount, 2);
  EXPECT_EQ(r->items[0].id, 3);
  EXPECT_DOUBLE_EQ(r->items[0].value.d, 12.34);
  EXPECT_EQ(r->items[1].id, 130);
  ASSERT_EQ(r->items[1].kind, ZARV_KIND_TEXT);
  EXPECT_STREQ(r->items[1].value.text, "x");
}

TEST_F(PlaybackTest, Type1SeriesScalesPricesOf332) {
  // K 2, L 2: 332 = 1000, +5 (factor 3); 8 = 1, +1 (factor 0).
  Message m(Concat({Head(0x81), Hex("82 82 02 CC 07 E8 85 88 81 81")}));
  ZarvPacket* p = m.as<ZarvPacket>();
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->seriesCount, 1);
  SeriesTable* t = p->seriesHead;
  EXPECT_STREQ(t->code, "600000.SH");
  EXPECT_EQ(t->dataKind, 0u);
  ASSERT_EQ(t->columnCount, 2);
  ASSERT_EQ(t->rowCount, 2);
  EXPECT_EQ(t->indicatorIds[0], 332);
  EXPECT_EQ(t->valueKinds[0], ZARV_KIND_DOUBLE);
  EXPECT_DOUBLE_EQ(t->columns[0][0].d, 1.0);
  EXPECT_DOUBLE_EQ(t->columns[0][1].d, 1.005);
  EXPECT_EQ(t->indicatorIds[1], 8);
  EXPECT_DOUBLE_EQ(t->columns[1][1].d, 2.0);
}

TEST_F(PlaybackTest, Type4SeriesWithTextColumn) {
  // K 2, L 2: 130 = "a", "bc"; 3 = 1234, +1 with the rule factor of 3 (2 decimals).
  Message m(Concat({Head(0x84), Hex("82 82 01 82 81 61 82 62 63 83 09 D2 81")}));
  ZarvPacket* p = m.as<ZarvPacket>();
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->seriesCount, 1);
  SeriesTable* t = p->seriesHead;
  ASSERT_EQ(t->columnCount, 2);
  EXPECT_EQ(t->valueKinds[0], ZARV_KIND_TEXT);
  EXPECT_STREQ(t->columns[0][0].text, "a");
  EXPECT_STREQ(t->columns[0][1].text, "bc");
  EXPECT_EQ(t->valueKinds[1], ZARV_KIND_DOUBLE);
  EXPECT_DOUBLE_EQ(t->columns[1][0].d, 12.34);
  EXPECT_DOUBLE_EQ(t->columns[1][1].d, 12.35);
}

TEST_F(PlaybackTest, SeriesWithoutRowsReadsOnlyTheIds) {
  for (uint8_t type : {uint8_t{0x81}, uint8_t{0x84}}) {
    SCOPED_TRACE(type);
    // K 2, L 0: only the ids 3 and 8 follow; no column decoder runs.
    Message m(Concat({Head(type), Hex("82 80 83 88")}));
    ZarvPacket* p = m.as<ZarvPacket>();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->seriesCount, 1);
    EXPECT_EQ(p->seriesHead->columnCount, 2);
    EXPECT_EQ(p->seriesHead->rowCount, 0);
    EXPECT_EQ(p->seriesHead->indicatorIds[1], 8);
  }
}

TEST_F(PlaybackTest, Type2Queues) {
  // q 1: value1 1, value2 2, one level: price 123456, two orders 3, 2.
  Message m(Concat({Head(0x82), Hex("81 81 82 81 07 44 C0 82 83 82")}));
  ZarvPacket* p = m.as<ZarvPacket>();
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->queueCount, 1);
  L2OrderQueue* q = p->queueHead;
  EXPECT_STREQ(q->code, "600000.SH");
  EXPECT_EQ(q->value1, 1u);
  EXPECT_EQ(q->value2, 2u);
  EXPECT_EQ(q->imageStatus, 0u);
  ASSERT_EQ(q->levelCount, 1);
  EXPECT_DOUBLE_EQ(q->levels[0].price, 1234.0);
  ASSERT_EQ(q->levels[0].orderCount, 2);
  EXPECT_EQ(q->levels[0].orders[0].volume, 300u);
  EXPECT_EQ(q->levels[0].orders[1].volume, 500u);
}

TEST_F(PlaybackTest, Type3Records) {
  // r 1: texts "t1", "t2", values 1..8, value0 9, then the four runs of 722:
  // a 5 then +1 each; b all 0; c 2 (x 100) then +0; d 1 (x 1000), -1, then +0.
  const Bytes body = Concat({Head(0x83), Hex("81 82 74 31 82 74 32 81 82 83 84 85 86 87 88 89"), Hex("85"),
                             Repeat(Hex("81"), 721), Repeat(Hex("80"), 722), Hex("82"),
                             Repeat(Hex("80"), 721), Hex("81 FF"), Repeat(Hex("80"), 720)});
  Message m(body);
  ZarvPacket* p = m.as<ZarvPacket>();
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->playCount, 1);
  PlaybackRecord* r = p->playHead;
  EXPECT_STREQ(r->text1, "t1");
  EXPECT_STREQ(r->text2, "t2");
  EXPECT_EQ(r->values[0], 1);
  EXPECT_EQ(r->values[7], 8);
  EXPECT_EQ(r->value0, 9);
  EXPECT_EQ(r->points[0].a, 5);
  EXPECT_EQ(r->points[721].a, 726);
  EXPECT_EQ(r->points[721].b, 0);
  EXPECT_EQ(r->points[0].c, 200);
  EXPECT_EQ(r->points[721].c, 200);
  EXPECT_EQ(r->points[0].d, 1000);
  EXPECT_EQ(r->points[1].d, 0);
  EXPECT_EQ(r->next, nullptr);
}

TEST_F(PlaybackTest, BadCounts) {
  struct Case {
    const char* name;
    uint8_t type;
    Bytes content;
    bool record;  // a packet is still delivered
    const char* error;
  };
  const Case cases[] = {
      // r 1000000 (3D 04 C0): about 17 KB each, with a few bytes left: no records.
      {"records past the data", 0x83, Hex("3D 04 C0 81 81 81"), true,
       "DecodeHisPlayData: invalid count: 1000000"},
      {"negative records", 0x83, Hex("FF 81"), true, "DecodeHisPlayData: invalid count: -1"},
      {"securities past the data", 0x80, Hex("00 E4 81"), false, "DecodeHisPlayData: out of memory: 100"},
      {"items past the data", 0x80, Hex("81 00 E4 83"), true, "DecodeHisPlayData: out of memory: 0, 0x"},
      {"columns past the data", 0x81, Hex("00 E4 8A 81"), false, "DecodeHisPlayData: L2逐笔成交: 100, 10"},
      {"negative rows", 0x84, Hex("81 FF 83"), false, "DecodeHisPlayData: 短线精灵: 1, -1"},
      {"queue without levels", 0x82, Hex("81 81 82 80"), false, "DecodeL2HisPlaySeries: invlaid count: 0"},
      {"queues past the data", 0x82, Hex("00 E4 81"), false, "DecodeL2HisPlaySeries: invlaid count: 100"},
      // A level whose order count runs past the data keeps no orders; the queue stays.
      {"orders past the data", 0x82, Hex("81 81 82 81 07 44 C0 00 E4 83"), true,
       "DecodeL2HisPlaySeries: invalid count: 100"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    snaptest::ResetDecoderTestState();
    Message m(Concat({Head(tc.type), tc.content}));
    ZarvPacket* p = m.as<ZarvPacket>();
    EXPECT_EQ(p != nullptr, tc.record);
    if (p != nullptr) {
      EXPECT_EQ(p->playCount, 0);
      if (p->snapshotHead != nullptr) {
        EXPECT_EQ(p->snapshotHead->itemCount, 0);
      }
      if (p->queueHead != nullptr) {
        EXPECT_EQ(p->queueHead->levels[0].orderCount, 0);
      }
    }
    EXPECT_TRUE(snaptest::ErrorLogContains(tc.error));
    EXPECT_EQ(m.packetID(), 42u);
  }
}

TEST_F(PlaybackTest, CodeTextIsTruncatedOrEmpty) {
  struct Case {
    const char* name;
    Bytes code;  // the length-prefixed code field
    std::string expected;
  };
  const Case cases[] = {
      {"40 characters", Concat({Hex("A8"), Repeat(Hex("41"), 40)}), std::string(29, 'A')},
      // A length of 127 with far fewer bytes left: no text, only the length is consumed.
      {"absent", Hex("FF"), ""},
      {"empty", Hex("80"), ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Type 1 with one column (8) of one row.
    Message m(Concat({Hex("AC AA 80"), tc.code, Hex("80 81 80 80 80 80 81 81 88 81")}));
    ZarvPacket* p = m.as<ZarvPacket>();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->seriesCount, 1);
    EXPECT_EQ(std::string(p->seriesHead->code), tc.expected);
    EXPECT_DOUBLE_EQ(p->seriesHead->columns[0][0].d, 1.0);
  }
}

}  // namespace
}  // namespace zarv
