/*
 * Frames of message types 24 and 25, written out byte by byte, are decoded and compared with the
 * records they must give. A frame names its subscribed numbers once, and each security then
 * carries a bit mask choosing which of them have values. The tests go from mask selection alone to
 * complete frames, then to values that add a table or a second record. Refused contents give
 * either no packet or an empty one, and the tests keep the two apart.
 */
#include <gtest/gtest.h>

#include <vector>

#include "decoders/snapshot/simple_indicators.h"
#include "snapshot_test_util.h"

namespace zarv {
namespace {

using snaptest::Bytes;
using snaptest::Concat;
using snaptest::Decoded;
using snaptest::Frame;
using snaptest::kCode600000SH;

// Wire numbers hold seven bits per byte, and the high bit marks the last byte: 0x98 is 0x80 + 24.
constexpr uint8_t k24 = 0x98;
constexpr uint8_t k25 = 0x99;

// Ten subscribed numbers 3..12.
const Bytes kTenNumbers = {0x8A, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C};

class MaskedSubscribeTest : public ::testing::Test {
 protected:
  void SetUp() override { snaptest::ResetDecoderTestState(); }
};

TEST_F(MaskedSubscribeTest, SelectByMask) {
  struct Case {
    std::vector<uint8_t> mask;
    int32_t count;
    std::vector<uint32_t> selected;
  };
  const uint32_t numbers[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const Case cases[] = {
      {{0xA0, 0x40}, 10, {0, 2, 9}},
      {{0x00, 0x00}, 10, {}},
      {{0xFF, 0xC0}, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {{0xFF, 0xFF}, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},  // bits past count are not looked at
      {{0x01}, 8, {7}},
      {{0x00}, 0, {}},
  };
  for (const Case& k : cases) {
    // The returned count cuts this to length, so one comparison checks both count and contents.
    // Mask bits run from the high end: A0 is 1010 0000 and picks positions 0 and 2.
    std::vector<uint32_t> out(11, 0xFFFF);
    const int32_t n = SelectByMask(numbers, k.count, k.mask.data(), out.data());
    out.resize(static_cast<size_t>(n));
    EXPECT_EQ(out, k.selected);
  }
}

TEST_F(MaskedSubscribeTest, ValuesFollowTheMask) {
  // Mask A0 40 selects 3, 5 and 12; values 1234, 1, 2.
  for (uint8_t type : {k24, k25}) {
    // After the mask, 0x83 states how many values follow and must equal the number of bits set. 09
    // D2 is 9 * 128 + 82 = 1234, which two decimals turn into 12.34.
    Decoded d(Frame(
        Concat({{type}, kTenNumbers, {0x81}, kCode600000SH, {0xA0, 0x40}, {0x83, 0x09, 0xD2, 0x81, 0x82}})));
    ASSERT_NE(d.record(0), nullptr);
    EXPECT_EQ(d.msgType(), type == k24 ? 24u : 25u);
    const SnapshotRecord& r = *d.record(0);
    EXPECT_STREQ(r.code, "600000.SH");
    ASSERT_EQ(r.itemCount, 3);
    EXPECT_EQ(r.items[0].id, 3);
    EXPECT_DOUBLE_EQ(r.items[0].value.d, 12.34);
    EXPECT_EQ(r.items[1].id, 5);
    EXPECT_DOUBLE_EQ(r.items[1].value.d, 0.01);
    EXPECT_EQ(r.items[2].id, 12);
    EXPECT_DOUBLE_EQ(r.items[2].value.d, 0.02);
  }
}

TEST_F(MaskedSubscribeTest, FailuresYieldNoPacket) {
  struct Case {
    const char* name;
    Bytes body;
    const char* logged;  // null: no decoder line expected
  };
  const Case cases[] = {
      {"count differs from the mask",
       Concat({{k24}, kTenNumbers, {0x81}, kCode600000SH, {0xA0, 0x40}, {0x82, 0x81, 0x81}}),
       "DecodeMaskedSubscribeData: 2 != 3"},
      {"no securities", Concat({{k24}, kTenNumbers, {0x80}}), nullptr},
      {"more securities than bytes", Concat({{k24}, kTenNumbers, {0x8A}}),
       "DecodeMaskedSubscribeData: out of memory: 10"},
      {"second security without code",
       Concat({{k24}, kTenNumbers, {0x82}, kCode600000SH, {0x00, 0x00, 0x80}}), nullptr},
      {"entries not below the bytes left",
       Concat({{k24}, kTenNumbers, {0x81}, kCode600000SH, {0xA0, 0x40}, {0x83, 0x81}}),
       "DecodeMaskedSubscribeData: out of memory: indTotal 3"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Without this, a line logged by an earlier case could satisfy this case's check.
    snaptest::ResetDecoderTestState();
    Decoded d(Frame(k.body));
    EXPECT_EQ(d.packet(), nullptr);
    EXPECT_EQ(d.msgType(), 24u);
    if (k.logged != nullptr) {
      EXPECT_TRUE(snaptest::ErrorLogContains(k.logged));
    }
  }
}

TEST_F(MaskedSubscribeTest, SubscriptionsOf250AreAnsweredEmpty) {
  Decoded d(Frame({k24, 0x01, 0xFA}));  // count 250
  ASSERT_NE(d.packet(), nullptr);
  EXPECT_EQ(d.packet()->snapshotCount, 0);
  // This has to run before the next decode, whose expected log line contains the same prefix.
  EXPECT_FALSE(snaptest::ErrorLogContains("DecodeMaskedSubscribe"));

  Decoded big(Frame({k24, 0x01, 0xF9}));  // 249 numbers announced, none there
  ASSERT_NE(big.packet(), nullptr);
  EXPECT_EQ(big.packet()->snapshotCount, 0);
  EXPECT_TRUE(snaptest::ErrorLogContains("DecodeMaskedSubscribeIndicators: out of memory: 249"));
}

TEST_F(MaskedSubscribeTest, StructuredValues) {
  // 57 and 153 for 0700.HK: a ladder of two rows, then a plan text.
  const Bytes numbers = {0x82, 0xB9, 0x01, 0x99};
  // The first three bytes are the ladder, a count of 2 and its rows; the rest is a text of length
  // 2, whose '!' expands to everything before the 5.
  const Bytes values = {0x82, 0x81, 0x82, 0x82, '!', '5'};
  Decoded d(Frame(Concat({{k24}, numbers, {0x81}, snaptest::kCode0700HK, {0xC0}, {0x82}, values})));
  ASSERT_NE(d.record(0), nullptr);
  const SnapshotRecord& r = *d.record(0);
  ASSERT_EQ(r.itemCount, 2);
  EXPECT_EQ(r.items[0].value.i64, 2);
  ASSERT_EQ(d.packet()->seriesCount, 1);
  EXPECT_EQ(d.packet()->seriesHead->rowCount, 2);
  ASSERT_EQ(r.items[1].kind, ZARV_KIND_TEXT);
  // The literal is split because a hex escape takes in every hex digit after it: \x8F10 would be
  // one escape.
  EXPECT_STREQ(r.items[1].value.text,
               "\xE6\xAF\x8F"
               "10\xE8\x82\xA1\xE6\xB4\xBE"
               "5");  // 每10股派5
}

TEST_F(MaskedSubscribeTest, Indicator560AddsAGroupRecord) {
  const Bytes numbers = {0x82, 0x83, 0x04, 0xB0};  // 3 and 560
  const Bytes group = {
      0x83,                                    // m = 3
      0x83, 0x82, 0x82, 0x09, 0xD2,            // 3, type 2, factor 2, 1234
      0x88, 0x83, 0x80, 0x85,                  // 8, type 3, factor 0, 5
      0x01, 0x82, 0x84, 0x80, 0x82, 'A', 'B',  // 130, type 4, text
  };
  // Mask C0 selects both numbers: 3 gets 0x81, and the value of 560 is the whole group. Its item
  // in the first record stays at 0.0, while the group's entries fill a second record with the same
  // code.
  Decoded d(Frame(Concat({{k24}, numbers, {0x81}, kCode600000SH, {0xC0}, {0x82, 0x81}, group})));
  ASSERT_NE(d.packet(), nullptr);
  ASSERT_EQ(d.packet()->snapshotCount, 2);
  const SnapshotRecord& first = *d.record(0);
  ASSERT_EQ(first.itemCount, 2);
  EXPECT_EQ(first.items[1].id, 560);
  EXPECT_DOUBLE_EQ(first.items[1].value.d, 0.0);
  const SnapshotRecord& second = *d.record(1);
  EXPECT_STREQ(second.code, "600000.SH");
  EXPECT_EQ(second.groupIndex, 560);
  ASSERT_EQ(second.itemCount, 3);
  EXPECT_DOUBLE_EQ(second.items[0].value.d, 12.34);
  EXPECT_EQ(second.items[1].value.i64, 5);
  EXPECT_STREQ(second.items[2].value.text, "AB");
}

}  // namespace
}  // namespace zarv
