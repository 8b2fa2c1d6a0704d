// Corporate-action texts and the symbols section of the history trend message.
#include "decoders/series/symbols.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "codec/sectype.h"
#include "decoders/common/corporate_action.h"
#include "decoders/common/packet.h"
#include "messages/messages.h"
#include "snapshot_test_util.h"

namespace zarv {
namespace {

using snaptest::Hex;
using snaptest::Over;

// Takes over the buffer that CorporateActionText allocates and frees it with delete[]. A null
// result fails the expectation and is then treated as an empty text.
std::string Text(const char* input) {
  char* out = CorporateActionText(input);
  EXPECT_NE(out, nullptr);
  std::string s = out != nullptr ? out : "";
  delete[] out;
  return s;
}

// Lengths are counted in UTF-8 bytes: three characters of three bytes each plus the two digits.
const std::string kSend = "每10股送";  // 11 bytes

std::string Times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(CorporateActionText, MarkersBecomePhrases) {
  struct Case {
    const char* input;
    std::string expected;
  } cases[] = {
      {"#3!1.5YT", "每10股送3每10股派1.5元(含税)"},
      {"@10", "每10股转10"},
      {"^", "股改对价"},
      {"{2~3", "每10股配2每10份派3"},
      {"SZYFGHD", "送转元份股港币美元"},
      {"A,b.9", "A,b.9"},
      {"", "除权"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.input), c.expected) << c.input;
  // Null and empty input differ: null gives an empty text, while an empty string gives the default
  // phrase in the table above.
  EXPECT_EQ(Text(nullptr), "");
}

// Phrases may end at byte 98 at most, plain characters at byte 99. In the third case 88 + 7 + 3 =
// 98 is accepted, the "1" reaches 99 and the "2" is dropped. In the last case the phrase would end
// at 100, so the text stops at 97 bytes.
TEST(CorporateActionText, LimitsEndTheText) {
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      // 8 phrases are 88 bytes; a ninth would pass 98.
      {Times("#", 9), Times(kSend, 8)},
      // Plain characters may fill up to 99 bytes, not 100.
      {Times("#", 8) + "123456789012", Times(kSend, 8) + "12345678901"},
      // A phrase may bring the text to 98 bytes exactly.
      {Times("#", 8) + "1234567S12", Times(kSend, 8) + "1234567送1"},
      // The first item that does not fit ends the text, even when a later one would fit.
      {Times("#", 8) + "123456789S1", Times(kSend, 8) + "123456789"},
  };
  for (const Case& c : cases) {
    const std::string got = Text(c.input.c_str());
    EXPECT_EQ(got, c.expected) << c.input;
    EXPECT_LE(got.size(), 99u);
  }
}

struct PacketDeleter {
  // These packets are made by hand and have no message number of their own, so they are released
  // under the fixed number 3.
  void operator()(ZarvPacket* p) const { DeleteZarvPacket(p, 3); }
};
using PacketPtr = std::unique_ptr<ZarvPacket, PacketDeleter>;

TEST(DecodeSymbolsData, NoSecuritiesCarriesANumber) {
  PacketPtr packet(NewZarvPacket());
  // A security count of zero is followed by one number, here 5. Both bytes must be consumed, which
  // the cursor position confirms.
  const auto bytes = Hex("80 85");
  ReadCursor c = Over(bytes);
  DecodeSymbolsData(packet.get(), c);
  EXPECT_EQ(packet->number, 5u);
  EXPECT_EQ(packet->snapshotCount, 0);
  EXPECT_EQ(c.position, 2);
}

TEST(DecodeSymbolsData, CountBeyondTheBytesIsRefused) {
  snaptest::ResetDecoderTestState();
  PacketPtr packet(NewZarvPacket());
  // The count claims five securities with two bytes left, so the section is refused before a
  // record is made.
  const auto bytes = Hex("85 BC 80");
  ReadCursor c = Over(bytes);
  DecodeSymbolsData(packet.get(), c);
  EXPECT_EQ(packet->snapshotCount, 0);
  EXPECT_TRUE(snaptest::ErrorLogContains("DecodeSymbolsData: out of memory: 5"));
}

// One security, one entry: id 3 (a price) with raw 1234.
double PriceOf(const std::string& codeHex) {
  PacketPtr packet(NewZarvPacket());
  const auto bytes = Hex("81 " + codeHex + " 81 83 09 D2 80");
  ReadCursor c = Over(bytes);
  DecodeSymbolsData(packet.get(), c);
  EXPECT_EQ(packet->snapshotCount, 1);
  // NAN equals nothing, so the caller's comparison fails without touching a missing record or
  // item.
  if (packet->snapshotHead == nullptr || packet->snapshotHead->itemCount != 1) return NAN;
  // The YTM_ prefix is taken off the code, so both spellings must arrive as the same security.
  EXPECT_STREQ(packet->snapshotHead->code, "010107.SH");
  return packet->snapshotHead->items[0].value.d;
}

TEST(DecodeSymbolsData, YieldPrefixAddsADecimalToBondPrices) {
  // "YTM_010107.SH" and "010107.SH" as plain-text codes.
  const double prefixed = PriceOf("80 59 54 4D 5F 30 31 30 31 30 37 2E 53 C8");
  const double plain = PriceOf("80 30 31 30 31 30 37 2E 53 C8");
  // The decimals are asked from the rules instead of being written down, so the test fixes only
  // the difference: the prefixed price is ten times smaller for the same raw 1234.
  const int32_t d = PriceDecimals("010107.SH");
  EXPECT_DOUBLE_EQ(plain, 1234 * std::pow(10.0, -d));
  EXPECT_DOUBLE_EQ(prefixed, 1234 * std::pow(10.0, -(d + 1)));
}

TEST(DecodeSymbolsData, DividendTableCarriesThePrefixKind) {
  PacketPtr packet(NewZarvPacket());
  // YTM_010107.SH, one entry: 150 with one row (d 31, v 123456, text "#3").
  const auto bytes = Hex("81 80 59 54 4D 5F 30 31 30 31 30 37 2E 53 C8 81 01 96 81 9F 07 44 C0 82 23 33 80");
  ReadCursor c = Over(bytes);
  DecodeSymbolsData(packet.get(), c);
  ASSERT_EQ(packet->seriesCount, 1);
  const SeriesTable* t = packet->seriesHead;
  // The kind of the YTM_ prefix, 3, sits in the upper 16 bits of the period. The lower half is
  // zero here.
  EXPECT_EQ(t->period, 3u << 16);
  EXPECT_EQ(t->dataKind, 8u);
  ASSERT_EQ(t->rowCount, 1);
  EXPECT_EQ(t->columns[0][0].i64, 19900201);
  EXPECT_DOUBLE_EQ(t->columns[1][0].d, 1.23456);
  EXPECT_STREQ(t->columns[2][0].text, "每10股送3");
  EXPECT_DOUBLE_EQ(packet->snapshotHead->items[0].value.d, 1.0);
}

}  // namespace
}  // namespace zarv
