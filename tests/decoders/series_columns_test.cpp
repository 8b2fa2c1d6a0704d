#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoders/common/column_decoders.h"
#include "decoders/common/series_table.h"
#include "snapshot_test_util.h"
#include "xorshift.h"

namespace zarv {
namespace {

using snaptest::Bytes;

ReadCursor CursorOver(const Bytes& bytes) {
  ReadCursor c;
  c.data = bytes.data();
  c.length = static_cast<int32_t>(bytes.size());
  return c;
}

std::vector<int64_t> Ints(const std::vector<SeriesCell>& cells) {
  std::vector<int64_t> out;
  for (const SeriesCell& cell : cells) out.push_back(cell.i64);
  return out;
}

using IntDecoder = void (*)(SeriesCell*, int32_t, ReadCursor&);

class SeriesColumnsTest : public ::testing::Test {
 protected:
  void SetUp() override { snaptest::ResetDecoderTestState(); }
};

// Integer columns: the byte runs of the time, date and packed-date examples, and
// runs cut short by the end of the input.
TEST_F(SeriesColumnsTest, IntegerColumns) {
  struct Case {
    const char* name;
    IntDecoder decode;
    Bytes bytes;
    std::vector<int64_t> cells;
    int32_t consumed;
  };
  const Case cases[] = {
      // 93000 = 05 56 C8 unsigned; +30 = 9E; -60 = C4.
      {"time deltas",
       DecodeTimeArray_UInt32_Diff_Int64,
       {0x05, 0x56, 0xC8, 0x9E, 0xC4},
       {93000, 93030, 92930},
       5},
      // 235959 = 0E 33 B7; +1 wraps past midnight and drops the day.
      {"time wraps", DecodeTimeArray_UInt32_Diff_Int64, {0x0E, 0x33, 0xB7, 0x81}, {235959, 0}, 4},
      // 250000 (hour 25) = 0F 21 90: the next cell is 0 and the one after counts from 0.
      {"invalid hour", DecodeTimeArray_UInt32_Diff_Int64, {0x0F, 0x21, 0x90, 0x85, 0x85}, {250000, 0, 5}, 5},
      {"time stops at end",
       DecodeTimeArray_UInt32_Diff_Int64,
       {0x05, 0x56, 0xC8, 0x9E},
       {93000, 93030, 0, 0},
       4},
      // 20240228 = 09 53 2E E4; +1 +1 over the leap day.
      {"leap day",
       DecodeDateArray_UInt32_Diff_UInt32,
       {0x09, 0x53, 0x2E, 0xE4, 0x81, 0x81},
       {20240228, 20240229, 20240301},
       6},
      // 20231231 = 09 52 68 BF; +1 into the next year.
      {"year end",
       DecodeDateArray_UInt32_Diff_UInt32,
       {0x09, 0x52, 0x68, 0xBF, 0x81},
       {20231231, 20240101},
       5},
      // Month 13 is not a date: the next cell is 0.
      {"invalid date", DecodeDateArray_UInt32_Diff_UInt32, {0x09, 0x53, 0x37, 0x95, 0x81}, {20241301, 0}, 5},
      // Packed year bits 75, month 3, day 15 = 38511 = 02 2C EF; +1 day on the packed value.
      {"packed date", DecodeQEDateArray_Int64_Diff_Int64, {0x02, 0x2C, 0xEF, 0x81}, {20240315, 20240316}, 4},
      // Bit flags: set bits give 0, clear bits 1.
      {"bit flags", DecodeIntArray_56_Index, {0x80, 0x40}, {0, 1, 1, 1, 1, 1, 1, 1, 1, 0}, 2},
      {"delta stops at end", DecodeIntArray_UInt32_Diff_Int64, {0x85, 0x81}, {5, 6, 0}, 2},
      // Independent reads past the end give zeros.
      {"no-diff past end", DecodeIntArray_UInt32_NoDiff, {0x85, 0xC1}, {5, 65, 0}, 2},
      {"signed no-diff", DecodeIntArray_Int64_NoDiff, {0x85, 0xC1}, {5, -63}, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<SeriesCell> cells(k.cells.size(), SeriesCell{});
    ReadCursor c = CursorOver(k.bytes);
    k.decode(cells.data(), static_cast<int32_t>(cells.size()), c);
    EXPECT_EQ(Ints(cells), k.cells);
    EXPECT_EQ(c.position, k.consumed);
  }
}

// Long columns take the run readers (runs of many values, words of eight
// bytes); each must fill exactly the cells and move the cursor exactly as a
// loop of single reads does, the "stops at end" ones leaving later cells as
// they were.
TEST_F(SeriesColumnsTest, LongColumnsMatchOneReadAtATime) {
  zarvtest::XorShift next(0x9E3779B97F4A7C15ull);
  Bytes bytes;
  for (int v = 0; v < 300; ++v) {
    const uint64_t r = next();
    const int width = r % 100 < 60   ? 1
                      : r % 100 < 85 ? 2
                      : r % 100 < 95 ? 3
                                     : static_cast<int>(4 + (r >> 8) % 8);
    for (int k = 0; k < width; ++k) {
      bytes.push_back(static_cast<uint8_t>((next() & 0x7F) | (k == width - 1 && width <= 10 ? 0x80 : 0)));
    }
  }
  constexpr int64_t kUntouched = 0x7777777777777777ll;
  struct Column {
    const char* name;
    IntDecoder decode;
    bool firstSigned;
    bool restSigned;
    bool stopsAtEnd;
    bool deltas;
  };
  const Column columns[] = {
      {"Int64_NoDiff", DecodeIntArray_Int64_NoDiff, true, true, false, false},
      {"UInt32_NoDiff", DecodeIntArray_UInt32_NoDiff, false, false, false, false},
      {"UInt32_Diff_Int64", DecodeIntArray_UInt32_Diff_Int64, false, true, true, true},
  };
  for (const Column& col : columns) {
    for (const auto length : {0, 1, 7, 8, 9, 63, 64, 65, 150, 333, static_cast<int>(bytes.size())}) {
      for (const int32_t n : {1, 2, 64, 65, 129, 400}) {
        SCOPED_TRACE(std::string(col.name) + " length " + std::to_string(length) + " n " + std::to_string(n));
        ReadCursor ref = CursorOver(bytes);
        ref.length = length;
        std::vector<int64_t> expected(static_cast<size_t>(n), kUntouched);
        int64_t v = 0;
        for (int32_t i = 0; i < n; ++i) {
          if (i > 0 && col.stopsAtEnd && ref.AtEnd()) break;
          const bool isSigned = i == 0 ? col.firstSigned : col.restSigned;
          const int64_t read = isSigned ? ReadInt(ref) : static_cast<int64_t>(ReadUInt(ref));
          v = col.deltas && i > 0
                  ? static_cast<int64_t>(static_cast<uint64_t>(v) + static_cast<uint64_t>(read))
                  : read;
          expected[static_cast<size_t>(i)] = isSigned || col.deltas ? v : static_cast<int32_t>(read);
        }
        std::vector<SeriesCell> cells(static_cast<size_t>(n));
        for (SeriesCell& cell : cells) cell.i64 = kUntouched;
        ReadCursor c = CursorOver(bytes);
        c.length = length;
        col.decode(cells.data(), n, c);
        EXPECT_EQ(Ints(cells), expected);
        EXPECT_EQ(c.position, ref.position);
      }
    }
  }
}

TEST_F(SeriesColumnsTest, DateAndTimeCarriesIntoTheDate) {
  // 20240131 = 09 53 2E 83, 235930 = 0E 33 9A; +45 seconds = AD.
  const Bytes bytes = {0x09, 0x53, 0x2E, 0x83, 0x0E, 0x33, 0x9A, 0xAD};
  SeriesCell dates[2] = {};
  SeriesCell times[2] = {};
  ReadCursor c = CursorOver(bytes);
  DecodeDateAndTimeArray_UInt32_Diff_Uint32(dates, times, 2, c);
  EXPECT_EQ(dates[1].i64, 20240201);
  EXPECT_EQ(times[1].i64, 15);
}

TEST_F(SeriesColumnsTest, CalendarArithmetic) {
  struct Case {
    int64_t year, month, day, expected;
  };
  const Case cases[] = {
      {2024, 3, 0, 20240229},    // day 0 is the last day of the month before
      {2024, 1, -30, 20231201},  // far below 1
      {2024, 2, 30, 20240301},
      {2000, 1, 146097 + 1, 24000101},  // one Gregorian cycle of 146,097 days
      // 27,000 cycles: a day delta near 4 x 10^9 without a per-day loop or overflow.
      {2000, 1, 146097LL * 27000 + 1, 108020000101LL},
      {0, 1, 1, 0},
      {2024, 13, 1, 0},
      {2024, 0, 1, 0},
      {1, 1, 0, 0},  // before year 1
  };
  for (const Case& k : cases) {
    EXPECT_EQ(NormalizeDate(k.year, k.month, k.day), k.expected) << k.year << "-" << k.month << "-" << k.day;
  }
  EXPECT_EQ(AddDaysToDate(19900101, 31), 19900201);
  // Month ends, leap years and days past a month's end, within and across months.
  const int64_t steps[][3] = {{20240228, 1, 20240229}, {20230228, 1, 20230301},  {19000228, 1, 19000301},
                              {20000228, 1, 20000229}, {20240230, 0, 20240301},  {20241231, 1, 20250101},
                              {20240131, 0, 20240131}, {20240415, 15, 20240430}, {20240415, 16, 20240501}};
  for (const auto& st : steps) {
    EXPECT_EQ(AddDaysToDate(st[0], st[1]), st[2]) << st[0] << " + " << st[1];
  }
  EXPECT_EQ(AddDaysToDate(20240100, 1), 0);  // day 0 is not a date
  EXPECT_EQ(AddDaysToDate(20240133, 1), 0);
  int64_t date = 0;
  int32_t time = 0;
  AddSecondsToDateTime(20240131, 246000, 5, date, time);  // hour 24: time 0, date checked only
  EXPECT_EQ(date, 20240131);
  EXPECT_EQ(time, 0);
}

TEST_F(SeriesColumnsTest, ScaledColumns) {
  // 1000000 = 3D 04 C0, then -1 (FF): factor 2 gives 0.01 steps.
  const Bytes bytes = {0x3D, 0x04, 0xC0, 0xFF};
  SeriesCell cells[2] = {};
  ReadCursor c = CursorOver(bytes);
  DecodeDoubleArray_Int64_Diff_Int64(cells, 2, c, 2);
  EXPECT_DOUBLE_EQ(cells[0].d, 10000.0);
  EXPECT_DOUBLE_EQ(cells[1].d, 9999.99);

  c = CursorOver(bytes);
  DecodeIntArray_Int64_Diff_Int64(cells, 2, c, 13);  // times 1000
  EXPECT_EQ(cells[0].i64, 1000000000);
  EXPECT_EQ(cells[1].i64, 999999000);

  // A value near the 64-bit limit times 10^8 wraps instead of overflowing.
  const Bytes huge = {0x00, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0xFF};
  c = CursorOver(huge);
  DecodeIntArray_Int64_Diff_Int64(cells, 1, c, 18);
  EXPECT_EQ(c.position, 10);
}

TEST_F(SeriesColumnsTest, FourPrices) {
  // base 100 (E4), row: +0 (80), offsets 5, 10, 1.
  const Bytes bytes = {0xE4, 0x80, 0x85, 0x8A, 0x81};
  SeriesCell a[1] = {}, b[1] = {}, c4[1] = {}, d[1] = {};
  ReadCursor c = CursorOver(bytes);
  Decode4PricesArray(a, b, c4, d, 1, c, 1);
  EXPECT_DOUBLE_EQ(a[0].d, 10.0);
  EXPECT_DOUBLE_EQ(b[0].d, 10.5);
  EXPECT_DOUBLE_EQ(c4[0].d, 11.0);
  EXPECT_DOUBLE_EQ(d[0].d, 10.1);
  EXPECT_EQ(c.position, 5);

  c = CursorOver(bytes);
  Decode4PricesArray(a, b, c4, d, 0, c, 1);
  EXPECT_EQ(c.position, 1);  // the base is consumed, nothing written
}

TEST_F(SeriesColumnsTest, RefusalsReadNothing) {
  const Bytes bytes = {0x85, 0x86};
  ReadCursor c = CursorOver(bytes);
  DecodeTimeArray_UInt32_Diff_Int64(nullptr, 2, c);
  EXPECT_EQ(c.position, 0);
  EXPECT_TRUE(snaptest::ErrorLogContains("DecodeTimeArray_UInt32_Diff_Int64: 0x"));

  // 17 rows need 3 flag bytes; only 2 are there.
  SeriesCell cells[17] = {};
  DecodeIntArray_56_Index(cells, 17, c);
  EXPECT_EQ(c.position, 0);
  EXPECT_TRUE(snaptest::ErrorLogContains("DecodeIntArray_56_Index: out of memory: 4"));
}

TEST_F(SeriesColumnsTest, TableSizes) {
  SeriesTable t{};
  EXPECT_FALSE(InitSeriesTable(&t, 1, 102400));
  EXPECT_FALSE(InitSeriesTable(&t, 2000, 1));
  EXPECT_EQ(t.columns, nullptr);
  ASSERT_TRUE(InitSeriesTable(&t, 2, 102399));
  EXPECT_EQ(t.columns[1][102398].i64, 0);
  t.columns[0][0].i64 = 7;
  t.indicatorIds[0] = 3;
  const uint16_t ids[] = {153};
  const uint16_t kinds[] = {ZARV_KIND_TEXT};
  ASSERT_TRUE(AddSeriesColumns(&t, 1, ids, kinds));
  EXPECT_EQ(t.columnCount, 3);
  EXPECT_EQ(t.columns[0][0].i64, 7);
  EXPECT_EQ(t.indicatorIds[0], 3);
  EXPECT_EQ(t.indicatorIds[2], 153);
  t.columns[2][5].text = new char[4]{'a', 'b', 'c', '\0'};  // owned by the table
  FreeSeriesTable(&t);
  EXPECT_EQ(t.columnCount, 0);
  EXPECT_EQ(t.rowCount, 0);
  EXPECT_EQ(t.columns, nullptr);
}

TEST_F(SeriesColumnsTest, MarkedTextColumnIsReleased) {
  ZarvPacket packet{};
  SeriesTable* t = AppendSeriesTable(&packet);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(packet.seriesCount, 1);
  ASSERT_TRUE(InitSeriesTable(t, 1, 2));
  t->valueKinds[0] = ZARV_KIND_DOUBLE;  // what the host sees
  t->columns[0][1].text = new char[2]{'x', '\0'};
  SetSeriesColumnOwnsTexts(t, 0);
  RemoveSeriesTable(&packet, t);  // the sanitizer run shows the text freed
  EXPECT_EQ(packet.seriesCount, 0);
  EXPECT_EQ(packet.seriesHead, nullptr);
  EXPECT_EQ(packet.seriesTail, nullptr);
}

}  // namespace
}  // namespace zarv
