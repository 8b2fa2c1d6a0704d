#include <gtest/gtest.h>

#include <cstring>

#include "coderules/factor.h"
#include "decoders/common/snapshot_records.h"
#include "decoders/snapshot/quote_update.h"
#include "messages/messages.h"
#include "snapshot_test_util.h"

namespace zarv {
namespace {

using snaptest::Bytes;
using snaptest::Concat;
using snaptest::Decoded;
using snaptest::Frame;
using snaptest::kCode0700HK;
using snaptest::kCode600000SH;
using snaptest::kCodeABCD_O;

constexpr uint8_t k64 = 0xC0;  // msgType 64
constexpr uint8_t k72 = 0xC8;  // msgType 72

class QuoteUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override { snaptest::ResetDecoderTestState(); }
};

TEST_F(QuoteUpdateTest, FlagsOtherThanOne) {
  {
    Decoded d(Frame({k64, 0x80, 0x87}));  // flag 0, number 7
    ASSERT_NE(d.packet(), nullptr);
    EXPECT_EQ(d.packet()->number, 7u);
    EXPECT_EQ(d.packet()->snapshotCount, 0);
  }
  {
    Decoded d(Frame({k72, 0x83, 0x87}));  // flag 3: nothing after the flag is read
    ASSERT_NE(d.packet(), nullptr);
    EXPECT_EQ(d.msgType(), 64u);
    EXPECT_EQ(d.packet()->number, 0u);
    EXPECT_EQ(d.packet()->snapshotCount, 0);
    EXPECT_TRUE(snaptest::ErrorLogContains("Invalid PacketID"));  // the unread byte sits before the checksum
  }
}

TEST_F(QuoteUpdateTest, RecordWithoutEntries) {
  Decoded d(Frame(Concat({{k64, 0x81}, kCode600000SH, {0x80}})));
  ASSERT_NE(d.record(0), nullptr);
  EXPECT_STREQ(d.record(0)->code, "600000.SH");
  EXPECT_EQ(d.record(0)->itemCount, 0);
  EXPECT_EQ(d.record(0)->items, nullptr);
  EXPECT_EQ(d.record(0)->groupIndex, 0);
}

TEST_F(QuoteUpdateTest, NoCodeGivesAnEmptyPacket) {
  Decoded d(Frame({k64, 0x81}));
  ASSERT_NE(d.packet(), nullptr);
  EXPECT_EQ(d.packet()->snapshotCount, 0);
  EXPECT_EQ(d.packet()->snapshotHead, nullptr);
}

// One entry per frame: the value forms of both versions, with the built-in
// factors of 600000.SH (2 decimals) and ABCD.O.
TEST_F(QuoteUpdateTest, ValueForms) {
  struct Case {
    const char* name;
    uint8_t msgType;
    Bytes code;
    Bytes entry;  // indIndex and value
    uint16_t id;
    uint16_t kind;
    double d;     // kind 2
    int64_t i64;  // kind 3
    uint8_t keepsRaw;
    int64_t raw;
  };
  const Case cases[] = {
      // 0x51 0xE1: hour 5 + 8, minute 7, second 33.
      {"packed time", k64, kCode600000SH, {0x82, 0x51, 0xE1}, 2, 3, 0, 130733, 0, 0},
      {"packed time 127", k64, kCode600000SH, {0xFF, 0x51, 0xE1}, 127, 3, 0, 130733, 0, 0},
      // Only the checksum byte is left.
      {"packed time cut short", k64, kCode600000SH, {0x82}, 2, 3, 0, -1, 0, 0},
      // Type "O" sends times as unsigned numbers: 300 = 02 AC.
      {"plain time", k64, kCodeABCD_O, {0x82, 0x02, 0xAC}, 2, 3, 0, 300, 0, 0},
      {"time in 72 is signed", k72, kCode600000SH, {0x82, 0xC1}, 2, 3, 0, -63, 0, 0},
      // 0xC1 is 65 unsigned and -63 signed; 5 is a price that keeps its raw value.
      {"unsigned below 129", k64, kCode600000SH, {0x85, 0xC1}, 5, 2, 0.65, 0, 1, 65},
      {"signed in 72", k72, kCode600000SH, {0x85, 0xC1}, 5, 2, -0.63, 0, 1, -63},
      // 8 is read signed in 64 too, and kind 3 keeps no raw value.
      {"volume signed", k64, kCode600000SH, {0x88, 0xC1}, 8, 3, 0, -63, 0, 0},
      // 174 = 01 AE: from 129 up signed; kind 2 with 4 decimals, not a raw-keeping number.
      {"signed from 129", k64, kCode600000SH, {0x01, 0xAE, 0x09, 0xD2}, 174, 2, 0.1234, 0, 0, 0},
      // 129 = 01 81, the first signed read: 0xC1 is -63 (kind 3, no decimals), never 65.
      {"129 is the first signed", k64, kCode600000SH, {0x01, 0x81, 0xC1}, 129, 3, 0, -63, 0, 0},
      // 150 in 72 is a plain number (5 decimals).
      {"150 plain in 72", k72, kCode600000SH, {0x01, 0x96, 0x85}, 150, 2, 0.00005, 0, 0, 0},
      // 57 outside "HK" is a plain unsigned number: kind 3 at the code's 2 decimals, 1234 / 100.
      {"57 outside HK", k64, kCode600000SH, {0xB9, 0x09, 0xD2}, 57, 3, 0, 12, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Decoded d(Frame(Concat({{k.msgType, 0x81}, k.code, {0x81}, k.entry})));
    ASSERT_NE(d.record(0), nullptr);
    ASSERT_EQ(d.record(0)->itemCount, 1);
    const IndicatorItem& item = d.record(0)->items[0];
    EXPECT_EQ(item.id, k.id);
    EXPECT_EQ(item.kind, k.kind);
    if (k.kind == ZARV_KIND_DOUBLE) {
      EXPECT_DOUBLE_EQ(item.value.d, k.d);
    } else {
      EXPECT_EQ(item.value.i64, k.i64);
    }
    EXPECT_EQ(item.keepsRaw, k.keepsRaw);
    EXPECT_EQ(item.raw, k.raw);
  }
}

TEST_F(QuoteUpdateTest, TextValues) {
  struct Case {
    const char* name;
    uint8_t msgType;
    Bytes entry;
    uint16_t id;
    const char* text;
  };
  const Case cases[] = {
      {"kind 4 in 64", k64, {0x01, 0x82, 0x82, 'A', 'B'}, 130, "AB"},  // 130 = 01 82
      {"kind 4 in 72", k72, {0x01, 0x82, 0x82, 'A', 'B'}, 130, "AB"},
      {"153 in 64", k64, {0x01, 0x99, 0x84, '1', '2', '.', '5'}, 153, "12.5"},  // 153 = 01 99
      {"153 in 72", k72, {0x01, 0x99, 0x84, '1', '2', '.', '5'}, 153, "12.5"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Decoded d(Frame(Concat({{k.msgType, 0x81}, kCode600000SH, {0x81}, k.entry})));
    ASSERT_NE(d.record(0), nullptr);
    ASSERT_EQ(d.record(0)->itemCount, 1);
    const IndicatorItem& item = d.record(0)->items[0];
    EXPECT_EQ(item.id, k.id);
    EXPECT_EQ(item.kind, ZARV_KIND_TEXT);
    ASSERT_NE(item.value.text, nullptr);
    EXPECT_STREQ(item.value.text, k.text);
  }
}

// Plain numbers are read two entries at a time where both fit in a word; a
// text next to one, on either side, and a last odd entry still land in their
// own items with their own values.
TEST_F(QuoteUpdateTest, PlainNumbersBesideTextsAndAnOddLastEntry) {
  const Bytes entries = Concat({{0x83, 0x81},                  // 3: 1 -> 0.01
                                {0x01, 0x82, 0x82, 'A', 'B'},  // 130: "AB"
                                {0x84, 0x82},                  // 4: 2 -> 0.02
                                {0x88, 0x83},                  // 8: 3
                                {0x01, 0x82, 0x81, 'C'},       // 130: "C"
                                {0x89, 0x84}});                // 9: 4
  Decoded d(Frame(Concat({{k72, 0x81}, kCode600000SH, {0x86}, entries})));
  ASSERT_NE(d.record(0), nullptr);
  const SnapshotRecord& r = *d.record(0);
  ASSERT_EQ(r.itemCount, 6);
  const uint16_t ids[] = {3, 130, 4, 8, 130, 9};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(r.items[k].id, ids[k]) << k;
  EXPECT_DOUBLE_EQ(r.items[0].value.d, 0.01);
  ASSERT_EQ(r.items[1].kind, ZARV_KIND_TEXT);
  EXPECT_STREQ(r.items[1].value.text, "AB");
  EXPECT_DOUBLE_EQ(r.items[2].value.d, 0.02);
  EXPECT_EQ(r.items[3].value.i64, 3);
  ASSERT_EQ(r.items[4].kind, ZARV_KIND_TEXT);
  EXPECT_STREQ(r.items[4].value.text, "C");
  EXPECT_EQ(r.items[5].value.i64, 4);
}

// A 72 record of plain numbers alone is marked free of texts (its release
// skips the items); one with a text among them, or a 64 record, is not.
TEST_F(QuoteUpdateTest, OnlyA72RecordOfPlainNumbersIsMarkedFreeOfTexts) {
  struct Case {
    const char* name;
    uint8_t msgType;
    Bytes count;
    Bytes entries;
    bool mayHoldText;
  };
  const Case cases[] = {
      {"72 plain", k72, {0x83}, {0x83, 0x81, 0x84, 0x82, 0x88, 0x83}, false},
      {"72 with a text", k72, {0x82}, {0x83, 0x81, 0x01, 0x82, 0x82, 'A', 'B'}, true},
      {"64 plain", k64, {0x82}, {0x83, 0x81, 0x84, 0x82}, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Decoded d(Frame(Concat({{k.msgType, 0x81}, kCode600000SH, k.count, k.entries})));
    ASSERT_NE(d.record(0), nullptr);
    EXPECT_EQ(IndicatorItemsMayHoldText(d.record(0)->items), k.mayHoldText);
  }
}

// A 72 record's items are written by the decoder itself, not cleared first:
// whatever a reused block held before (texts, other values), each item comes
// out byte for byte as a fresh item given its value, and a text entry after
// plain ones finds a fresh item to take.
TEST_F(QuoteUpdateTest, ItemsComeOutWholeWhateverTheirBlockHeldBefore) {
  const Bytes texts = Concat({{0x01, 0x82, 0x82, 'A', 'B'},
                              {0x01, 0x82, 0x82, 'C', 'D'},
                              {0x01, 0x82, 0x82, 'E', 'F'},
                              {0x01, 0x82, 0x82, 'G', 'H'}});
  const Bytes plain = Concat({{0x83, 0x81}, {0x84, 0x82}, {0x88, 0x83}, {0x89, 0xFF}});  // 3, 4, 8, 9
  const Bytes mixed = Concat({{0x83, 0x81}, {0x84, 0x82}, {0x01, 0x82, 0x81, 'C'}, {0x89, 0x84}});
  for (int round = 0; round < 3; ++round) {
    { Decoded before(Frame(Concat({{k72, 0x81}, kCode600000SH, {0x84}, texts}))); }
    Decoded d(Frame(Concat({{k72, 0x81}, kCode600000SH, {0x84}, round == 1 ? mixed : plain})));
    ASSERT_NE(d.record(0), nullptr);
    const SnapshotRecord& r = *d.record(0);
    ASSERT_EQ(r.itemCount, 4);
    const uint16_t ids[] = {3, 4, round == 1 ? uint16_t{130} : uint16_t{8}, 9};
    const int64_t raws[] = {1, 2, 3, round == 1 ? 4 : -1};
    for (int k = 0; k < 4; ++k) {
      SCOPED_TRACE(k);
      if (ids[k] == 130) {
        ASSERT_EQ(r.items[k].kind, ZARV_KIND_TEXT);
        EXPECT_STREQ(r.items[k].value.text, "C");
        continue;
      }
      IndicatorItem want;
      InitIndicatorItem(want);
      SetIndicatorValue(&want, ids[k], raws[k], GetFactor("600000.SH", ids[k]), KeepsRawValue(ids[k]));
      EXPECT_EQ(std::memcmp(&r.items[k], &want, sizeof(want)), 0);
    }
  }
}

TEST_F(QuoteUpdateTest, IndicatorNumber10000DiscardsThePacket) {
  // Entries 8, 9, 10 (value 1 each), then the fourth: 10000 = 4E 90 or 9999 = 4E 8F.
  const Bytes head = Concat({{k64, 0x81}, kCode600000SH, {0x84, 0x88, 0x81, 0x89, 0x81, 0x8A, 0x81}});
  {
    Decoded d(Frame(Concat({head, {0x4E, 0x90, 0x81}})));
    EXPECT_EQ(d.packet(), nullptr);
    EXPECT_EQ(d.msgType(), 64u);
    EXPECT_TRUE(snaptest::ErrorLogContains("DecodeQuoteUpdateData: indIndex 10000 >= 10000"));
  }
  {
    Decoded d(Frame(Concat({head, {0x4E, 0x8F, 0x81}})));
    ASSERT_NE(d.record(0), nullptr);
    ASSERT_EQ(d.record(0)->itemCount, 4);
    EXPECT_EQ(d.record(0)->items[3].id, 9999);
  }
  {
    Bytes new72 = Concat({head, {0x4E, 0x90, 0x81}});
    new72[0] = k72;
    Decoded d(Frame(new72));
    EXPECT_EQ(d.packet(), nullptr);
    EXPECT_TRUE(snaptest::ErrorLogContains("DecodeQuoteUpdateDataNew: indIndex 10000 >= 10000"));
  }
}

TEST_F(QuoteUpdateTest, EntryCountBeyondTheBytes) {
  // indTotal 10 with two bytes left (one entry byte and the checksum).
  Decoded d(Frame(Concat({{k64, 0x81}, kCode600000SH, {0x8A, 0x81}})));
  ASSERT_NE(d.record(0), nullptr);
  EXPECT_STREQ(d.record(0)->code, "600000.SH");
  EXPECT_EQ(d.record(0)->itemCount, 0);
  EXPECT_EQ(d.record(0)->items, nullptr);
  EXPECT_TRUE(snaptest::ErrorLogContains("DecodeQuoteUpdateData: indTotal 10"));
}

TEST_F(QuoteUpdateTest, ProfileListsTheIndicatorNumbers) {
  const Bytes frame = Frame(Concat({{k72, 0x81}, kCode0700HK, {0x82, 0x83, 0x81, 0x88, 0x82}}));
  Decoded d(frame);
  ASSERT_NE(d.packet(), nullptr);
  EXPECT_STREQ(d.record(0)->code, "0700.HK");
  DataProfile* profile = GetDataProfile(d.packet(), static_cast<int32_t>(d.msgType()), 0);
  ASSERT_NE(profile, nullptr);
  ASSERT_EQ(profile->itemCount, 1);
  const auto* item = static_cast<const WatchItem*>(profile->items);
  EXPECT_STREQ(item->code, "0700.HK");
  ASSERT_EQ(item->indicatorCount, 2);
  EXPECT_EQ(item->indicatorIds[0], 3);
  EXPECT_EQ(item->indicatorIds[1], 8);
  FreeDataProfile(profile, static_cast<int32_t>(d.msgType()));
}

// A level-2 deal list (90) appends two items to the record, which replaces the
// item array; the entries after it still land in their own items.
TEST_F(QuoteUpdateTest, EntriesAfterAnAppendingIndicator) {
  const Bytes deals = {0xDA, 0x81, 0x81, 0x82, 0x83, 0x84, 0x85, 0x85, 0x86};  // 90: one row, a = 5, b = 6
  Decoded d(Frame(Concat({{k72, 0x81}, kCode600000SH, {0x83, 0x83, 0x09, 0xD2}, deals, {0x84, 0x00, 0xE4}})));
  ASSERT_NE(d.record(0), nullptr);
  const SnapshotRecord& r = *d.record(0);
  ASSERT_EQ(r.itemCount, 5);
  EXPECT_EQ(r.items[0].id, 3);
  EXPECT_DOUBLE_EQ(r.items[0].value.d, 12.34);
  EXPECT_EQ(r.items[1].id, 90);
  EXPECT_EQ(r.items[1].value.i64, 5);
  EXPECT_EQ(r.items[2].id, 4);
  EXPECT_DOUBLE_EQ(r.items[2].value.d, 1.0);
  EXPECT_EQ(r.items[3].id, 327);
  EXPECT_EQ(r.items[3].value.i64, 5);
  EXPECT_EQ(r.items[4].id, 350);
  EXPECT_EQ(r.items[4].value.i64, 6);
  EXPECT_EQ(d.packet()->seriesCount, 1);
}

TEST_F(QuoteUpdateTest, LadderOfAnHKSecurityBecomesATable) {
  Decoded d(Frame(Concat({{k64, 0x81}, kCode0700HK, {0x81, 0xB9, 0x83, 0x81, 0x82, 0x83}})));  // 57: 1, 2, 3
  ASSERT_NE(d.packet(), nullptr);
  EXPECT_EQ(d.record(0)->items[0].value.i64, 3);
  ASSERT_EQ(d.packet()->seriesCount, 1);
  const SeriesTable& t = *d.packet()->seriesHead;
  EXPECT_STREQ(t.code, "0700.HK");
  EXPECT_EQ(t.dataKind, 4u);
  ASSERT_EQ(t.rowCount, 3);
  EXPECT_EQ(t.columns[0][2].i64, 3);
}

TEST_F(QuoteUpdateTest, PackedTimeForms) {
  struct Case {
    Bytes bytes;
    int64_t raw;
    int32_t position;
  };
  const Case cases[] = {
      {{0x51, 0xE1}, 130733, 2}, {{0x00, 0x00}, 80000, 2},
      {{0xFF, 0xFF}, 236363, 2},  // hour 15 + 8; minute and second fields are 6 bits wide
      {{0x51}, -1, 0},           {{}, -1, 0},
  };
  for (const Case& k : cases) {
    ReadCursor c;
    c.data = k.bytes.data();
    c.length = static_cast<int32_t>(k.bytes.size());
    EXPECT_EQ(PackedTime(c), k.raw);
    EXPECT_EQ(c.position, k.position);
  }
}

}  // namespace
}  // namespace zarv
