// Recent deals (18, and the deals behind a minute trend): routes, the A-share
// transaction count, empty sections, futures columns, the repeated row count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// Builds message frames by hand, lets Delivered decode them, and checks the tables, snapshot items
// and log lines that arrive. Deals18 wraps a security code and a deal section into message 18; one
// test puts its deals behind a trend in message 17 instead. The packet ID of 42 is part of the
// check: it is read after the section, so it comes out right when the decoder has consumed exactly
// the section's bytes.
class DealsTest : public ::testing::Test {
 protected:
  void SetUp() override { snaptest::ResetDecoderTestState(); }
};

// The code is passed as raw bytes because it has two forms, a short one such as BC 80 for
// 600000.SH and the text made by Plain.
Bytes Deals18(const Bytes& code, const Bytes& section) {
  return FrameOf(18, Concat({Bytes{U(1)}, code, section}));
}

TEST_F(DealsTest, RouteOfEachSecurityType) {
  struct Case {
    const char* name;
    Bytes code;
    Bytes section;
    std::vector<uint16_t> ids;  // empty: no table
    int32_t snapshots;
  };
  // The ids are compared in order, since the other tests address columns by position: 78 stands
  // before 56 for futures, and FX starts with 1.
  const Case cases[] = {
      {"stock_a", {0xBC, 0x80}, Row1(7), {2, 3, 8, 56, 92}, 1},
      {"bond_sh", Plain("010107.SH"), Row1(7), {2, 3, 8, 56, 92}, 1},
      {"HK", {0xCD, 0x80}, Row1(4), {2, 3, 8, 56}, 0},
      {"O", Plain("ABCD.O"), Row1(4), {2, 3, 8, 56}, 0},
      {"index_sh", Plain("000001.SH"), Row1(4), {2, 3, 8, 59}, 0},
      {"futures", Plain("IF1406.CFE"), Row1(5), {2, 3, 8, 78, 56}, 0},
      {"oversea_futures", Plain("CL.NYM"), Row1(5), {2, 3, 8, 78, 56}, 0},
      {"FX", Plain("USDCNY.FX"), Row1(4), {1, 2, 3, 8}, 0},
      // Types that message 18 does not route: nothing is read.
      {"HI", Plain("HSI.HI"), {}, {}, 0},
      {"open_fund", Plain("161725.OF"), {}, {}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Delivered d(Deals18(k.code, k.section));
    ASSERT_NE(d.packet(), nullptr);
    EXPECT_EQ(d.msgType(), 18u);
    EXPECT_EQ(d.packetID(), 42u);
    // A snapshot record is expected where a transaction count is sent, for the A-share stock and
    // the Shanghai bond.
    EXPECT_EQ(d.packet()->snapshotCount, k.snapshots);
    // An unrouted type still yields a packet with its type and ID, but table(0) must not be
    // touched.
    if (k.ids.empty()) {
      EXPECT_EQ(d.packet()->seriesCount, 0);
      continue;
    }
    ASSERT_EQ(d.packet()->seriesCount, 1);
    EXPECT_EQ(Ids(d.table(0)), k.ids);
    EXPECT_EQ(d.table(0)->dataKind, 3u);
    EXPECT_EQ(d.table(0)->period, 1u);
    EXPECT_EQ(d.table(0)->rowCount, 1);
  }
}

// Column 92 and the snapshot record both depend on the transaction count. With 0 neither is sent
// or built, yet the table keeps its fifth column, filled with zeros.
TEST_F(DealsTest, ShareTransactionCount) {
  struct Case {
    const char* name;
    uint32_t transactions;
    Bytes column92;  // sent only for a positive count
    std::vector<int64_t> cells92;
  };
  const Case cases[] = {
      {"positive count", 9, {U(5), S(2)}, {5, 7}},
      {"zero count", 0, {}, {0, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Two deals: times 1, 2; prices 10, 11; volumes 3, 4; flag bits 0 then 1.
    const Bytes section = Concat(
        {Bytes{U(2), U(1), S(1), U(10), S(1), S(3), S(1), 0x40}, Bytes{U(k.transactions), U(4)}, k.column92});
    Delivered d(Deals18({0xBC, 0x80}, section));
    ASSERT_EQ(d.packetID(), 42u);  // the deal count is read either way
    const SeriesTable* t = d.table(0);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->rowCount, 2);
    EXPECT_STREQ(t->code, "600000.SH");
    // Prices are a start and a step, 10 + 1 = 11, scaled by 0.01.
    EXPECT_DOUBLE_EQ(t->columns[1][1].d, 0.11);
    EXPECT_EQ(t->columns[2][1].i64, 4);
    // Column 56 is the inverse of the flag bit, and bits are taken from the top of the byte: 0x40
    // holds 0 then 1, giving 1 then 0.
    EXPECT_EQ(t->columns[3][0].i64, 1);
    EXPECT_EQ(t->columns[3][1].i64, 0);
    EXPECT_EQ(t->columns[4][0].i64, k.cells92[0]);
    EXPECT_EQ(t->columns[4][1].i64, k.cells92[1]);
    const SnapshotRecord* r = d.packet()->snapshotHead;
    if (k.transactions == 0) {
      EXPECT_EQ(r, nullptr);
      continue;
    }
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->code, "600000.SH");
    ASSERT_EQ(r->itemCount, 1);
    EXPECT_EQ(r->items[0].id, 71);
    EXPECT_EQ(r->items[0].kind, ZARV_KIND_INT64);
    EXPECT_EQ(r->items[0].value.i64, 9);
  }
}

// A section of no rows is its count and one further value.
TEST_F(DealsTest, SectionWithoutRows) {
  Delivered share(Deals18({0xBC, 0x80}, {U(0), U(5)}));
  EXPECT_EQ(share.packetID(), 42u);
  ASSERT_EQ(share.packet()->seriesCount, 1);  // the appended A-share table stays
  EXPECT_EQ(share.table(0)->columnCount, 5);
  EXPECT_EQ(share.table(0)->rowCount, 0);

  // The HK route reads the same two values, as the packet ID confirms, but keeps no empty table.
  Delivered hk(Deals18({0xCD, 0x80}, {U(0), U(5)}));
  EXPECT_EQ(hk.packetID(), 42u);
  EXPECT_EQ(hk.packet()->seriesCount, 0);
}

TEST_F(DealsTest, FuturesVolumeInHundredsAndIndependentColumn78) {
  // Volumes 1000 and +500 (signed two-byte forms 07 E8 and 03 F4), 78 as 5 and -3.
  const Bytes section = {U(2), U(1), S(1), U(10), S(1), 0x07, 0xE8, 0x03, 0xF4, S(5), S(-3), 0x00};
  Delivered d(Deals18(Plain("IF1406.CFE"), section));
  ASSERT_EQ(d.packetID(), 42u);
  const SeriesTable* t = d.table(0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->columns[2][0].i64, 10);
  // (1000 + 500) / 100 = 15.
  EXPECT_EQ(t->columns[2][1].i64, 15);
  EXPECT_EQ(t->columns[3][0].i64, 5);
  // Taken as it stands; a running sum would give 5 - 3 = 2.
  EXPECT_EQ(t->columns[3][1].i64, -3);
  EXPECT_EQ(t->columns[4][0].i64, 1);
  EXPECT_EQ(t->columns[4][1].i64, 1);
}

// The index deals behind a trend repeat their row count before column 59.
TEST_F(DealsTest, IndexDealsWithAChangedRowCount) {
  const Bytes deals = {U(1), U(1), U(1), S(1), U(2)};
  Delivered d(FrameOf(17, Concat({Bytes{U(1)}, Plain("000001.SH"), Row1(4), deals})));
  EXPECT_EQ(d.packetID(), 42u);  // column 59 is not read
  ASSERT_EQ(d.packet()->seriesCount, 2);
  const SeriesTable* t = d.table(1);
  EXPECT_EQ(Ids(t), (std::vector<uint16_t>{2, 3, 8, 59}));
  EXPECT_EQ(t->columns[3][0].i64, 0);
  EXPECT_TRUE(snaptest::ErrorLogContains("DecodeLast24Deal_SHSZ_I: data size changed: 1 -> 2"));
}

TEST_F(DealsTest, RefusedRowCountsKeepTheHeader) {
  struct Case {
    const char* name;
    Bytes code;
    Bytes section;
    const char* log;
  };
  // 06 20 80 is 6 x 16384 + 32 x 128 = 102400.
  const Case cases[] = {
      {"share, 102,400 rows",
       {0xBC, 0x80},
       {0x06, 0x20, 0x80, U(3)},
       "DecodeLast24Deal_A: out of memory: 102400"},
      {"HK, more rows than bytes", {0xCD, 0x80}, {U(9), U(1)}, "DecodeLast24Deal_HK: invalid count 9"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    snaptest::ResetDecoderTestState();
    Delivered d(Deals18(k.code, k.section));
    ASSERT_NE(d.packet(), nullptr);
    // The table is appended with its period before the rows are accepted, so a refusal leaves it
    // in place without columns.
    ASSERT_EQ(d.packet()->seriesCount, 1);
    EXPECT_EQ(d.table(0)->columnCount, 0);
    EXPECT_EQ(d.table(0)->period, 1u);
    EXPECT_TRUE(snaptest::ErrorLogContains(k.log));
  }
}

}  // namespace
}  // namespace zarv
