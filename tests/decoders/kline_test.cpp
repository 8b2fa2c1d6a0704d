// K-lines (5 and 3): period mapping, day flags, the four prices, the members'
// volume and amount ratios, and tables without rows.
#include "decoders/series/kline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trend_test_util.h"

namespace zarv {
namespace {

using seriestest::Bytes;
using seriestest::Column;
using seriestest::Concat;
using seriestest::Delivered;
using seriestest::FrameOf;
using seriestest::Ids;
using seriestest::Plain;
using seriestest::Row1;
using seriestest::S;
using seriestest::U;

const Bytes k600000 = {0xBC, 0x80};

// Resets the shared decoder test state before each test, so that none depends on what an earlier
// one left.
class KLineTest : public ::testing::Test {
 protected:
  void SetUp() override { snaptest::ResetDecoderTestState(); }
};

TEST_F(KLineTest, OneMinutePeriodMapping) {
  struct Case {
    uint32_t p;
    uint32_t period;
  };
  // p from 0 to 5 maps to p + 2, 6 maps to 9, and other values fall back to 7, which p = 5 also
  // gives.
  const Case cases[] = {{0, 2}, {1, 3}, {2, 4}, {3, 5}, {4, 6}, {5, 7}, {6, 9}, {7, 7}, {100, 7}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.p);
    // Code, p, factor 2, one row of date, time, four prices (base and four reads), 8, 59.
    Delivered d(FrameOf(5, Concat({k600000, Bytes{U(k.p), U(2)}, Row1(9)})));
    EXPECT_EQ(d.packetID(), 42u);
    ASSERT_EQ(d.packet()->seriesCount, 1);
    const SeriesTable* t = d.table(0);
    EXPECT_EQ(t->period, k.period);
    EXPECT_EQ(t->dataKind, 2u);
    EXPECT_EQ(t->param1, 0u);
    EXPECT_EQ(t->param2, 0u);
    EXPECT_EQ(t->param3, 1u);
    EXPECT_EQ(t->param4, 1u);
    EXPECT_STREQ(t->code, "600000.SH");
    // Nine values are read but eight columns come out, since the base price is used up in the four
    // prices.
    EXPECT_EQ(Ids(t), (std::vector<uint16_t>{1, 2, 7, 6, 3, 5, 8, 59}));
  }
  // Called directly with the largest value: it must reach the fallback, where p + 2 would wrap
  // round to 1.
  EXPECT_EQ(OneMinuteKLinePeriod(0xFFFFFFFFu), 7u);
}

TEST_F(KLineTest, OneMinuteFuturesColumns) {
  // Futures carry two more values per row than the stock above, 11 against 9, and they become
  // columns 74 and 76.
  Delivered d(FrameOf(5, Concat({Plain("IF1406.CFE"), Bytes{U(0), U(2)}, Row1(11)})));
  EXPECT_EQ(d.packetID(), 42u);
  ASSERT_NE(d.table(0), nullptr);
  EXPECT_EQ(Ids(d.table(0)), (std::vector<uint16_t>{1, 2, 7, 6, 3, 5, 8, 59, 74, 76}));
}

TEST_F(KLineTest, DayFlags) {
  struct Case {
    const char* name;
    Bytes header;  // factor and, for a factor other than 0, the flags value
    uint32_t param3;
    uint32_t param4;
  };
  // Bits 0 to 3 of the flags become param3 and bits 4 to 6 become param4: 0x35 gives 5 and 3.
  // Flags of 0x80 and more need two stop-bit bytes, so 0xB5 is sent as 01 B5. With factor 0 no
  // flags value is sent and both params are 1.
  const Case cases[] = {
      {"factor 0, no flags", {U(0)}, 1, 1},
      {"0x35", {U(2), U(0x35)}, 5, 3},
      {"0xB5, bit 7 ignored", {U(2), 0x01, 0xB5}, 5, 3},
      {"0x0F", {U(2), U(0x0F)}, 15, 0},
      {"0x7F", {U(2), U(0x7F)}, 15, 7},
      {"0x80", {U(2), 0x01, 0x80}, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A day row has no time, hence one value fewer than a one-minute row.
    Delivered d(FrameOf(3, Concat({k600000, k.header, Row1(8)})));
    EXPECT_EQ(d.packetID(), 42u);
    ASSERT_EQ(d.packet()->seriesCount, 1);
    const SeriesTable* t = d.table(0);
    EXPECT_EQ(t->param3, k.param3);
    EXPECT_EQ(t->param4, k.param4);
    EXPECT_EQ(t->period, 10u);
    EXPECT_EQ(t->dataKind, 2u);
  }
}

TEST_F(KLineTest, FourPricesUnderTheMessageFactor) {
  // Base 1000 (07 E8), delta 0, offsets 20, 5, 12.
  const Bytes columns = {U(1), U(1), 0x07, 0xE8, S(0), U(20), U(5), U(12), S(0), S(0)};
  Delivered d(FrameOf(3, Concat({k600000, Bytes{U(2), U(0)}, columns})));
  ASSERT_EQ(d.packetID(), 42u);
  const SeriesTable* t = d.table(0);
  ASSERT_NE(t, nullptr);
  // Factor 2 divides by 100: base 1000 with offset 20 gives 1020, then 10.20.
  EXPECT_DOUBLE_EQ(t->columns[Column(t, 7)][0].d, 10.00);
  EXPECT_DOUBLE_EQ(t->columns[Column(t, 6)][0].d, 10.20);
  EXPECT_DOUBLE_EQ(t->columns[Column(t, 3)][0].d, 10.05);
  EXPECT_DOUBLE_EQ(t->columns[Column(t, 5)][0].d, 10.12);
}

// The code decides the ratios. The stock takes volume x 100 and amount x 1000; HK and the SHF
// contract leave volume alone and take amount x 10000; the .BCE contract changes neither. Within
// SGE, AU volume is divided by 1000 (3000 to 3) while AG volume stays as sent.
TEST_F(KLineTest, DayMembersScaleVolumeAndAmount) {
  struct Case {
    const char* name;
    Bytes code;
    bool futures;  // two more columns, 74 and 76
    int64_t volume;
    int64_t amount;
  };
  // Volume sent as 3000 (17 B8), amount as 2.
  const Case cases[] = {
      {"stock_a", k600000, false, 300000, 2000},
      {"SGE with AG", Plain("AG9999.SGE"), false, 3000, 2000},
      {"SGE", Plain("AU9999.SGE"), false, 3, 2000},
      {"HK", {0xCD, 0x80}, false, 3000, 20000},
      {"HI", Plain("HSI.HI"), false, 3000, 2000},
      {"futures", Plain("CU1406.SHF"), true, 3000, 20000},
      {"futures .BCE", Plain("CL01.BCE"), true, 3000, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Bytes columns = {U(1), U(1), U(10), S(0), U(0), U(0), U(0), 0x17, 0xB8, S(2)};
    if (k.futures) columns.insert(columns.end(), {U(4), U(6)});
    Delivered d(FrameOf(3, Concat({k.code, Bytes{U(2), U(0)}, columns})));
    ASSERT_EQ(d.packetID(), 42u);
    const SeriesTable* t = d.table(0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->columnCount, k.futures ? 9 : 7);
    EXPECT_EQ(t->columns[Column(t, 8)][0].i64, k.volume);
    EXPECT_EQ(t->columns[Column(t, 59)][0].i64, k.amount);
    if (k.futures) {
      // Sent as 4 and scaled by factor 2, while column 76 keeps its 6 unscaled.
      EXPECT_DOUBLE_EQ(t->columns[Column(t, 74)][0].d, 0.04);
      EXPECT_EQ(t->columns[Column(t, 76)][0].i64, 6);
    }
  }
}

// An open fund sends one value per row after the date, with no base or offsets; factor 3 turns 5
// into 0.005.
TEST_F(KLineTest, DayOpenFundHasTwoColumns) {
  Delivered d(FrameOf(3, Concat({Plain("161725.OF"), Bytes{U(3), U(0), U(1), U(1), U(5)}})));
  ASSERT_EQ(d.packetID(), 42u);
  const SeriesTable* t = d.table(0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Ids(t), (std::vector<uint16_t>{1, 230}));
  EXPECT_EQ(t->valueKinds[1], ZARV_KIND_DOUBLE);
  EXPECT_DOUBLE_EQ(t->columns[1][0].d, 0.005);
}

// The packet is delivered even when its table is dropped for having no rows. The one-minute table
// with 102,400 rows is the exception: it stays in the packet with zero columns and its period set.
// Refused counts must leave a log line.
TEST_F(KLineTest, TablesWithoutRows) {
  struct Case {
    const char* name;
    uint8_t type;
    Bytes body;
    int32_t tables;
    int32_t columns;  // of the table kept
    const char* log;
  };
  // 6 x 16384 + 32 x 128 + 0 = 102400.
  const Bytes rows102400 = {0x06, 0x20, 0x80};
  const Case cases[] = {
      {"day, no rows", 3, Concat({k600000, Bytes{U(0), U(0)}}), 0, 0, nullptr},
      {"one-minute, no rows", 5, Concat({k600000, Bytes{U(0), U(2), U(0)}}), 0, 0, nullptr},
      {"day, 102,400 rows", 3, Concat({k600000, Bytes{U(0)}, rows102400}), 0, 0,
       "DecodeDayKLineData_Etf_or_Lof: out of memory: 102400"},
      {"one-minute, 102,400 rows", 5, Concat({k600000, Bytes{U(0), U(2)}, rows102400}), 1, 0,
       "DecodeOneMinuteKLineData_Others: out of memory: 102400"},
      {"day futures, more rows than bytes", 3, Concat({Plain("CU1406.SHF"), Bytes{U(0), U(40)}}), 0, 0,
       "DecodeDayKLineData_Futures: invalid count 40"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Reset per case too, so that a log line found below belongs to this case.
    snaptest::ResetDecoderTestState();
    Delivered d(FrameOf(k.type, k.body));
    ASSERT_NE(d.packet(), nullptr);
    EXPECT_EQ(d.msgType(), k.type);
    ASSERT_EQ(d.packet()->seriesCount, k.tables);
    if (k.tables > 0) {
      EXPECT_EQ(d.table(0)->columnCount, k.columns);
      EXPECT_EQ(d.table(0)->period, 2u);  // p = 0, stamped by the router
    }
    if (k.log != nullptr) {
      EXPECT_TRUE(snaptest::ErrorLogContains(k.log));
    }
  }
}

// Without a code no packet is delivered, although one row is announced; the message type is still
// reported.
TEST_F(KLineTest, DayWithoutCodeHasNoRecord) {
  Delivered d(FrameOf(3, {0x80, 0x80, U(0), U(1)}));
  EXPECT_EQ(d.packet(), nullptr);
  EXPECT_EQ(d.msgType(), 3u);
}

}  // namespace
}  // namespace zarv
