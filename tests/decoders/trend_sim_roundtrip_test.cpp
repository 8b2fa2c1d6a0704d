// Extra check: frames that zarvsim encodes for 17, 18, 3 and 5 decode back to
// the server's values, scaled as the members say.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lib/series_trend_kline.h"
#include "trend_test_util.h"

namespace zarv {
namespace {

using seriestest::Column;
using seriestest::Delivered;

// The scales expected below are those of the built-in factors, so any rules loaded by an earlier
// test must be dropped first.
class SimRoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override { snaptest::ResetDecoderTestState(); }
};

TEST_F(SimRoundTripTest, MinuteTrendWithDeals) {
  const zarvsim::TrendMessage m = zarvsim::SimTrendA("600000.SH", 240);
  Delivered d(zarvsim::EncodeFormalizedTrend17(m, 7));
  ASSERT_EQ(d.packetID(), 7u);
  // One message gives two tables, the minute rows first and the deals second, so the order of the
  // table indexes below matters.
  ASSERT_EQ(d.packet()->seriesCount, 2);
  const SeriesTable* t = d.table(0);
  ASSERT_EQ(t->rowCount, 240);
  for (int i = 0; i < 240; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t->columns[0][i].i64, m.rows[i].time);
    // The average has one decimal more than the price, hence 0.001 against 0.01. Products of
    // doubles are not exact, so they are compared within a small tolerance.
    EXPECT_NEAR(t->columns[1][i].d, m.rows[i].price * 0.01, 1e-9);
    EXPECT_EQ(t->columns[2][i].i64, m.rows[i].volume);
    EXPECT_NEAR(t->columns[3][i].d, m.rows[i].average * 0.001, 1e-9);
  }
  const SeriesTable* deals = d.table(1);
  ASSERT_EQ(deals->rowCount, static_cast<int32_t>(m.deals->rows.size()));
  for (size_t i = 0; i < m.deals->rows.size(); ++i) {
    EXPECT_EQ(deals->columns[0][i].i64, m.deals->rows[i].time);
    EXPECT_EQ(deals->columns[3][i].i64, m.deals->rows[i].buy);
    EXPECT_EQ(deals->columns[4][i].i64, m.deals->rows[i].count);
  }
  ASSERT_NE(d.packet()->snapshotHead, nullptr);
  // The transaction total belongs to no row, so it arrives as the first item of a snapshot record.
  EXPECT_EQ(d.packet()->snapshotHead->items[0].value.i64, m.deals->transactions);
}

TEST_F(SimRoundTripTest, FuturesDealsAcrossMidnight) {
  zarvsim::DealsSection s;
  s.form = zarvsim::DealForm::FxGold;
  // The clock falls from 23:59:30 to 00:00:15 while the date moves into the next month, so each
  // row needs its own date. Prices have four decimals: 65001 is 6.5001.
  s.rows = {{20240131, 235930, 65001, 10}, {20240201, 15, 65003, 12}, {20240201, 100, 64990, 1}};
  Delivered d(zarvsim::EncodeLast24Deal18("USDCNY.FX", s, 9));
  ASSERT_EQ(d.packetID(), 9u);
  const SeriesTable* t = d.table(0);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->rowCount, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(t->columns[0][i].i64, s.rows[i].date);
    EXPECT_EQ(t->columns[1][i].i64, s.rows[i].time);
    EXPECT_NEAR(t->columns[2][i].d, s.rows[i].price * 0.0001, 1e-9);
  }
}

TEST_F(SimRoundTripTest, DayKLines) {
  const std::vector<zarvsim::KLineRow> rows = zarvsim::SimDayKLines("600000.SH", 1000);
  Delivered d(zarvsim::EncodeDayKLine3("600000.SH", 2, 0x35, zarvsim::KLineForm::Etf_or_Lof, rows, 3));
  ASSERT_EQ(d.packetID(), 3u);
  const SeriesTable* t = d.table(0);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->rowCount, 1000);
  // The argument 35 hex comes back in two halves: the low four bits, 5, in param3 and the high
  // four bits, 3, in param4.
  EXPECT_EQ(t->param3, 5u);
  EXPECT_EQ(t->param4, 3u);
  // A step of 37 samples 28 rows and still ends on the last one, since 27 * 37 = 999. An error
  // that builds up along the rows would show there.
  for (int i = 0; i < 1000; i += 37) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t->columns[0][i].i64, rows[i].date);
    // Columns are looked up by indicator number, so the test does not depend on their order in the
    // table.
    EXPECT_NEAR(t->columns[Column(t, 7)][i].d, rows[i].low * 0.01, 1e-9);
    EXPECT_NEAR(t->columns[Column(t, 6)][i].d, rows[i].high * 0.01, 1e-9);
    EXPECT_NEAR(t->columns[Column(t, 3)][i].d, rows[i].open * 0.01, 1e-9);
    EXPECT_NEAR(t->columns[Column(t, 5)][i].d, rows[i].close * 0.01, 1e-9);
    // The simulated rows hold volume in hundreds and amount in thousands, and the decoded table
    // holds the full numbers.
    EXPECT_EQ(t->columns[Column(t, 8)][i].i64, rows[i].volume * 100);
    EXPECT_EQ(t->columns[Column(t, 59)][i].i64, rows[i].amount * 1000);
  }
}

TEST_F(SimRoundTripTest, OneMinuteFuturesKLines) {
  std::vector<zarvsim::KLineRow> rows(3);
  const int64_t dates[] = {20240131, 20240131, 20240201};
  // The last time is midnight, written as 0, and belongs to the next date. Dates and times must
  // therefore change together.
  const int64_t times[] = {235800, 235900, 0};
  for (int i = 0; i < 3; ++i) {
    rows[i].date = dates[i];
    rows[i].time = times[i];
    rows[i].low = 3000 + i;
    rows[i].high = 3010 + i;
    rows[i].open = 3002;
    rows[i].close = 3005;
    rows[i].volume = 200 * (i + 1);
    rows[i].amount = 7 * (i + 1);
    // The last two values move in opposite directions, 40 to 42 and 9 to 7, so both rising and
    // falling steps are covered.
    rows[i].value74 = 40 + i;
    rows[i].value76 = 9 - i;
  }
  Delivered d(zarvsim::EncodeOneMinuteKLine5("IF1406.CFE", 6, 1, zarvsim::KLineForm::MinuteFutures, rows, 5));
  ASSERT_EQ(d.packetID(), 5u);
  const SeriesTable* t = d.table(0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->period, 9u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t->columns[0][i].i64, dates[i]);
    EXPECT_EQ(t->columns[1][i].i64, times[i]);
    EXPECT_NEAR(t->columns[Column(t, 6)][i].d, rows[i].high * 0.1, 1e-9);
    // For minute futures the conversion goes the other way from day lines: the table holds smaller
    // units. Integer division drops the rest, so the amounts 7, 14 and 21 are expected as 0, 1 and
    // 2.
    EXPECT_EQ(t->columns[Column(t, 8)][i].i64, rows[i].volume / 100);
    EXPECT_EQ(t->columns[Column(t, 59)][i].i64, rows[i].amount / 10);
    EXPECT_NEAR(t->columns[Column(t, 74)][i].d, rows[i].value74 * 0.1, 1e-9);
    // Indicator 76 is delivered unscaled, while 74 has one decimal like the prices.
    EXPECT_EQ(t->columns[Column(t, 76)][i].i64, rows[i].value76);
  }
}

}  // namespace
}  // namespace zarv
