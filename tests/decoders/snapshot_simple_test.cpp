/*
 * Feeds hand-written frames of messages 33, 50, 29 and the grouped form of 64 to the decoder and
 * checks the records, the error log and the data profiles made from them. Each test joins a
 * message byte, a compressed code and entry bytes, lets Frame add length and checksum, and reads
 * the result through Decoded, which frees the packet at scope end. Tests that ask for a profile
 * must free it themselves, with the same message number. The log is shared by the process, so the
 * fixture resets it before each test.
 */
#include <gtest/gtest.h>

#include "messages/messages.h"
#include "snapshot_test_util.h"

namespace zarv {
namespace {

using snaptest::Bytes;
using snaptest::Concat;
using snaptest::Decoded;
using snaptest::Frame;
using snaptest::kCode600000SH;

// Message numbers as they stand on the wire: seven value bits, with the high bit set on the last
// byte. 29 is 1D hex and becomes 9D.
constexpr uint8_t k29 = 0x9D;
constexpr uint8_t k33 = 0xA1;
constexpr uint8_t k50 = 0xB2;
constexpr uint8_t k64 = 0xC0;

class SimpleIndicatorsTest : public ::testing::Test {
 protected:
  void SetUp() override { snaptest::ResetDecoderTestState(); }
};

TEST_F(SimpleIndicatorsTest, NoSecuritiesIsRefused) {
  // The 80 is a security count of zero. It refuses the whole message with a null packet, not an
  // empty one.
  Decoded d(Frame({k33, 0x80}));
  EXPECT_EQ(d.packet(), nullptr);
  EXPECT_TRUE(snaptest::ErrorLogContains("DecodeSimpleIndicators: out of memory: 0"));
}

// The message's own factor (136) scales the prices that follow it; 79 takes it plus one.
TEST_F(SimpleIndicatorsTest, FactorFromIndicator136) {
  struct Case {
    const char* name;
    Bytes entries;  // indTotal, then id / signed value pairs
    int price;      // index of the item to check
    uint16_t id;
    double value;
  };
  // Larger numbers take seven bits per byte, high part first: 01 88 is 1 * 128 + 8 = 136, and 09
  // D2 is 9 * 128 + 82 = 1234.
  const Bytes f136 = {0x01, 0x88, 0x82};    // 136 = 2
  const Bytes price3 = {0x83, 0x09, 0xD2};  // 3 = 1234
  const Bytes open79 = {0xCF, 0x85};        // 79 = 5
  // The factor works in reading order only, so a price before 136 stays at 1234. Indicator 79
  // always has one decimal more: 5 becomes 0.5 with no factor and 0.005 after factor 2.
  const Case cases[] = {
      {"136 before the price", Concat({{0x82}, f136, price3}), 1, 3, 12.34},
      {"136 after the price", Concat({{0x82}, price3, f136}), 0, 3, 1234.0},
      {"79 without 136", Concat({{0x81}, open79}), 0, 79, 0.5},
      {"79 after 136", Concat({{0x82}, f136, open79}), 1, 79, 0.005},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Decoded d(Frame(Concat({{k33, 0x81}, kCode600000SH, k.entries})));
    ASSERT_NE(d.record(0), nullptr);
    ASSERT_GT(d.record(0)->itemCount, k.price);
    const IndicatorItem& item = d.record(0)->items[k.price];
    EXPECT_EQ(item.id, k.id);
    EXPECT_EQ(item.kind, ZARV_KIND_DOUBLE);
    EXPECT_DOUBLE_EQ(item.value.d, k.value);
    // Unlike the prices of quote updates, these items do not keep the wire value.
    EXPECT_EQ(item.keepsRaw, 0);
    EXPECT_EQ(item.raw, 0);
  }
}

TEST_F(SimpleIndicatorsTest, Type50IsDeliveredAs33) {
  Decoded d(Frame(Concat({{k50, 0x81}, kCode600000SH, {0x81, 0x88, 0x85}})));
  EXPECT_EQ(d.msgType(), 33u);
  ASSERT_NE(d.record(0), nullptr);
  EXPECT_EQ(d.record(0)->items[0].value.i64, 5);
  // The profile is requested and freed as 33, the number the decoder delivered, not the 50 that
  // was sent.
  DataProfile* profile = GetDataProfile(d.packet(), 33, 0);
  ASSERT_NE(profile, nullptr);
  EXPECT_EQ(profile->itemCount, 1);
  FreeDataProfile(profile, 33);
}

TEST_F(SimpleIndicatorsTest, EntryCountNotBelowTheBytesLeft) {
  // Second security claims 2 entries with 2 bytes left: the first security stays.
  Decoded d(Frame(Concat({{k33, 0x82}, kCode600000SH, {0x81, 0x88, 0x85}, kCode600000SH, {0x82, 0x88}})));
  ASSERT_NE(d.packet(), nullptr);
  // The refused security still counts and stays linked with its code, but its items pointer is
  // null. The entry count must be strictly below the bytes left, checksum included, so 2 against 2
  // fails.
  EXPECT_EQ(d.packet()->snapshotCount, 2);
  EXPECT_EQ(d.record(0)->itemCount, 1);
  EXPECT_EQ(d.record(1)->items, nullptr);
  EXPECT_TRUE(snaptest::ErrorLogContains("DecodeSimpleIndicators: out of memory: 1, 0x"));
}

TEST_F(SimpleIndicatorsTest, ProfileListsEveryRecordAndOnlyTheItemsEachHolds) {
  // The second security carries no entries: its item lists no numbers.
  Decoded d(Frame(
      Concat({{k33, 0x82}, kCode600000SH, {0x82, 0x88, 0x85, 0x89, 0x86}, snaptest::kCode0700HK, {0x80}})));
  ASSERT_NE(d.packet(), nullptr);
  ASSERT_EQ(d.packet()->snapshotCount, 2);
  ASSERT_STREQ(d.record(1)->code, "0700.HK");
  DataProfile* profile = GetDataProfile(d.packet(), 33, 7);
  ASSERT_NE(profile, nullptr);
  // The packet id comes from the caller's argument, not from the decoded frame.
  EXPECT_EQ(profile->packetID, 7u);
  ASSERT_EQ(profile->itemCount, 2);
  const auto* items = static_cast<const WatchItem*>(profile->items);
  EXPECT_STREQ(items[0].code, "600000.SH");
  ASSERT_EQ(items[0].indicatorCount, 2);
  EXPECT_EQ(items[0].indicatorIds[0], 8);
  EXPECT_EQ(items[0].indicatorIds[1], 9);
  EXPECT_STREQ(items[1].code, "0700.HK");
  EXPECT_EQ(items[1].indicatorCount, 0);
  // An empty record gives a null id list, so readers must go by indicatorCount.
  EXPECT_EQ(items[1].indicatorIds, nullptr);
  FreeDataProfile(profile, 33);
}

// Grouped entries: symbol, value type, own factor, value.
TEST_F(SimpleIndicatorsTest, GroupedSymbols) {
  const Bytes entries = {
      0x83, 0x82, 0x83, 0x0B, 0xDC,            // 3, type 2, factor 3, 1500
      0x88, 0x83, 0x80, 0x85,                  // 8, type 3, factor 0, 5
      0x01, 0x82, 0x84, 0x80, 0x82, 'A', 'B',  // 130, type 4: text
      0x89, 0x85, 0x80,                        // 9, type 5: invalid, nothing read
  };
  const Bytes body = Concat({kCode600000SH, {0x01, 0x82}, {0x84}, entries});  // groupIndex 130, 4 entries
  // In 29 the group follows the message number directly; in 64 the flag value 2 stands between
  // them. The rest of the body is the same.
  for (const Bytes& frame : {Frame(Concat({{k29}, body})), Frame(Concat({{k64, 0x82}, body}))}) {
    Decoded d(frame);
    ASSERT_NE(d.record(0), nullptr);
    const SnapshotRecord& r = *d.record(0);
    EXPECT_STREQ(r.code, "600000.SH");
    EXPECT_EQ(r.groupIndex, 130);
    ASSERT_EQ(r.itemCount, 4);
    EXPECT_EQ(r.items[0].id, 3);
    EXPECT_DOUBLE_EQ(r.items[0].value.d, 1.5);
    EXPECT_EQ(r.items[1].value.i64, 5);
    ASSERT_EQ(r.items[2].kind, ZARV_KIND_TEXT);
    EXPECT_STREQ(r.items[2].value.text, "AB");
    // An entry with an invalid type keeps its place as an empty item, so the count stays at 4.
    // 1500 with factor 3 gives the 1.5 above.
    EXPECT_EQ(r.items[3].kind, ZARV_KIND_EMPTY);
    EXPECT_TRUE(snaptest::ErrorLogContains("DecodeGroupSymbol: Invalid qe value type: 5"));
  }
  Decoded d(Frame(Concat({{k29}, body})));
  DataProfile* profile = GetDataProfile(d.packet(), 29, 0);
  ASSERT_NE(profile, nullptr);
  const auto* item = static_cast<const WatchItem*>(profile->items);
  // For a group the profile names the group index, 130, as its one indicator, not the ids of the
  // four entries.
  ASSERT_EQ(item->indicatorCount, 1);
  EXPECT_EQ(item->indicatorIds[0], 130);
  FreeDataProfile(profile, 29);
}

TEST_F(SimpleIndicatorsTest, GroupedCountBeyondTheBytes) {
  // 8A claims ten entries with hardly any bytes behind it. The record with its code is kept, but
  // no items are allocated.
  Decoded d(Frame(Concat({{k29}, kCode600000SH, {0x81, 0x8A, 0x83}})));
  ASSERT_NE(d.record(0), nullptr);
  EXPECT_EQ(d.record(0)->items, nullptr);
  EXPECT_TRUE(snaptest::ErrorLogContains("DecodeGroupSymbol: indTotal 10"));
}

}  // namespace
}  // namespace zarv
