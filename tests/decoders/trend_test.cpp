// Minute trends (17): the real code, the route of each security type, bond
// factors and periods, the average-price section and refused row counts.
#include "decoders/series/trend.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decoders/common/packet.h"
#include "decoders/common/series_table.h"
#include "messages/messages.h"
#include "trend_test_util.h"

namespace zarv {
namespace {

using seriestest::Bytes;
using seriestest::Concat;
using seriestest::Delivered;
using seriestest::FrameOf;
using seriestest::Ids;
using seriestest::Plain;
using seriestest::Row1;
using seriestest::S;
using seriestest::U;

// Checks minute-trend decoding at two levels. Some tests wrap a hand-written body in a type 17
// frame and look at the delivered packet, so the choice of route, the tables and the trailer are
// checked together. Others call a single section decoder on a ReadCursor and check how far it
// moved, what the table holds and what was logged. Bodies consist mainly of one-byte values, so an
// expected position can be counted straight from the byte list.
class TrendTest : public ::testing::Test {
 protected:
  // gtest runs this once per test, not once per case, so the loops that search the error log
  // repeat the reset themselves.
  void SetUp() override { snaptest::ResetDecoderTestState(); }
};

TEST_F(TrendTest, RealCodeAndPrefixKind) {
  struct Case {
    const char* in;
    const char* out;
    int32_t kind;
  };
  // The cut falls after the first '_', and the rest is upper-cased. The kind comes from the
  // prefix: 3 for YTM, 2 for FP and FT, 1 for NP, 0 without one. In "X.Y_FP_600" the cut removes
  // only "X.Y_", yet the FP behind it still sets kind 2.
  const Case cases[] = {
      {"ytm_019547.ib", "019547.IB", 3},
      {"FP_600000.SH", "600000.SH", 2},
      {"ft_600000.sh", "600000.SH", 2},
      {"np_123", "123", 1},
      {"ag2406.SHF", "AG2406.SHF", 0},
      {"", "", 0},
      // At most two characters after the dot, and never past the end.
      {"YTM_1.IBXYZ", "1.IB", 3},
      {"FP_600000.S", "600000.S", 2},
      {"FP_600000.", "600000.", 2},
      // A dot ahead of the '_' is not the one that ends the code.
      {"X.Y_FP_600", "FP_600", 2},
      {"A.B_NP_1.SZ", "NP_1.SZ", 1},
  };
  for (const Case& k : cases) {
    // The call rewrites the code in place, so it needs a writable copy. The zero fill and the
    // limit of 31 characters keep that copy terminated.
    char code[32] = {};
    std::strncpy(code, k.in, sizeof(code) - 1);
    EXPECT_EQ(ToRealVornCode(code), k.kind) << k.in;
    EXPECT_STREQ(code, k.out) << k.in;
  }
  EXPECT_EQ(ToRealVornCode(nullptr), 0);
}

// Each section below is one row of one-byte values (trend_test_util.h): a
// route that reads one value too many or too few misses the trailer.
TEST_F(TrendTest, RouteOfEachSecurityType) {
  struct Case {
    const char* name;
    Bytes code;
    Bytes sections;
    // Expected indicator IDs, one list per table in delivery order; the number of lists is also
    // the expected seriesCount.
    std::vector<std::vector<uint16_t>> tables;
    uint32_t period;  // of the first table
    double price;     // first table, indicator 3, raw 1
    int32_t snapshots;
  };
  // HK, HI, SI and the .CFE futures carry one more value after their last section; the other
  // routes end with the section itself.
  const Bytes tail = {0x81};  // the trailing value
  const std::vector<uint16_t> trendA = {2, 3, 8, 79}, trendI = {2, 3, 8, 59}, dated = {1, 2, 3, 8};
  // Row1(k) is k + 1 bytes, as the row count comes first. For HK the trend has three values, and
  // indicator 79 comes from the last one-value section, so the first table is widened after the
  // second was read. Prices show the factor: raw 1 is 0.01 at factor 2 and 0.0001 at factor 4. A
  // period of 2 + 3 * 65536 = 196610 is period 2 with prefix kind 3.
  const Case cases[] = {
      {"stock_a", {0xBC, 0x80}, Concat({Row1(4), Row1(7)}), {trendA, {2, 3, 8, 56, 92}}, 2, 0.01, 1},
      {"etf", Plain("510050.SH"), Concat({Row1(4), Row1(7)}), {trendA, {2, 3, 8, 56, 92}}, 2, 0.001, 1},
      {"etf IOPV", Plain("510051.SH"), Row1(2), {{2, 3}}, 2, 0.001, 0},
      {"HK",
       {0xCD, 0x80},
       Concat({Row1(3), Row1(4), Row1(1), tail}),
       {{2, 3, 8, 79}, {2, 3, 8, 56}},
       2,
       0.001,
       0},
      {"index_sh", Plain("000001.SH"), Concat({Row1(4), Row1(5)}), {trendI, {2, 3, 8, 59}}, 2, 0.01, 0},
      {"HI", Plain("HSI.HI"), Concat({Row1(4), Row1(3), tail}), {trendI, {2, 3, 59}}, 2, 0.01, 0},
      {"SI", Plain("000300.SI"), Concat({Row1(4), Row1(4), tail}), {trendI, {2, 3, 8, 59}}, 2, 0.01, 0},
      {"futures .SHF", Plain("CU1406.SHF"), Concat({Row1(4), Row1(4)}), {dated, dated}, 2, 0.01, 0},
      {"futures",
       Plain("IF1406.CFE"),
       Concat({Row1(3), Row1(5), Row1(1), tail}),
       {{2, 3, 8, 79}, {2, 3, 8, 78, 56}},
       2,
       0.01,
       0},
      {"FX", Plain("USDCNY.FX"), Concat({Row1(4), Row1(4)}), {dated, dated}, 2, 0.0001, 0},
      {"oversea_futures", Plain("CL.NYM"), Concat({Row1(4), Row1(4)}), {dated, dated}, 2, 0.001, 0},
      // Bonds: factor 3, or 4 for a yield-prefixed code and for bond_ib; the
      // prefix kind rides in the period's upper half.
      {"bond_sh", Plain("010107.SH"), Row1(4), {trendI}, 2, 0.001, 0},
      {"bond_sh YTM_", Plain("YTM_010107.SH"), Row1(4), {trendI}, 2 + 3 * 65536, 0.0001, 0},
      {"bond_sh FP_", Plain("fp_010107.sh"), Row1(4), {trendI}, 2 + 2 * 65536, 0.0001, 0},
      {"bond_sh NP_", Plain("NP_010107.SH"), Row1(4), {trendI}, 2 + 1 * 65536, 0.0001, 0},
      {"bond_ib", Plain("019547.IB"), Row1(4), {trendI}, 2, 0.0001, 0},
      {"bond_ib YTM_", Plain("ytm_019547.ib"), Row1(4), {trendI}, 2 + 3 * 65536, 0.0001, 0},
      {"open_fund", Plain("161725.OF"), {}, {}, 0, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The leading 1 is the number of securities; the code and its sections follow, and FrameOf
    // adds the trailer.
    Delivered d(FrameOf(17, Concat({Bytes{U(1)}, k.code, k.sections})));
    ASSERT_NE(d.packet(), nullptr);
    EXPECT_EQ(d.msgType(), 17u);
    EXPECT_EQ(d.packetID(), 42u);
    // Fatal on a mismatch, because the loop below indexes the delivered tables by the expected
    // count.
    ASSERT_EQ(d.packet()->seriesCount, static_cast<int32_t>(k.tables.size()));
    for (size_t i = 0; i < k.tables.size(); ++i) {
      EXPECT_EQ(Ids(d.table(static_cast<int>(i))), k.tables[i]) << "table " << i;
      EXPECT_EQ(d.table(static_cast<int>(i))->rowCount, 1);
    }
    EXPECT_EQ(d.packet()->snapshotCount, k.snapshots);
    // The open_fund case delivers a packet without tables, so there is no first table to look at.
    if (k.tables.empty()) continue;
    const SeriesTable* t = d.table(0);
    EXPECT_EQ(t->dataKind, 1u);
    EXPECT_EQ(t->period, k.period);
    // The column is looked up by ID because its position varies: indicator 3 is column 1 in trendA
    // but column 2 in the dated layout.
    EXPECT_DOUBLE_EQ(t->columns[seriestest::Column(t, 3)][0].d, k.price);
    if (k.tables.size() > 1) {
      EXPECT_EQ(d.table(1)->dataKind, 3u);
    }
  }
}

// The table carries the code after prefix removal and upper-casing, not the text that was sent.
TEST_F(TrendTest, RealCodeNamesTheTables) {
  Delivered d(FrameOf(17, Concat({Bytes{U(1)}, Plain("ytm_019547.ib"), Row1(4)})));
  ASSERT_NE(d.table(0), nullptr);
  EXPECT_STREQ(d.table(0)->code, "019547.IB");
}

TEST_F(TrendTest, NoSecurityOrNoCodeGivesAnEmptyPacket) {
  // The first body announces no securities. The second announces one, but its plain-form code has
  // no characters.
  const Bytes bodies[] = {{U(0)}, Concat({Bytes{U(1)}, Bytes{0x80, 0x80}})};
  for (const Bytes& body : bodies) {
    Delivered d(FrameOf(17, body));
    ASSERT_NE(d.packet(), nullptr);
    EXPECT_EQ(d.packet()->seriesCount, 0);
    EXPECT_EQ(d.packet()->snapshotCount, 0);
  }
}

TEST_F(TrendTest, ColumnsOfTheATrend) {
  // Two rows: 09:30:00 then +60 s; prices 1000, 1002; volumes 5, 7 (deltas);
  // averages 10010, 10015 at one decimal more than the price.
  const Bytes trend = {U(2), 0x05, 0x56, 0xC8, S(60), 0x07, 0xE8, S(2), S(5), S(2), 0x4E, 0x9A, S(5)};
  // Values are stored column by column: both times, both prices, both volumes, both averages, each
  // column as a first value and then a delta. The first time 05 56 C8 is 5 * 16384 + 86 * 128 + 72
  // = 93000, and the first average 4E 9A is 78 * 128 + 26 = 10010.
  Delivered d(FrameOf(17, Concat({Bytes{U(1)}, Bytes{0xBC, 0x80}, trend, Bytes{U(0), U(0)}})));
  ASSERT_EQ(d.packetID(), 42u);
  const SeriesTable* t = d.table(0);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->rowCount, 2);
  EXPECT_EQ(t->columns[0][0].i64, 93000);
  // The delta counts seconds while the column holds HHMMSS, so 60 s after 93000 is 93100 and not
  // 93060.
  EXPECT_EQ(t->columns[0][1].i64, 93100);
  EXPECT_DOUBLE_EQ(t->columns[1][0].d, 10.00);
  EXPECT_DOUBLE_EQ(t->columns[1][1].d, 10.02);
  EXPECT_EQ(t->columns[2][0].i64, 5);
  EXPECT_EQ(t->columns[2][1].i64, 7);
  EXPECT_DOUBLE_EQ(t->columns[3][0].d, 10.010);
  EXPECT_DOUBLE_EQ(t->columns[3][1].d, 10.015);
  // Kind 3 marks the columns read through i64, kind 2 those read through d.
  const uint16_t kinds[] = {3, 2, 3, 2};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(t->valueKinds[i], kinds[i]);
  // A deals section of no rows: its count and one further value, no table kept
  // apart from the appended A-share one, which stays without rows.
  ASSERT_NE(d.table(1), nullptr);
  EXPECT_EQ(d.table(1)->rowCount, 0);
  EXPECT_EQ(d.table(1)->columnCount, 5);
}

// The average-price section after an HK trend.
TEST_F(TrendTest, AveragePriceSection) {
  struct Case {
    const char* name;
    Bytes trend;      // the HK trend section
    Bytes average;    // the average-price section
    int32_t columns;  // of the trend table afterwards
    int32_t rows;
    std::vector<double> values;  // of indicator 79, when added
    size_t consumed;             // bytes of the average section read
    const char* log;
  };
  // Row count 2, then times 1 and 2, prices 10 and 11, volumes 5 and 6, all as a first value and a
  // delta.
  const Bytes twoRows = {U(2), U(1), S(1), U(10), S(1), S(5), S(1)};
  const Bytes refused = {0x06, 0x20, 0x80};  // 102,400 rows
  // The column is added only when its row count equals the trend's; otherwise just the count byte
  // is consumed. Raw 20 and 20 + 2 become 0.0020 and 0.0022, four decimals against three for HK
  // prices. A refused trend has no columns, so the average section sets the row count itself. Zero
  // average rows add nothing and expect no log text.
  const Case cases[] = {
      {"equal rows", twoRows, {U(2), U(20), S(2)}, 4, 2, {0.0020, 0.0022}, 3, nullptr},
      {"different rows",
       twoRows,
       {U(3), U(20), S(2), S(2)},
       3,
       2,
       {},
       1,
       "DecodeMiniteAveragePriceData_HK: data length changed: 2 -> 3 at 3"},
      {"trend without rows",
       {U(0)},
       {U(1), U(7)},
       3,
       0,
       {},
       1,
       "DecodeMiniteAveragePriceData_HK: data length changed: 0 -> 1 at 3"},
      {"trend without columns", refused, {U(1), U(7)}, 1, 1, {0.0007}, 2, nullptr},
      {"no average rows", twoRows, {U(0)}, 3, 2, {}, 1, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    snaptest::ResetDecoderTestState();
    const Bytes body = Concat({k.trend, k.average});
    ReadCursor c{body.data(), static_cast<int32_t>(body.size()), 0};
    ZarvPacket* packet = NewZarvPacket();
    ASSERT_NE(packet, nullptr);
    // The packet takes over the table here, so deleting the packet at the end of the case releases
    // both.
    AddSeriesTableOrRelease(packet, DecodeMiniteTrendData_HK("0700.HK", c), false);
    const int32_t start = c.position;
    // The average section must start exactly here. After a refused trend this is just the three
    // bytes of its row count.
    ASSERT_EQ(start, static_cast<int32_t>(k.trend.size()));
    DecodeMiniteAveragePriceData_HK(packet, "0700.HK", c);
    EXPECT_EQ(static_cast<size_t>(c.position - start), k.consumed);
    const SeriesTable* t = packet->seriesHead;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->columnCount, k.columns);
    EXPECT_EQ(t->rowCount, k.rows);
    if (!k.values.empty()) {
      const int last = t->columnCount - 1;
      EXPECT_EQ(t->indicatorIds[last], 79);
      EXPECT_EQ(t->valueKinds[last], 2);
      for (size_t i = 0; i < k.values.size(); ++i) EXPECT_DOUBLE_EQ(t->columns[last][i].d, k.values[i]);
    }
    if (k.log != nullptr) {
      EXPECT_TRUE(snaptest::ErrorLogContains(k.log));
    }
    DeleteZarvPacket(packet, 17);
  }
}

// A table that cannot be widened keeps its columns and the column stays unread.
TEST_F(TrendTest, AveragePriceWhenTheTableCannotWiden) {
  ZarvPacket* packet = NewZarvPacket();
  SeriesTable* t = AppendSeriesTable(packet);
  ASSERT_NE(t, nullptr);
  t->dataKind = 1;
  // One row matches the count of 1 in the body, so the length check passes and only the column
  // limit can stop the widening.
  ASSERT_TRUE(InitSeriesTable(t, kMaxSeriesColumns, 1));
  const Bytes body = {U(1), U(9)};
  ReadCursor c{body.data(), static_cast<int32_t>(body.size()), 0};
  DecodeMiniteAveragePriceData_HK(packet, "0700.HK", c);
  EXPECT_EQ(c.position, 1);
  EXPECT_EQ(t->columnCount, kMaxSeriesColumns);
  EXPECT_TRUE(snaptest::ErrorLogContains("DecodeMiniteAveragePriceData_HK: out of memory: 1 -> 1 at 1999"));
  DeleteZarvPacket(packet, 17);
}

TEST_F(TrendTest, RefusedRowCounts) {
  using Member = SeriesTable* (*)(const char*, ReadCursor&);
  struct Case {
    const char* name;
    Member member;
    Bytes body;
    int32_t countBytes;
    const char* log;
  };
  // 06 20 80 is 6 * 16384 + 32 * 128 = 102400 and is refused for its size. 06 1F FF is 102399, one
  // less: it gets past that limit and fails because a single byte is left to hold the rows. Five
  // groups of set bits give 0xFFFFFFFF, logged as -1.
  const Case cases[] = {
      {"102,400 rows",
       DecodeMiniteTrendData_A,
       {0x06, 0x20, 0x80, 0x81, 0x81},
       3,
       "DecodeMiniteTrendData_A: out of memory: 102400"},
      {"HK line has no colon",
       DecodeMiniteTrendData_HK,
       {0x06, 0x20, 0x80},
       3,
       "DecodeMiniteTrendData_HK: out of memory 102400"},
      {"all bits set",
       DecodeMiniteTrendData_I,
       {0x0F, 0x7F, 0x7F, 0x7F, 0xFF},
       5,
       "DecodeMiniteTrendData_I: out of memory: -1"},
      {"more rows than bytes",
       DecodeMinuteTrendData_IOPV,
       {0x06, 0x1F, 0xFF, 0x81},
       3,
       "DecodeMinuteTrendData_IOPV: invalid count 102399"},
      {"five rows in two bytes",
       DecodeMiniteTrendData_OverseaFutures,
       {U(5), 0x81, 0x81},
       1,
       "DecodeMiniteTrendData_OverseaFutures: invalid count 5"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    snaptest::ResetDecoderTestState();
    ReadCursor c{k.body.data(), static_cast<int32_t>(k.body.size()), 0};
    SeriesTable* t = k.member("600000.SH", c);
    // A refused count still returns a table, empty but with its dataKind set, and the caller has
    // to delete it.
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->columnCount, 0);
    EXPECT_EQ(t->rowCount, 0);
    EXPECT_EQ(t->columns, nullptr);
    EXPECT_EQ(t->dataKind, 1u);
    EXPECT_EQ(c.position, k.countBytes);  // the section's columns stay unread
    EXPECT_TRUE(snaptest::ErrorLogContains(k.log));
    DeleteSeriesTable(t);
  }
}

TEST_F(TrendTest, RefusedTrendIsDeliveredWithoutColumns) {
  Delivered d(FrameOf(17, Concat({Bytes{U(1)}, Bytes{0xBC, 0x80}, Bytes{0x06, 0x20, 0x80}})));
  ASSERT_NE(d.packet(), nullptr);
  ASSERT_GE(d.packet()->seriesCount, 1);
  EXPECT_EQ(d.table(0)->columnCount, 0);
  // A table without columns must still get its profile item, so that items and tables stay equal
  // in number.
  DataProfile* profile = GetDataProfile(d.packet(), 17, d.packetID());
  ASSERT_NE(profile, nullptr);
  EXPECT_EQ(profile->itemCount, d.packet()->seriesCount);
  // The profile is released separately and before d, which frees the packet when the scope ends.
  FreeDataProfile(profile, 17);
}

TEST_F(TrendTest, MergingANullTrendKeepsTheTarget) {
  ZarvPacket* target = NewZarvPacket();
  ASSERT_NE(AppendSeriesTable(target), nullptr);
  // Merging null must neither fail nor drop the table already in the target.
  MergeZarvPacket(target, nullptr);
  EXPECT_EQ(target->seriesCount, 1);
  DeleteZarvPacket(target, 6);
}

}  // namespace
}  // namespace zarv
