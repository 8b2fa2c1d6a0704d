// 72 entries of plain numbers are stored without the general path's chain of
// calls: every such number must come out as SetIndicatorValue stores it, with
// the factor GetFactor gives, for each value kind, with and without the raw value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "codec/stopbit.h"
#include "coderules/factor.h"
#include "coderules/rule_set.h"
#include "decoders/common/snapshot_records.h"
#include "snapshot_test_util.h"

namespace zarv {
namespace {

using snaptest::Bytes;
using snaptest::Concat;
using snaptest::Decoded;
using snaptest::Frame;

constexpr uint8_t k72 = 0xC8;

// Signed stop-bit form, checked against the reader below.
Bytes SignedStopBit(int64_t v) {
  Bytes groups;
  for (;;) {
    groups.push_back(static_cast<uint8_t>(v & 0x7F));
    v >>= 7;
    const bool signBit = (groups.back() & 0x40) != 0;
    if ((v == 0 && !signBit) || (v == -1 && signBit)) break;
  }
  std::reverse(groups.begin(), groups.end());
  groups.back() |= 0x80;
  return groups;
}

// The numbers whose 72 entry is decoded by a decoder of its own, or is a text.
bool NotAPlainNumber(uint32_t id) {
  static const uint32_t kOwn[] = {57,  58,  89,  90,  91,   93,   155,  766, 808,
                                  885, 891, 892, 893, 1089, 1090, 1091, 1092};
  if (std::find(std::begin(kOwn), std::end(kOwn), id) != std::end(kOwn)) return true;
  return IndicatorValueKind(id) == ZARV_KIND_TEXT;
}

const int64_t kRaws[] = {0, 1, -1, 12345, -98765432, 0x7FFFFFFFFFFFLL, -(int64_t{1} << 40), 2147483647LL * 3};

struct Code {
  Bytes wire;
  const char* text;
};

void ExpectPlainStores(const Code& code) {
  size_t kinds[5] = {};
  size_t withRaw = 0;
  std::vector<uint32_t> ids;
  for (uint32_t id = 0; id < 2100; ++id) ids.push_back(id);
  for (uint32_t id : {4000u, 9999u}) ids.push_back(id);
  for (uint32_t id : ids) {
    if (NotAPlainNumber(id)) continue;
    Bytes entries;
    for (int64_t raw : kRaws) {
      const Bytes value = SignedStopBit(raw);
      ReadCursor check = zarvtest::Over(value);
      ASSERT_EQ(ReadInt(check), raw);
      entries = Concat({entries, zarvtest::StopBit(id), value});
    }
    const Decoded d(Frame(Concat({{k72, 0x81}, code.wire, zarvtest::StopBit(std::size(kRaws)), entries})));
    const SnapshotRecord* record = d.record(0);
    ASSERT_NE(record, nullptr) << id;
    ASSERT_EQ(record->itemCount, static_cast<int32_t>(std::size(kRaws))) << id;
    for (size_t k = 0; k < std::size(kRaws); ++k) {
      IndicatorItem want;
      InitIndicatorItem(want);
      SetIndicatorValue(&want, id, kRaws[k], GetFactor(code.text, static_cast<uint16_t>(id)),
                        KeepsRawValue(id));
      const IndicatorItem& got = record->items[k];
      // And as the codec's conversions give it, apart from both stores.
      const int32_t factor = GetFactor(code.text, static_cast<uint16_t>(id));
      if (IndicatorValueKind(id) == ZARV_KIND_DOUBLE) {
        EXPECT_EQ(got.value.d, FactorMultiplier(factor) * static_cast<double>(kRaws[k]))
            << code.text << " #" << id;
        EXPECT_EQ(got.raw, KeepsRawValue(id) ? kRaws[k] : 0) << code.text << " #" << id;
      } else {
        EXPECT_EQ(got.value.i64, ScaleInteger(kRaws[k], factor)) << code.text << " #" << id;
      }
      EXPECT_EQ(got.id, want.id) << code.text << " #" << id;
      EXPECT_EQ(got.kind, want.kind) << code.text << " #" << id;
      EXPECT_EQ(got.keepsRaw, want.keepsRaw) << code.text << " #" << id;
      EXPECT_EQ(got.raw, want.raw) << code.text << " #" << id;
      EXPECT_EQ(std::memcmp(&got.value, &want.value, sizeof(want.value)), 0)
          << code.text << " #" << id << " raw " << kRaws[k];
    }
    ++kinds[std::min<size_t>(record->items[0].kind, 4)];
    if (record->items[0].keepsRaw != 0) ++withRaw;
  }
  // Each numeric kind the table gives was met, doubles with and without the raw value.
  EXPECT_GT(kinds[ZARV_KIND_DOUBLE], 100u);
  EXPECT_GT(kinds[ZARV_KIND_INT64], 100u);
  EXPECT_GT(withRaw, 20u);
}

class QuoteUpdateValuesTest : public ::testing::Test {
 protected:
  void SetUp() override { snaptest::ResetDecoderTestState(); }
  void TearDown() override { ResetRulesForTesting(); }
};

const Code kCodes[] = {{snaptest::kCode600000SH, "600000.SH"},
                       {snaptest::kCode0700HK, "0700.HK"},
                       {snaptest::kCodeABCD_O, "ABCD.O"}};

TEST_F(QuoteUpdateValuesTest, PlainNumbersAsTheGeneralStoreWithBuiltInFactors) {
  for (const Code& code : kCodes) ExpectPlainStores(code);
}

TEST_F(QuoteUpdateValuesTest, PlainNumbersAsTheGeneralStoreUnderRules) {
  const char* rules =
      "*:[*]<3(4),4(1),5(9),8(2),10(7),11(0),79(3),160(5)>\n"
      "SH:[600*]<3(3),6(6),9(1),51(8)>\nHK:[*]<1(3)>{SC:DEFAULT}\n";
  ASSERT_EQ(LoadRules(rules, std::strlen(rules)), 0);
  for (const Code& code : kCodes) ExpectPlainStores(code);
}

// Two securities in turn, frame after frame, with the rules changed between
// two frames of the same security: the later frames are scaled by the new rules.
TEST_F(QuoteUpdateValuesTest, ARuleChangeBetweenFramesOfTheSameSecurity) {
  struct Step {
    const char* rules;
    int32_t sh;  // factor of 3 for 600000.SH
    int32_t hk;  // and for 0700.HK
  };
  const Step steps[] = {{"*:[*]<3(4)>\nSH:[600*]<3(5)>\n", 5, 4},
                        {"*:[*]<3(1)>\nSH:[600*]<3(6)>\n", 6, 1},
                        {"SH:[600000]<3(7)>\nHK:[*]<3(9)>\n", 7, 9}};
  const int64_t raw = 123456;
  auto frameOf = [&](const Bytes& code) {
    return Frame(Concat({{k72, 0x81}, code, zarvtest::StopBit(1), zarvtest::StopBit(3), SignedStopBit(raw)}));
  };
  for (const Step& step : steps) {
    ASSERT_EQ(LoadRules(step.rules, std::strlen(step.rules)), 0);
    for (int round = 0; round < 2; ++round) {
      for (const auto& [code, factor] :
           {std::pair{snaptest::kCode600000SH, step.sh}, std::pair{snaptest::kCode0700HK, step.hk}}) {
        const Decoded d(frameOf(code));
        const SnapshotRecord* record = d.record(0);
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(record->itemCount, 1);
        EXPECT_EQ(record->items[0].value.d, FactorMultiplier(factor) * static_cast<double>(raw))
            << record->code << " under " << step.rules;
      }
    }
  }
}

}  // namespace
}  // namespace zarv
