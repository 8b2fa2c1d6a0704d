// QE data 21 (history types, the period rule, parameters) and the history trend 6.
#include "decoders/series/history.h"

#include <gtest/gtest.h>

#include "rank_decode_fixture.h"

namespace zarv {
namespace {

using ranktest::Bytes;
using ranktest::Hex;
using ranktest::Message;
using snaptest::Concat;

// Decodes whole message bodies, type byte first, and reads the type, packet and packet ID back
// through Message. In a body of type 21 the header is followed by K series of L rows and then by a
// counted list of parameters; most of these parts stay at zero while a test varies the others. A
// refused series count drops the packet, while a bad parameter count or a bad header of type 6
// still delivers one. QEPeriod is also called directly.
class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override { snaptest::ResetDecoderTestState(); }
};

TEST_F(HistoryTest, PeriodRule) {
  struct Case {
    uint32_t periodType, hisType, p1, p2, period;
  };
  // The halves of p2 are treated apart: from 0x30007 the high half 3 is kept and the low half 7
  // gives way to 10, hence 0x3000A.
  const Case cases[] = {
      {0, 2, 0, 3, 13},             // low half of p2 below 4: p2 + 10
      {0, 2, 0, 0x50005, 0x50003},  // else p2 - 2
      {0, 1, 0, 0x30007, 0x3000A},  // 10 with the high half of p2
      {2, 43, 0, 0x10000, 0x10002},
      {4, 4, 0, 5, 4},     // p2 - 1
      {1, 36, 77, 0, 77},  // p1
      {1, 9, 0, 0, 10},
      {3, 9, 0, 0, 2},
      {4, 9, 0, 0, 1},
      {5, 9, 0, 0, 0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(testing::Message() << tc.periodType << "/" << tc.hisType << "/" << tc.p2);
    EXPECT_EQ(QEPeriod(tc.periodType, tc.hisType, tc.p1, tc.p2), tc.period);
  }
  // Checked before the next call writes its line: the known period types must log nothing.
  EXPECT_FALSE(snaptest::ErrorLogContains("Unknown period type"));
  // Period type 5 also gives 0, so only the log tells an unknown type apart.
  EXPECT_EQ(QEPeriod(7, 9, 0, 0), 0u);
  EXPECT_TRUE(snaptest::ErrorLogContains("Unknown period type 7"));
}

TEST_F(HistoryTest, NoSeriesGivesParametersAndHistoryMarker) {
  // F 1, 600000.SH, HisType 10, p1 0, p2 0, L 0, period type 0, K 0;
  // parameters 10 = 5 and 20 = 6.
  Message m(Hex("95 81 BC 80 8A 80 80 80 80 80 82 8A 80 85 94 80 86"));
  ASSERT_EQ(m.type(), 21u);
  ZarvPacket* p = m.as<ZarvPacket>();
  ASSERT_NE(p, nullptr);
  // L and K are 0, yet a table is added to carry the parameters.
  ASSERT_EQ(p->seriesCount, 1);
  EXPECT_EQ(p->snapshotCount, 0);
  SeriesTable* t = p->seriesHead;
  EXPECT_STREQ(t->code, "600000.SH");
  EXPECT_EQ(t->dataKind, 10u);
  EXPECT_EQ(t->period, 10u);
  EXPECT_EQ(t->columnCount, 0);
  ASSERT_EQ(t->itemCount, 3);
  EXPECT_EQ(t->items[0].id, 10);
  EXPECT_EQ(t->items[0].value.i64, 5);
  EXPECT_EQ(t->items[1].id, 20);
  EXPECT_EQ(t->items[2].id, 103);
  // The markers expected here and for type 3 both equal 2100000 + HisType x 100 + 1: 10 gives
  // 2101001 and 3 gives 2100301.
  EXPECT_EQ(t->items[2].value.i64, 2101001);
}

TEST_F(HistoryTest, HistoryMarkerNeedsZeroParameters) {
  struct Case {
    const char* name;
    Bytes body;
    int32_t items;  // items of the table; -1: none expected beyond the parameters
    int64_t marker;
  };
  // With F 2 the header has x1 and x2 after p2, so those bodies are two bytes longer.
  const Case cases[] = {
      // F 2 with x1 = x2 = 0, HisType 3, no parameters: the marker alone.
      {"type 3", Hex("95 82 BC 80 83 80 80 80 80 80 80 80 80"), 1, 2100301},
      {"type 3 with x1", Hex("95 82 BC 80 83 80 80 81 80 80 80 80 80"), 0, 0},
      {"type 10 with p1", Hex("95 81 BC 80 8A 81 80 80 80 80 80"), 0, 0},
      {"other type", Hex("95 81 BC 80 85 80 80 80 80 80 80"), 0, 0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Message m(tc.body);
    ZarvPacket* p = m.as<ZarvPacket>();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->seriesCount, 1);
    ASSERT_EQ(p->seriesHead->itemCount, tc.items);
    if (tc.items == 1) {
      EXPECT_EQ(p->seriesHead->items[0].id, 103);
      EXPECT_EQ(p->seriesHead->items[0].value.i64, tc.marker);
    }
  }
}

TEST_F(HistoryTest, HighParameterIdsAddASnapshotRecord) {
  // HisType 5, parameters 10 = 5 and 900 = 6.
  Message m(Hex("95 81 BC 80 85 80 80 80 80 80 82 8A 80 85 07 84 80 86"));
  ZarvPacket* p = m.as<ZarvPacket>();
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->snapshotCount, 1);
  SnapshotRecord* r = p->snapshotHead;
  EXPECT_STREQ(r->code, "600000.SH");
  // 07 84 is 7 x 128 + 4 = 900. That one high ID brings the whole list into the record, and the
  // table still keeps both items.
  ASSERT_EQ(r->itemCount, 2);
  EXPECT_EQ(r->items[1].id, 900);
  EXPECT_DOUBLE_EQ(r->items[1].value.d, 6.0);
  EXPECT_EQ(p->seriesHead->itemCount, 2);
}

TEST_F(HistoryTest, SeriesColumnsByDataType) {
  // HisType 1, L 3, K 2: 3 (dataType 0, factor 2) = 1234, +1, -2;
  // 1 (dataType 2) = 20240228, +1, +1 days; no parameters.
  Message m(Hex("95 81 BC 80 81 80 80 83 80 82 83 80 82 09 D2 81 FE 81 82 80 09 53 2E E4 81 81 80"));
  ZarvPacket* p = m.as<ZarvPacket>();
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->seriesCount, 1);
  SeriesTable* t = p->seriesHead;
  EXPECT_EQ(t->dataKind, 1u);
  EXPECT_EQ(t->period, 10u);
  ASSERT_EQ(t->columnCount, 2);
  ASSERT_EQ(t->rowCount, 3);
  EXPECT_EQ(t->indicatorIds[0], 3);
  EXPECT_EQ(t->valueKinds[0], ZARV_KIND_DOUBLE);
  EXPECT_DOUBLE_EQ(t->columns[0][0].d, 12.34);
  EXPECT_DOUBLE_EQ(t->columns[0][1].d, 12.35);
  // The steps add up before scaling: 1234 + 1 - 2 = 1233.
  EXPECT_DOUBLE_EQ(t->columns[0][2].d, 12.33);
  EXPECT_EQ(t->valueKinds[1], ZARV_KIND_INT64);
  EXPECT_EQ(t->columns[1][0].i64, 20240228);
  EXPECT_EQ(t->columns[1][1].i64, 20240229);
  // Steps of dataType 2 are calendar days; adding 1 to the number 20240229 itself would give
  // 20240230.
  EXPECT_EQ(t->columns[1][2].i64, 20240301);
}

TEST_F(HistoryTest, InvalidDataTypeLeavesItsCellsZero) {
  // L 1, K 2: 3 with dataType 5 (nothing read), then 1 with dataType 4, text "a".
  Message m(Hex("95 81 BC 80 81 80 80 81 80 82 83 85 80 81 84 80 81 61 80"));
  ZarvPacket* p = m.as<ZarvPacket>();
  ASSERT_NE(p, nullptr);
  SeriesTable* t = p->seriesHead;
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->columns[0][0].i64, 0);
  // The first series still consumes its id, dataType and factor, so the second is read in step.
  // The kind follows dataType 4 and not the indicator, which had integer cells in the test above.
  EXPECT_EQ(t->valueKinds[1], ZARV_KIND_TEXT);
  EXPECT_STREQ(t->columns[1][0].text, "a");
  EXPECT_TRUE(snaptest::ErrorLogContains("DecodeQEDataOneSeries: Invalid qe value type: 5"));
}

TEST_F(HistoryTest, SeriesCountsAgainstTheData) {
  struct Case {
    const char* name;
    Bytes body;
  };
  const Case cases[] = {
      {"more columns than bytes", Hex("95 81 BC 80 81 80 80 8A 80 E4 81 81")},
      // L 102400 (06 40 80): refused before it becomes a table size.
      {"too many rows", Hex("95 81 BC 80 81 80 80 06 40 80 80 80")},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Both cases expect the same line, so one left over from the first would satisfy the second.
    snaptest::ResetDecoderTestState();
    Message m(tc.body);
    EXPECT_EQ(m.as<ZarvPacket>(), nullptr);
    EXPECT_TRUE(snaptest::ErrorLogContains("DecodeQEDataPlus: HisData:"));
  }
}

TEST_F(HistoryTest, ParameterCountPastTheData) {
  Message m(Hex("95 81 BC 80 85 80 80 80 80 80 E4 8A"));
  ZarvPacket* p = m.as<ZarvPacket>();
  ASSERT_NE(p, nullptr);
  // E4 announces 100 parameters with one byte left. The list is dropped but the table stays.
  EXPECT_EQ(p->seriesHead->itemCount, 0);
  EXPECT_TRUE(snaptest::ErrorLogContains("DecodeQEDataParameters: invalid count: 100"));
}

TEST_F(HistoryTest, HisType11GivesTwoOrderQueues) {
  // L 1, HisType 11; two queues in their series form with one level each.
  const Bytes queue = Hex("81 82 81 80 80 80 81 85 86 81 80 80 80 87");
  Message m(Concat({Hex("95 81 BC 80 8B 80 80 81 80 80"), queue, queue, Hex("80")}));
  ZarvPacket* p = m.as<ZarvPacket>();
  ASSERT_NE(p, nullptr);
  // The queues take the place of a series table. K is 0, and the closing 80 is an empty parameter
  // list.
  EXPECT_EQ(p->seriesCount, 0);
  ASSERT_EQ(p->queueCount, 2);
  for (L2OrderQueue* q = p->queueHead; q != nullptr; q = q->next) {
    EXPECT_STREQ(q->code, "600000.SH");
    ASSERT_EQ(q->levelCount, 1);
    ASSERT_EQ(q->levels[0].orderCount, 1);
    EXPECT_EQ(q->levels[0].orders[0].volume, 7u);
  }
}

// --- History trend (6) -------------------------------------------------------------

TEST_F(HistoryTest, HisTrendStopsAfterABadHeader) {
  struct Case {
    const char* name;
    Bytes body;
  };
  const Case cases[] = {
      {"no security", Hex("86 80")},
      {"marker 2", Hex("86 81 BC 80 09 53 2F BB 82 86 80 85")},
      {"kind 5", Hex("86 81 BC 80 09 53 2F BB 81 85 80 85")},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Message m(tc.body);
    ASSERT_EQ(m.type(), 6u);
    ZarvPacket* p = m.as<ZarvPacket>();
    ASSERT_NE(p, nullptr);
    // In the last two cases the bytes after the header hold number 5, so 0 shows that reading
    // stopped at the header.
    EXPECT_EQ(p->number, 0u);
    EXPECT_EQ(p->seriesCount + p->snapshotCount, 0);
  }
}

TEST_F(HistoryTest, HisTrendCarriesTheDateInTheTrendTable) {
  // 600000.SH, date 20240315, marker 1, kind 6; symbols section without securities
  // (number 5); two skipped values; the trend of the IOPV code 510051.SH (plain
  // text) with one row: 93000, 1234; then the trailer with packet ID 42.
  const Bytes body =
      Concat({Hex("86 81 BC 80 09 53 2F BB 81 86 80 85 80 80"),
              Hex("81 80 35 31 30 30 35 31 2E 53 C8 81 05 56 C8 09 D2"), Hex("01 2A 00 00 00")});
  Message m(body);
  ZarvPacket* p = m.as<ZarvPacket>();
  ASSERT_NE(p, nullptr);
  // The trailer is 01 and then the ID in four bytes, lowest first: 2A is 42. Reaching it means the
  // trend was consumed exactly.
  EXPECT_EQ(m.packetID(), 42u);
  EXPECT_EQ(p->number, 5u);
  ASSERT_EQ(p->seriesCount, 1);
  SeriesTable* t = p->seriesHead;
  // The table takes the code sent with the trend, not 600000.SH from the header. In text form 80
  // leads and the last letter carries the top bit, C8 for H.
  EXPECT_STREQ(t->code, "510051.SH");
  EXPECT_EQ(t->param1, 20240315u);
  ASSERT_EQ(t->columnCount, 2);
  ASSERT_EQ(t->rowCount, 1);
  // 05 56 C8 is 5 x 16384 + 86 x 128 + 72 = 93000.
  EXPECT_EQ(t->columns[0][0].i64, 93000);
  EXPECT_DOUBLE_EQ(t->columns[1][0].d, 1.234);
}

}  // namespace
}  // namespace zarv
