// Market events, OTC options, user-defined options and NEEQ rows.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "coderules/factor.h"
#include "decoders/common/packet.h"
#include "decoders/snapshot/market_events.h"
#include "messages/messages.h"
#include "snapshot_test_util.h"

namespace zarv {
namespace {

using snaptest::Hex;
using snaptest::Over;

// Feeds hand-written bytes to four decoders and checks the event records or column tables they
// leave in a packet, along with direct checks of cell scaling and the event record's layout.
// Decoder tests build the bytes with Hex, read them through a cursor and let PacketPtr release the
// result. The cursor is updated by the decoder, so its final position shows how much input was
// consumed. Numbers are stop-bit coded: seven bits per byte, with the high bit set on the last, so
// 09 D2 is 9 x 128 + 82 = 1234.
struct PacketDeleter {
  void operator()(ZarvPacket* p) const { DeleteZarvPacket(p, 64); }
};
using PacketPtr = std::unique_ptr<ZarvPacket, PacketDeleter>;

// "600000.SH" as a length-prefixed string.
const std::string kCodeString = "89 36 30 30 30 30 30 2E 53 48";

TEST(SetCellValue, StoresByTheIndicatorsKind) {
  struct Case {
    uint32_t indicator;
    int64_t raw;
    int32_t factor;
    SeriesCell expected;
  } cases[] = {
      {3, 1234, 2, {.d = 12.34}},                                        // kind 2: multiplier x raw
      {1, 12345, 2, {.i64 = 123}},                                       // kind 3: (raw x 1) / 100, truncated
      {1, -12345, 2, {.i64 = -123}},                                     //   toward zero
      {1, 12345, 13, {.i64 = 12345000}},                                 // kind 3: raw x 1000
      {1, 12345, 0, {.i64 = 12345}},     {130, 99, 2, {.i64 = 0x5A5A}},  // kind 4: untouched
  };
  for (const Case& c : cases) {
    SeriesCell cell;
    // A recognisable fill value, so the kind 4 case can tell an untouched cell from one that was
    // written as zero.
    cell.i64 = 0x5A5A;
    SetCellValue(&cell, c.indicator, c.raw, c.factor);
    // The cell is a union, so the indicator's kind decides which member is meaningful to compare.
    if (IndicatorValueKind(c.indicator) == ZARV_KIND_DOUBLE) {
      EXPECT_DOUBLE_EQ(cell.d, c.expected.d) << c.indicator;
    } else {
      EXPECT_EQ(cell.i64, c.expected.i64) << c.indicator << " " << c.raw << " " << c.factor;
    }
  }
  // Out-of-range products wrap instead of overflowing (the sanitizer run checks).
  SeriesCell cell{};
  // The result is not compared; the call only has to complete without tripping the sanitizer.
  SetCellValue(&cell, 1, INT64_MAX, 18);
  SetCellRawValue(&cell, nullptr, 3, 5);  // a null code reads as ""
}

// Hosts read an event record at these offsets; the message budget of
// AppendEventRecords is counted in records of this size.
TEST(CZarvMarketEventData, LayoutHostsRead) {
  // The offsets hold for 8-byte pointers: next at 120 plus 8 bytes gives the size of 128. The
  // budget row multiplies that out, 819200 x 128 = 104857600 bytes, so a change in record size
  // also changes how much memory that number of records takes.
  struct Case {
    const char* field;
    size_t actual;
    size_t expected;
  } cases[] = {
      {"fieldCount", offsetof(CZarvMarketEventData, fieldCount), 16},
      {"fields", offsetof(CZarvMarketEventData, fields), 24},
      {"code", offsetof(CZarvMarketEventData, code), 48},
      {"comments", offsetof(CZarvMarketEventData, comments), 78},
      {"next", offsetof(CZarvMarketEventData, next), 120},
      {"size", sizeof(CZarvMarketEventData), 128},
      {"budget", 819200 * sizeof(CZarvMarketEventData), 104857600},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.field;
}

TEST(DecodeMarketEventData, PriceFieldsTakeTheBodysFactor) {
  PacketPtr packet(NewZarvPacket());
  // f 2, one event: type 1, id 2, data 3, extra 4, code, fields (3, 1234) and (8, 500), comments "hi".
  const auto bytes = Hex("82 81 81 82 83 84 " + kCodeString + " 82 83 09 D2 88 03 F4 82 68 69");
  ReadCursor c = Over(bytes);
  DecodeMarketEventData(packet.get(), c);
  // Ending exactly at the last byte shows that the fields and the trailing comments were all
  // consumed.
  EXPECT_EQ(c.position, static_cast<int32_t>(bytes.size()));
  // Fatal on mismatch, because eventHead is dereferenced next.
  ASSERT_EQ(packet->eventCount, 1);
  const CZarvMarketEventData* e = packet->eventHead;
  EXPECT_EQ(e->eventType, 1u);
  EXPECT_EQ(e->eventId, 2u);
  EXPECT_EQ(e->eventData, 3u);
  EXPECT_EQ(e->eventExtra, 4u);
  EXPECT_STREQ(e->code, "600000.SH");
  EXPECT_STREQ(e->comments, "hi");
  ASSERT_EQ(e->fieldCount, 2);
  EXPECT_EQ(e->fields[0].index, 3u);
  EXPECT_DOUBLE_EQ(e->fields[0].value, 12.34);
  EXPECT_EQ(e->fields[1].index, 8u);
  // Index 8 ignores the body's factor and takes the one for the event's own code. The expectation
  // asks GetFactor too, so it follows the rule tables instead of fixing a number here.
  EXPECT_DOUBLE_EQ(e->fields[1].value, 500 * FactorMultiplier(GetFactor("600000.SH", 8)));
  // The three-pointer view spans the same two fields.
  EXPECT_EQ(e->fieldsEnd, e->fields + 2);
  // End and capacity coincide: the array has no spare room after the last field.
  EXPECT_EQ(e->fieldsCapacity, e->fieldsEnd);
}

// A refused event count leaves no event, while a refused field count keeps the event with no
// fields and three null pointers. In the second case 0F 7F 7F 7F FF is 4294967295, and position 6
// is the factor byte plus those five.
TEST(DecodeMarketEventData, CountsChecked) {
  struct Case {
    const char* name;
    std::string hex;
    int32_t events;
    int32_t position;  // -1: the whole input
    const char* line;  // error line, or null
  } cases[] = {
      {"no events reads f and the count", "82 80 85", 0, 2, nullptr},
      {"event count beyond the bytes", "82 0F 7F 7F 7F FF 80", 0, 6,
       "DecodeMarketEventData: invalid count 4294967295"},
      {"field count beyond the bytes", "82 81 81 82 83 84 " + kCodeString + " 85 83", 1, -1,
       "DecodeMarketEventData: invalid field count 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a reset state, so the log search below should match a line from this
    // case and not an earlier one.
    snaptest::ResetDecoderTestState();
    PacketPtr packet(NewZarvPacket());
    const auto bytes = Hex(c.hex);
    ReadCursor cur = Over(bytes);
    DecodeMarketEventData(packet.get(), cur);
    EXPECT_EQ(packet->eventCount, c.events);
    if (c.events > 0) {
      EXPECT_EQ(packet->eventHead->fieldCount, 0);
      EXPECT_EQ(packet->eventHead->fields, nullptr);
      EXPECT_EQ(packet->eventHead->fieldsEnd, nullptr);
      EXPECT_EQ(packet->eventHead->fieldsCapacity, nullptr);
    }
    // A negative position skips this comparison, so the field count case checks the record and the
    // log line but not where the cursor stopped.
    if (c.position >= 0) {
      EXPECT_EQ(cur.position, c.position);
    }
    if (c.line != nullptr) {
      EXPECT_TRUE(snaptest::ErrorLogContains(c.line));
    }
  }
}

TEST(DecodeOTCOptionsData, OneRow) {
  PacketPtr packet(NewZarvPacket());
  // Option code "OPT", f 2, then 294, 296, 282, 2, 8, 3, 75, 74, 77, 76, 21, 11, 31, 41.
  const auto bytes = Hex("81 83 4F 50 54 82 87 81 09 D2 81 81 09 D2 81 81 03 F4 81 81 81 81 81 80");
  ReadCursor c = Over(bytes);
  DecodeOTCOptionsData(packet.get(), "600000.SH", c);
  ASSERT_EQ(packet->seriesCount, 1);
  const SeriesTable* t = packet->seriesHead;
  // The table carries the code passed by the caller; the option's own code is row data, in column
  // 0.
  EXPECT_STREQ(t->code, "600000.SH");
  EXPECT_EQ(t->dataKind, 53u);
  EXPECT_EQ(t->period, 0u);
  // The text column 130 comes first, followed by the fourteen numbers in wire order. Columns are
  // indexed as [column][row], so 77, the ninth number, is columns[9].
  ASSERT_EQ(t->columnCount, 15);
  ASSERT_EQ(t->rowCount, 1);
  EXPECT_EQ(t->indicatorIds[0], 130);
  EXPECT_EQ(t->valueKinds[0], ZARV_KIND_TEXT);
  EXPECT_STREQ(t->columns[0][0].text, "OPT");
  EXPECT_EQ(t->columns[1][0].i64, 7);           // 294 by the option's own code
  EXPECT_DOUBLE_EQ(t->columns[3][0].d, 12.34);  // 282 by the row's factor
  EXPECT_DOUBLE_EQ(t->columns[6][0].d, 12.34);  // 3 by the row's factor
  // The factor is looked up under "OPT", the code read from the row, not under the table's
  // "600000.SH".
  EXPECT_DOUBLE_EQ(t->columns[9][0].d, 500 * FactorMultiplier(GetFactor("OPT", 77)));
  // The final 80 is deliberately left over: the decoder must stop after the fourteenth number.
  EXPECT_EQ(c.position, static_cast<int32_t>(bytes.size()) - 1);
}

TEST(DecodeOTCOptionsData, UnreadableOptionCodeStillScales) {
  PacketPtr packet(NewZarvPacket());
  // The option code's length passes the end: no text, every value reads as 0.
  const auto bytes = Hex("81 FF");
  ReadCursor c = Over(bytes);
  DecodeOTCOptionsData(packet.get(), "600000.SH", c);
  // The row count of 1 was accepted, so the table stays even though its row has no data. The
  // missing code is a null text, not an empty string.
  ASSERT_EQ(packet->seriesCount, 1);
  EXPECT_EQ(packet->seriesHead->columns[0][0].text, nullptr);
}

TEST(DecodeOTCOptionsData, RefusedCountsLeaveNoTable) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t position;
    const char* line;
  } cases[] = {
      {"no rows", Hex("80 85"), 1, nullptr},
      {"rows beyond the bytes", Hex("85 80"), 1, "DecodeOTCOptionsData: invalid count 5"},
      {"102400 rows", {}, 3, "DecodeOTCOptionsData: out of memory: 102400"},
  };
  // 06 20 80 is 6 x 16384 + 32 x 128 + 0 = 102400.
  cases[2].bytes = Hex("06 20 80");
  // The 102500 filler bytes outnumber the rows, so the check against the remaining bytes passes
  // and the separate out of memory refusal is reached. With less filler, this case would log an
  // invalid count instead.
  cases[2].bytes.resize(3 + 102500, 0x80);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    snaptest::ResetDecoderTestState();
    PacketPtr packet(NewZarvPacket());
    ReadCursor cur = Over(c.bytes);
    DecodeOTCOptionsData(packet.get(), "600000.SH", cur);
    EXPECT_EQ(packet->seriesCount, 0);
    EXPECT_EQ(packet->seriesHead, nullptr);
    EXPECT_EQ(cur.position, c.position);  // nothing read after a refusal
    if (c.line != nullptr) {
      EXPECT_TRUE(snaptest::ErrorLogContains(c.line));
    }
  }
}

// The leading factor 2 is consumed but not applied: scaled by it, 1000 would come out as 10.0.
// There is no row count in this body; it always gives a single row here.
TEST(DecodeUserDefOptions, ValuesAreUnscaled) {
  PacketPtr packet(NewZarvPacket());
  // f 2, then 1000 and ten more values.
  const auto bytes = Hex("82 07 E8 81 82 83 84 85 86 87 88 89 8A");
  ReadCursor c = Over(bytes);
  DecodeUserDefOptions(packet.get(), "600000.SH", c);
  ASSERT_EQ(packet->seriesCount, 1);
  const SeriesTable* t = packet->seriesHead;
  EXPECT_EQ(t->dataKind, 71u);
  ASSERT_EQ(t->columnCount, 11);
  ASSERT_EQ(t->rowCount, 1);
  EXPECT_EQ(t->indicatorIds[0], 3);
  EXPECT_DOUBLE_EQ(t->columns[0][0].d, 1000.0);
  EXPECT_DOUBLE_EQ(t->columns[10][0].d, 10.0);
  EXPECT_EQ(c.position, static_cast<int32_t>(bytes.size()));
}

// The factor is read once, after the row count. Were it read per row, the second row's 88 would be
// taken as a factor and every later value would shift by one column.
TEST(DecodeNEEQData, OneFactorForAllRows) {
  PacketPtr packet(NewZarvPacket());
  // n 2, f 2, two rows of 102, 331, 332 (150), 333, 334, 806, 805, 807, 809.
  const auto bytes = Hex("82 82 87 81 01 96 81 81 81 81 81 81  88 81 01 96 81 81 81 81 81 82");
  ReadCursor c = Over(bytes);
  DecodeNEEQData(packet.get(), "600000.SH", c);
  EXPECT_EQ(c.position, static_cast<int32_t>(bytes.size()));  // one factor and 18 numbers
  ASSERT_EQ(packet->seriesCount, 1);
  const SeriesTable* t = packet->seriesHead;
  EXPECT_EQ(t->dataKind, 54u);
  ASSERT_EQ(t->columnCount, 9);
  ASSERT_EQ(t->rowCount, 2);
  EXPECT_EQ(t->indicatorIds[2], 332);
  EXPECT_EQ(t->columns[0][0].i64, 7);
  // The second row starts directly with its 102 value, 88, which is 8.
  EXPECT_EQ(t->columns[0][1].i64, 8);
  EXPECT_DOUBLE_EQ(t->columns[2][0].d, 1.5);  // 150 x 0.01 by the body's factor
  EXPECT_EQ(t->columns[1][1].i64, 1);
}

// Nine rows are announced with only two bytes behind the count, so no table may be added to the
// packet.
TEST(DecodeNEEQData, RowsBeyondTheBytesAreRefused) {
  snaptest::ResetDecoderTestState();
  PacketPtr packet(NewZarvPacket());
  const auto bytes = Hex("89 82 81");
  ReadCursor c = Over(bytes);
  DecodeNEEQData(packet.get(), "600000.SH", c);
  EXPECT_EQ(packet->seriesCount, 0);
  EXPECT_TRUE(snaptest::ErrorLogContains("DecodeNEEQData: invalid count 9"));
}

}  // namespace
}  // namespace zarv
