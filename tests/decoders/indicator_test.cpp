// The structured indicator decoders in their item, record and in-place forms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "coderules/factor.h"
#include "decoders/common/indicator_decoders.h"
#include "decoders/common/level2.h"
#include "decoders/common/series_table.h"
#include "decoders/common/snapshot_records.h"
#include "snapshot_test_util.h"

namespace zarv {
namespace {

using snaptest::Hex;
using snaptest::Over;

// Covers three calling forms of the indicator decoders. In the item form a decoder fills one
// IndicatorItem, for instance with the row count, and returns a table or null. In the record form
// it writes to a given slot of a SnapshotRecord, may append further items and returns a table; in
// the in-place form it only fills the slot. Returned tables belong to the caller, so the tests
// hand them to TablePtr. The cursor position is checked beside the values, because a decoder that
// stops early or late would misplace whatever is read next.
const char* const kCode = "600000.SH";

struct TableDeleter {
  void operator()(SeriesTable* t) const { DeleteSeriesTable(t); }
};
using TablePtr = std::unique_ptr<SeriesTable, TableDeleter>;

// The table stays null when the decoder returns none; position is how far the input was consumed.
struct ItemForm {
  IndicatorItem item{};
  int32_t position = 0;
  TablePtr table;
};

using ItemDecoder = SeriesTable* (*)(IndicatorItem*, const char*, ReadCursor&);

// The item is initialised before the call, the result takes ownership of the returned table at
// once, and the position is copied out because the cursor is local.
ItemForm RunItem(ItemDecoder decode, const std::vector<uint8_t>& bytes) {
  ItemForm out;
  InitIndicatorItem(out.item);
  ReadCursor c = Over(bytes);
  out.table.reset(decode(&out.item, kCode, c));
  out.position = c.position;
  return out;
}

TEST(ItemForm, CountAndRunTables) {
  struct Case {
    const char* name;
    ItemDecoder decode;
    uint16_t indicator;
    uint32_t dataKind, period;
    uint16_t firstId;
  } cases[] = {
      {"1091", Decode_1091_IndIndex, 1091, 90, 1, 10001},
      {"1092", Decode_1092_IndIndex, 1092, 91, 0, 10004},
  };
  // Two rows: prices 10.000, 9.990; then 5, 6; then 1, 2.
  const auto bytes = Hex("82 00 4E 90 F6 85 81 81 81");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ItemForm r = RunItem(c.decode, bytes);
    EXPECT_EQ(r.item.id, c.indicator);
    EXPECT_EQ(r.item.kind, ZARV_KIND_DOUBLE);
    // The row count goes into the item, as a double for these two indicators.
    EXPECT_DOUBLE_EQ(r.item.value.d, 2.0);
    ASSERT_NE(r.table, nullptr);
    EXPECT_STREQ(r.table->code, kCode);
    EXPECT_EQ(r.table->dataKind, c.dataKind);
    EXPECT_EQ(r.table->period, c.period);
    ASSERT_EQ(r.table->columnCount, 3);
    ASSERT_EQ(r.table->rowCount, 2);
    EXPECT_EQ(r.table->indicatorIds[0], c.firstId);
    EXPECT_EQ(r.table->valueKinds[0], ZARV_KIND_DOUBLE);
    EXPECT_DOUBLE_EQ(r.table->columns[0][0].d, 10.0);
    // Each column is sent whole, as a first value and then steps. F6 is -10, so the prices are
    // 10000 and 9990 thousandths; 85 81 gives 5 and 6, and 81 81 gives 1 and 2.
    EXPECT_DOUBLE_EQ(r.table->columns[0][1].d, 9.99);
    EXPECT_EQ(r.table->columns[1][1].i64, 6);
    EXPECT_EQ(r.table->columns[2][1].i64, 2);
    EXPECT_EQ(r.position, static_cast<int32_t>(bytes.size()));
  }
}

TEST(ItemForm, Indicator57) {
  ItemForm none = RunItem(Decode_57_IndIndex, Hex("80 85"));
  // Zero rows give no table, and the byte after the count stays unread.
  EXPECT_EQ(none.table, nullptr);
  EXPECT_EQ(none.item.id, 57);
  EXPECT_EQ(none.item.value.i64, 0);
  EXPECT_EQ(none.position, 1);

  ItemForm three = RunItem(Decode_57_IndIndex, Hex("83 81 82 83"));
  EXPECT_EQ(three.item.value.i64, 3);
  ASSERT_NE(three.table, nullptr);
  EXPECT_EQ(three.table->dataKind, 4u);
  EXPECT_EQ(three.table->period, 1u);
  ASSERT_EQ(three.table->columnCount, 1);
  ASSERT_EQ(three.table->rowCount, 3);
  EXPECT_EQ(three.table->indicatorIds[0], 57);
  // These values are not steps; running sums would give 1, 3, 6.
  for (int r = 0; r < 3; ++r) EXPECT_EQ(three.table->columns[0][r].i64, r + 1);
}

// A count larger than the bytes left is reported as out of memory. These decoders still return a
// table, an empty one that the caller must delete, so a null check alone does not show success.
TEST(ItemForm, RowsBeyondTheBytesGiveATableWithoutCode) {
  struct Case {
    ItemDecoder decode;
    const char* line;
  } cases[] = {
      {Decode_58_IndIndex, "Decode_58_IndIndex: out of memory: 9"},
      {Decode_1092_IndIndex, "Decode_1092_IndIndex: out of memory: 9"},
      {Decode_1090_IndIndex, "Decode_1090_IndIndex: out of memory: 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    snaptest::ResetDecoderTestState();
    ItemForm r = RunItem(c.decode, Hex("89 81"));
    ASSERT_NE(r.table, nullptr);
    EXPECT_STREQ(r.table->code, "");
    EXPECT_EQ(r.table->columnCount, 0);
    EXPECT_EQ(r.table->columns, nullptr);
    EXPECT_EQ(r.position, 1);  // the rows are not read
    EXPECT_TRUE(snaptest::ErrorLogContains(c.line));
  }
  // 150 releases its own failed table.
  snaptest::ResetDecoderTestState();
  ItemForm r = RunItem(Decode_150_IndIndex, Hex("89 81"));
  EXPECT_EQ(r.table, nullptr);
  EXPECT_TRUE(snaptest::ErrorLogContains("Decode_150_IndIndex: out of memory: 9"));
}

TEST(ItemForm, ListTextRows) {
  // k is signed: 0 or less reads no number, and a huge k ends with the input. 3D 04 C0 is 1000000,
  // yet 7 and the step to 8 are all there is.
  struct Case {
    const char* name;
    const char* listHex;  // k, then the numbers
    const char* text;
  } cases[] = {
      {"running sums", "83 00 E4 85 FE", "100,105,103"},
      {"k = 0", "80", ""},
      {"negative k", "FF", ""},
      {"k = 1 reads one number", "81 85", "5"},
      {"huge k stops at the end of input", "3D 04 C0 87 81", "7,8"},
      {"k = INT64_MAX", "00 7F 7F 7F 7F 7F 7F 7F 7F FF 81", "1"},
      {"10k characters at most", "81 2D 7E 70 38 B5", "1234567890"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One row: p 10.000, 1, 2, then the list.
    const auto bytes = Hex(std::string("81 00 4E 90 81 82 ") + c.listHex);
    ItemForm r = RunItem(Decode_1089_IndIndex, bytes);
    ASSERT_NE(r.table, nullptr);
    EXPECT_EQ(r.table->dataKind, 92u);
    EXPECT_EQ(r.table->period, 1u);
    ASSERT_EQ(r.table->columnCount, 4);
    ASSERT_EQ(r.table->rowCount, 1);
    EXPECT_DOUBLE_EQ(r.table->columns[0][0].d, 10.0);
    EXPECT_EQ(r.table->columns[1][0].i64, 1);
    EXPECT_EQ(r.table->columns[2][0].i64, 2);
    // The host sees the number's kind; the table still owns (and frees) the texts.
    EXPECT_EQ(r.table->valueKinds[3], ZARV_KIND_DOUBLE);
    ASSERT_NE(r.table->columns[3][0].text, nullptr);
    // The text is held to 10 characters for each of the k numbers. 2D 7E 70 38 B5 is 12345678901,
    // eleven digits, so with k = 1 the last digit is lost.
    EXPECT_STREQ(r.table->columns[3][0].text, c.text);
    EXPECT_EQ(r.position, static_cast<int32_t>(bytes.size()));
  }
}

TEST(ItemForm, ListRowsCutToTwenty) {
  std::string hex = "99";  // 25 rows announced
  for (int row = 0; row < 25; ++row) hex += " 80 80 80 80";
  ItemForm r = RunItem(Decode_1090_IndIndex, Hex(hex));
  // The item keeps the announced 25 although the table stops at 20, so the two counts may differ.
  EXPECT_DOUBLE_EQ(r.item.value.d, 25.0);
  ASSERT_NE(r.table, nullptr);
  EXPECT_EQ(r.table->dataKind, 93u);
  EXPECT_EQ(r.table->period, 0u);
  EXPECT_EQ(r.table->rowCount, 20);
  EXPECT_EQ(r.position, 1 + 20 * 4);  // the further rows stay unread
}

TEST(ItemForm, DividendHistory) {
  // Rows (d 0, v 123456, "#3") and (d 31, v 1, ""), then one more byte.
  const auto bytes = Hex("82 80 07 44 C0 82 23 33 9F 81 80 85");
  ItemForm r = RunItem(Decode_150_IndIndex, bytes);
  ASSERT_NE(r.table, nullptr);
  EXPECT_EQ(r.table->dataKind, 8u);
  EXPECT_EQ(r.table->period, 0u);
  ASSERT_EQ(r.table->rowCount, 2);
  EXPECT_EQ(r.table->indicatorIds[2], 153);
  // d counts days from 1 January 1990, so 31 falls on 1 February.
  EXPECT_EQ(r.table->columns[0][0].i64, 19900101);
  EXPECT_EQ(r.table->columns[0][1].i64, 19900201);
  // 07 44 C0 is 7 x 16384 + 68 x 128 + 64 = 123456, scaled by 0.00001.
  EXPECT_DOUBLE_EQ(r.table->columns[1][0].d, 1.23456);
  // A leading # is replaced by a fixed phrase and the rest is kept, so #3 ends in 3. An empty text
  // gets a phrase of its own.
  EXPECT_STREQ(r.table->columns[2][0].text, "每10股送3");
  EXPECT_STREQ(r.table->columns[2][1].text, "除权");
  EXPECT_EQ(r.position, static_cast<int32_t>(bytes.size()) - 1);
}

TEST(ItemForm, DebugLines) {
  // Opened before the first decoder call, since the lines are written while decoding.
  snaptest::OpenDebugLog();
  ItemForm ladder = RunItem(Decode_57_IndIndex, Hex("83 81 82 83"));
  // Prices at the edge of the 64-bit range print without an undefined conversion.
  ItemForm extreme =
      RunItem(Decode_1091_IndIndex,
              Hex("82 00 7F 7F 7F 7F 7F 7F 7F 7F FF 00 7F 7F 7F 7F 7F 7F 7F 7F FF 80 80 80 80"));
  ItemForm list = RunItem(Decode_1089_IndIndex, Hex("81 00 7F 7F 7F 7F 7F 7F 7F 7F FF 81 82 80"));
  EXPECT_TRUE(snaptest::DebugLogContains("Decode: num57 = 3"));
  EXPECT_TRUE(snaptest::DebugLogContains("The 57 data are:"));
  EXPECT_TRUE(snaptest::DebugLogContains("1,2,3,"));
  EXPECT_TRUE(snaptest::DebugLogContains("Decode: num1091 = 2"));
  EXPECT_TRUE(snaptest::DebugLogContains("  price = "));
  ASSERT_NE(extreme.table, nullptr);
  // The first price is INT64_MAX and the step to the second is INT64_MAX too, so the sum leaves
  // the range; both rows still have to arrive.
  EXPECT_EQ(extreme.table->rowCount, 2);
  ASSERT_NE(list.table, nullptr);
  snaptest::ResetDecoderTestState();
}

// --- Record form -----------------------------------------------------------------

struct RecordDeleter {
  void operator()(SnapshotRecord* r) const { DeleteSnapshotRecord(r); }
};
using RecordPtr = std::unique_ptr<SnapshotRecord, RecordDeleter>;

// EXPECT is used because the function returns a value, and ASSERT works only in functions
// returning void. n may be 0, which gives a record without items.
RecordPtr RecordWithItems(int32_t n) {
  RecordPtr r(NewSnapshotRecord());
  EXPECT_TRUE(AllocIndicatorItems(r.get(), n));
  return r;
}

using RecordDecoder = SeriesTable* (*)(SnapshotRecord*, const char*, uint32_t, int32_t, ReadCursor&);

TEST(RecordForm, LevelTwoStreamsAppendTheirCounts) {
  struct Case {
    const char* name;
    RecordDecoder decode;
    uint16_t indicator;
    const char* hex;  // an empty stream table, then the counts
    uint32_t dataKind;
    std::vector<std::pair<uint16_t, int64_t>> appended;
  } cases[] = {
      {"90", Decode_90_IndIndex, 90, "80 87 89", 10, {{327, 7}, {350, 9}}},
      {"93", Decode_93_IndIndex, 93, "80 87", 13, {{329, 7}}},
      {"89", Decode_89_IndIndex, 89, "80 87", 12, {{328, 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Five items with slot 2 as the target, so that the item written to the slot and those
    // appended from index 5 on cannot be confused.
    RecordPtr record = RecordWithItems(5);
    const auto bytes = Hex(c.hex);
    ReadCursor cur = Over(bytes);
    TablePtr t(c.decode(record.get(), kCode, c.indicator, 2, cur));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(cur.position, static_cast<int32_t>(bytes.size()));
    EXPECT_STREQ(t->code, kCode);
    EXPECT_EQ(t->dataKind, c.dataKind);
    EXPECT_STREQ(record->code, kCode);
    const size_t n = c.appended.size();
    ASSERT_EQ(record->itemCount, static_cast<int32_t>(5 + n));
    EXPECT_EQ(record->items[2].id, c.indicator);
    // The slot takes the first count after the empty stream, 87 = 7, which is also appended under
    // another id. For 90 a second count, 89 = 9, follows.
    EXPECT_EQ(record->items[2].value.i64, 7);
    ASSERT_EQ(t->itemCount, static_cast<int32_t>(n));
    for (size_t k = 0; k < n; ++k) {
      const IndicatorItem& added = record->items[5 + k];
      EXPECT_EQ(added.id, c.appended[k].first);
      EXPECT_EQ(added.kind, ZARV_KIND_INT64);
      EXPECT_EQ(added.value.i64, c.appended[k].second);
      // The counts are kept twice, in the record and as items of the table.
      EXPECT_EQ(t->items[k].id, c.appended[k].first);
      EXPECT_EQ(t->items[k].value.i64, c.appended[k].second);
    }
  }
}

TEST(RecordForm, InvalidSlotReleasesWhatWasBuilt) {
  struct Case {
    const char* name;
    int32_t slot;
    bool items;
    const char* hex;
    int32_t position;  // what has been consumed by then
    const char* line;
  } cases[] = {
      {"90 past the items", 9, true, "80 87 89", 3, "CZarvDecoder::Decode_90_IndIndex: "},
      {"90 negative slot", -1, true, "80 87 89", 3, "count 5, quote -1, 600000.SH"},
      {"90 without items", 0, false, "80 87 89", 3, "count 0, quote 0, 600000.SH"},
      {"156 reads nothing", 5, true, "81 81 81", 0, "CZarvDecoder::Decode_156_IndIndex: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    snaptest::ResetDecoderTestState();
    RecordPtr record = RecordWithItems(c.items ? 5 : 0);
    const auto bytes = Hex(c.hex);
    ReadCursor cur = Over(bytes);
    // Picks the decoder from the expected line. sizeof counts the terminating zero, so the index
    // is the character right after the prefix, the 5 in Decode_156. A new case needs a line longer
    // than that prefix, with a 5 at this place only if it is meant for 156.
    const bool is156 = c.line[sizeof("CZarvDecoder::Decode_1") - 1] == '5';
    SeriesTable* t = is156 ? Decode_156_IndIndex(record.get(), kCode, 156, c.slot, cur)
                           : Decode_90_IndIndex(record.get(), kCode, 90, c.slot, cur);
    EXPECT_EQ(t, nullptr);
    // 90 refuses the slot after reading, so its input is consumed; 156 refuses first and leaves
    // the cursor at 0.
    EXPECT_EQ(cur.position, c.position);
    EXPECT_EQ(record->itemCount, c.items ? 5 : 0);
    EXPECT_TRUE(snaptest::ErrorLogContains(c.line));
  }
  // The queue of 91 is released too (the sanitizer run checks).
  RecordPtr record = RecordWithItems(1);
  const auto bytes = Hex("81 81 81 81 85 81 81 85");
  ReadCursor cur = Over(bytes);
  EXPECT_EQ(Decode_91_IndIndex(record.get(), kCode, 91, 3, cur), nullptr);
  EXPECT_EQ(cur.position, static_cast<int32_t>(bytes.size()));
}

TEST(RecordForm, DatedValues) {
  struct Case {
    const char* name;
    RecordDecoder decode;
    uint16_t indicator;
    const char* hex;
    std::vector<int64_t> dates;
  } cases[] = {
      {"156 day steps", Decode_156_IndIndex, 156, "82 09 53 2E E4 81 85 81", {20240228, 20240229}},
      {"152 packed dates", Decode_152_IndIndex, 152, "81 02 2C EF 85", {20240315}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordPtr record = RecordWithItems(2);
    const auto bytes = Hex(c.hex);
    ReadCursor cur = Over(bytes);
    TablePtr t(c.decode(record.get(), kCode, c.indicator, 1, cur));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(record->items[1].id, c.indicator);
    EXPECT_EQ(record->items[1].value.i64, static_cast<int64_t>(c.dates.size()));
    EXPECT_STREQ(record->code, kCode);
    EXPECT_EQ(t->dataKind, 6u);
    EXPECT_EQ(t->period, 0u);
    ASSERT_EQ(t->columnCount, 2);
    EXPECT_EQ(t->indicatorIds[0], 1);
    // The value column is 152 for indicator 156 as well; the item in the record shows which one
    // was read.
    EXPECT_EQ(t->indicatorIds[1], 152);
    ASSERT_EQ(t->rowCount, static_cast<int32_t>(c.dates.size()));
    for (size_t r = 0; r < c.dates.size(); ++r) EXPECT_EQ(t->columns[0][r].i64, c.dates[r]);
    // The values follow after all the dates and are not paired with them: in the first case 81 is
    // the date step and 85 the first value.
    EXPECT_EQ(t->columns[1][0].i64, 5);
    EXPECT_EQ(cur.position, static_cast<int32_t>(bytes.size()));
  }
}

TEST(InPlaceForm, TextsAndNumbers) {
  RecordPtr record = RecordWithItems(2);
  const auto bytes = Hex("82 68 69 09 D2 82 68 69 81");
  ReadCursor c = Over(bytes);
  // One cursor runs through all four calls, so each has to consume exactly its own field.
  Decode_String_IndIndex(record.get(), 480, 0, c);
  EXPECT_EQ(record->items[0].id, 480);
  EXPECT_EQ(record->items[0].kind, ZARV_KIND_TEXT);
  EXPECT_STREQ(record->items[0].value.text, "hi");
  Decode_other_IndIndex(record.get(), kCode, 3, 1, c);
  EXPECT_EQ(record->items[1].id, 3);
  // The factor comes from the code and the indicator; none is sent with the value.
  EXPECT_DOUBLE_EQ(record->items[1].value.d, 1234 * FactorMultiplier(GetFactor(kCode, 3)));

  // Invalid slots: logged, nothing stored, the field consumed.
  snaptest::ResetDecoderTestState();
  // With two items, slot 2 is one past the end, and the -1 below lies before the start. The field
  // is read all the same, which keeps the next one in step.
  Decode_String_IndIndex(record.get(), 480, 2, c);
  Decode_other_IndIndex(record.get(), kCode, 5, -1, c);
  EXPECT_EQ(c.position, static_cast<int32_t>(bytes.size()));
  EXPECT_TRUE(snaptest::ErrorLogContains("CZarvDecoder::Decode_String_IndIndex: "));
  EXPECT_TRUE(snaptest::ErrorLogContains("CZarvDecoder::Decode_other_IndIndex: "));
  EXPECT_EQ(record->itemCount, 2);
}

}  // namespace
}  // namespace zarv
