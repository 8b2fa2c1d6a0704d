#include "decoders/common/snapshot_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "decoders/common/packet.h"
#include "messages/messages.h"
#include "snapshot_test_util.h"

namespace zarv {
namespace {

class SnapshotRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override { snaptest::ResetDecoderTestState(); }
};

TEST_F(SnapshotRecordsTest, ValuesByKind) {
  struct Case {
    const char* name;
    uint32_t id;
    int64_t raw;
    int32_t factor;
    bool keepsRaw;
    uint16_t kind;
    double d;
    int64_t i64;
    int64_t storedRaw;
  };
  // Factors 2 and 3 divide by 100 and 1000, while 12 and 18 multiply by 100 and 100000000. So -7
  // with factor 12 gives -700.0, and -1999 with factor 3 gives -1.
  const Case cases[] = {
      {"double", 3, 1234, 2, true, 2, 12.34, 0, 1234},
      {"double without raw", 3, 1234, 2, false, 2, 12.34, 0, 0},
      {"double times 100", 174, -7, 12, true, 2, -700.0, 0, -7},
      {"integer divided", 8, -1999, 3, true, 3, 0, -1, 0},  // truncates toward zero, never keeps raw
      {"integer multiplied", 8, 7, 18, false, 3, 0, 700000000, 0},
      // A product past 64 bits wraps instead of being undefined.
      {"integer wraps", 8, INT64_MAX, 18, false, 3, 0,
       static_cast<int64_t>(static_cast<uint64_t>(INT64_MAX) * 100000000u), 0},
      {"integer unscaled", 8, INT64_MIN, 0, false, 3, 0, INT64_MIN, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    IndicatorItem item;
    InitIndicatorItem(item);
    SetIndicatorValue(&item, k.id, k.raw, k.factor, k.keepsRaw);
    EXPECT_EQ(item.id, k.id);
    EXPECT_EQ(item.kind, k.kind);
    if (k.kind == ZARV_KIND_DOUBLE) {
      EXPECT_DOUBLE_EQ(item.value.d, k.d);
    } else {
      EXPECT_EQ(item.value.i64, k.i64);
    }
    EXPECT_EQ(item.raw, k.storedRaw);
    // The expected flag is derived from storedRaw, so a new case that keeps a raw value of 0 would
    // fail here.
    EXPECT_EQ(item.keepsRaw, k.storedRaw != 0 ? 1 : 0);
  }
}

TEST_F(SnapshotRecordsTest, TextKindNeverHoldsANumber) {
  IndicatorItem item;
  InitIndicatorItem(item);
  // A number goes in first, so the null text below shows that the change of kind clears 12.34
  // instead of leaving it behind.
  SetIndicatorValue(&item, 3, 1234, 2, false);
  SetIndicatorValue(&item, 130, 5, 0, false);  // a text number: no value to store
  EXPECT_EQ(item.kind, ZARV_KIND_TEXT);
  EXPECT_EQ(item.value.text, nullptr);
  SetIndicatorText(&item, 130, new char[3]{'h', 'i', '\0'});
  IndicatorItem copy;
  InitIndicatorItem(copy);
  // The copy gets its own buffer, so both items must be destroyed, and releasing one text leaves
  // the other readable.
  ASSERT_TRUE(CopyIndicatorItem(copy, item));
  EXPECT_NE(copy.value.text, item.value.text);
  EXPECT_STREQ(copy.value.text, "hi");
  SetIndicatorValue(&item, 3, 1, 0, false);  // the text is released
  EXPECT_EQ(item.kind, ZARV_KIND_DOUBLE);
  DestroyIndicatorItem(copy);
  DestroyIndicatorItem(item);
}

TEST_F(SnapshotRecordsTest, ItemArrays) {
  SnapshotRecord record{};
  EXPECT_FALSE(AllocIndicatorItems(&record, 2000));
  EXPECT_EQ(record.items, nullptr);
  EXPECT_TRUE(AllocIndicatorItems(&record, 0));
  EXPECT_EQ(record.items, nullptr);
  ASSERT_TRUE(AllocIndicatorItems(&record, 2));
  EXPECT_EQ(IndicatorItemsCount(record.items), 2);
  EXPECT_EQ(record.items[1].kind, ZARV_KIND_EMPTY);
  SetIndicatorText(&record.items[0], 130, new char[2]{'x', '\0'});

  const uint16_t ids[] = {327, 350};
  const uint16_t kinds[] = {ZARV_KIND_INT64, ZARV_KIND_INT64};
  ASSERT_TRUE(AppendIndicatorItems(&record, ids, kinds, 2));
  ASSERT_EQ(record.itemCount, 4);
  EXPECT_STREQ(record.items[0].value.text, "x");  // moved, not lost
  EXPECT_EQ(record.items[3].id, 350);
  EXPECT_EQ(record.items[3].kind, ZARV_KIND_INT64);
  EXPECT_EQ(record.items[3].value.i64, 0);

  // 4 + 1996 = 2000, one more than the limit.
  uint16_t many[1996] = {};
  EXPECT_FALSE(AppendIndicatorItems(&record, many, many, 1996));  // past 1999 items
  EXPECT_EQ(record.itemCount, 4);
  DeleteIndicatorItems(record.items);
}

TEST_F(SnapshotRecordsTest, AppendSnapshotRecords) {
  ZarvPacket* packet = NewZarvPacket();
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(AppendSnapshotRecords(packet, 0), nullptr);
  EXPECT_EQ(AppendSnapshotRecords(packet, kMaxSnapshotRecords + 1), nullptr);
  EXPECT_EQ(packet->snapshotCount, 0);
  SnapshotRecord* first = AppendSnapshotRecords(packet, 2);
  ASSERT_NE(first, nullptr);
  SnapshotRecord* third = AppendSnapshotRecords(packet, 1);
  EXPECT_EQ(packet->snapshotCount, 3);
  EXPECT_EQ(packet->snapshotHead, first);
  // The second record of the first call must link to the one appended later.
  EXPECT_EQ(first->next->next, third);
  EXPECT_EQ(packet->snapshotTail, third);
  // The 34 characters are cut to 29.
  SetSnapshotCode(third, "0123456789012345678901234567890123");
  EXPECT_EQ(std::strlen(third->code), 29u);
  DeleteZarvPacket(packet, 64);
}

// A record made with its items in one block: the items behave as any array,
// also when replaced or grown, and everything goes with the record (the
// sanitizer build sees a wrong release or a lost text).
TEST_F(SnapshotRecordsTest, RecordWithItemsInOneBlock) {
  ZarvPacket* packet = NewZarvPacket();
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(AppendSnapshotRecordWithItems(packet, 0), nullptr);
  EXPECT_EQ(AppendSnapshotRecordWithItems(packet, kMaxIndicatorItems + 1), nullptr);
  EXPECT_EQ(packet->snapshotCount, 0);

  SnapshotRecord* kept = AppendSnapshotRecordWithItems(packet, 3);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->itemCount, 3);
  EXPECT_EQ(IndicatorItemsCount(kept->items), 3);
  EXPECT_EQ(kept->items[2].kind, ZARV_KIND_EMPTY);
  EXPECT_EQ(kept->code[0], '\0');
  EXPECT_EQ(kept->next, nullptr);
  SetIndicatorText(&kept->items[1], 130, new char[2]{'k', '\0'});

  SnapshotRecord* grown = AppendSnapshotRecordWithItems(packet, 1);
  ASSERT_NE(grown, nullptr);
  SetIndicatorText(&grown->items[0], 130, new char[2]{'g', '\0'});
  const uint16_t ids[] = {327};
  const uint16_t kinds[] = {ZARV_KIND_INT64};
  ASSERT_TRUE(AppendIndicatorItems(grown, ids, kinds, 1));
  ASSERT_EQ(grown->itemCount, 2);
  EXPECT_STREQ(grown->items[0].value.text, "g");  // moved out of the record's block
  EXPECT_EQ(grown->items[1].id, 327);

  SnapshotRecord* replaced = AppendSnapshotRecordWithItems(packet, 2);
  ASSERT_NE(replaced, nullptr);
  SetIndicatorText(&replaced->items[0], 130, new char[2]{'r', '\0'});
  ASSERT_TRUE(AllocIndicatorItems(replaced, 5));
  EXPECT_EQ(IndicatorItemsCount(replaced->items), 5);
  EXPECT_EQ(replaced->items[0].kind, ZARV_KIND_EMPTY);

  EXPECT_EQ(packet->snapshotCount, 3);
  EXPECT_EQ(packet->snapshotHead, kept);
  EXPECT_EQ(kept->next, grown);
  EXPECT_EQ(packet->snapshotTail, replaced);
  EXPECT_STREQ(kept->items[1].value.text, "k");
  DeleteZarvPacket(packet, 64);
}

}  // namespace
}  // namespace zarv
