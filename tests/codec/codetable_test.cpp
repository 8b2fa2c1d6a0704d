/*
 * Checks the byte forms that security codes take on the wire, both ways, against hand-written
 * bytes. Encode and Decode wrap the writer and the reader, so that each test compares whole byte
 * strings or whole codes. The fixture builds the code table first and keeps the user name, which
 * outlives a test, empty between tests. Integers are sent in groups of seven bits, high group
 * first, with 0x80 set on the last byte; texts end the same way.
 */
#include "codec/codetable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"

namespace zarv {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Encode(const char* code) {
  PacketBuffer b;
  // EXPECT and not ASSERT: gtest's fatal checks return without a value, which a function returning
  // Bytes cannot do.
  EXPECT_TRUE(InitPacketBuffer(b));
  EXPECT_TRUE(WriteVornCode(b, code));
  // The bytes are copied out before the buffer that owns them is freed.
  Bytes out(b.data, b.data + b.count);
  FreePacketBuffer(b);
  return out;
}

// Reads one code from wire; the returned position tells where the next field starts.
std::string Decode(const Bytes& wire, int32_t* position = nullptr) {
  ReadCursor c;
  c.data = wire.data();
  c.length = static_cast<int32_t>(wire.size());
  char code[30];
  // Filled with a non-zero byte, so that a terminator found below was written by the reader and
  // strnlen stays in bounds without one.
  std::memset(code, 'x', sizeof(code));
  const size_t length = ReadVornCode(code, c);
  if (position != nullptr) *position = c.position;
  const std::string text(code, strnlen(code, sizeof(code)));
  EXPECT_EQ(length, text.size()) << text;  // callers use it instead of measuring
  return text;
}

// markLast sets the stop bit, 0x80, on the final character; without it a reader would run on into
// the next field.
Bytes TextBytes(const std::string& s, bool markLast) {
  Bytes out;
  for (char ch : s) out.push_back(static_cast<uint8_t>(ch));
  if (markLast && !out.empty()) out.back() |= 0x80;
  return out;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class CodeTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildCodeTable();
    SetUserName("");
  }
  // Cleared here too, since a name left behind would reach tests that do not use this fixture.
  void TearDown() override { SetUserName(""); }
};

TEST_F(CodeTableTest, WriterForms) {
  struct Case {
    const char* code;
    Bytes wire;
  };
  // The first byte less its stop bit is the row, then comes the offset from the row's first
  // number: 600123.SH is 0xBD, row 61, and 0x97, offset 23, so that row starts at 600100. Row 127
  // is followed by a suffix index in one plain byte and the number as text; row 0 holds the whole
  // code as text. A missing suffix becomes XX, and a code with an empty number or suffix is sent
  // as YY.XX.
  const Case cases[] = {
      {"600000.SH", {0xBC, 0x80}},
      {"600123.SH", {0xBD, 0x97}},
      {"000001.SZ", {0x9E, 0x81}},
      {"700.HK", {0xCD, 0x80}},
      {"00700.HK", {0xCD, 0x80}},
      {"399001.sz", {0x84, 0x81}},
      {"IF1406.CFF", {0xFF, 0x1C, 0x49, 0x46, 0x31, 0x34, 0x30, 0xB6}},
      {"ABCD.O", {0x80, 0x41, 0x42, 0x43, 0x44, 0x2E, 0xCF}},
      {"ABC", Concat({0x80}, TextBytes("ABC.XX", true))},
      {"123456.SH", {0xFA, 0x07, 0x44, 0xC0}},
      {".SH", Concat({0x80}, TextBytes("YY.XX", true))},
      {"600000.", Concat({0x80}, TextBytes("YY.XX", true))},
  };
  for (const auto& tc : cases) EXPECT_EQ(Encode(tc.code), tc.wire) << tc.code;
}

TEST_F(CodeTableTest, FirstFittingRowWins) {
  // 580950 lies in rows 58 and 59; the writer takes row 58, offset 950.
  EXPECT_EQ(Encode("580950.SH"), (Bytes{0xBA, 0x07, 0xB6}));
  // Row 59 starts at 580900, so offset 50 (0xB2) names the same code.
  EXPECT_EQ(Decode({0xBB, 0xB2}), "580950.SH");  // row 59 is still read
}

TEST_F(CodeTableTest, ReaderForms) {
  struct Case {
    const char* name;
    Bytes wire;
    const char* code;
  };
  // The MI row starts at 130000, and 130000 + 4294967295 = 4295097295, so the sum needs more than
  // 32 bits. The invalid id is 0x01 0x80, that is 1 * 128 + 0 = 128, one past the last row.
  const Case cases[] = {
      {"table row 60", {0xBC, 0x80}, "600000.SH"},
      {"table row 30", {0x9E, 0x81}, "000001.SZ"},
      {"width 4", {0xCD, 0x80}, "0700.HK"},
      {"two digits padded to the width", {0xC6, 0xE3}, "0099.HK"},
      {"more digits than the width", {0xF9, 0x4B, 0x2D, 0x87}, "1234567.SZ"},
      {"largest offset", {0xF9, 0x0F, 0x7F, 0x7F, 0x7F, 0xFF}, "4294967295.SZ"},
      {"largest offset past 32 bits", {0xF3, 0x0F, 0x7F, 0x7F, 0x7F, 0xFF}, "4295097295.MI"},
      {"lower-case writer input", {0x84, 0x81}, "399001.SZ"},
      {"suffix list", {0xFF, 0x1C, 0x49, 0x46, 0x31, 0x34, 0x30, 0xB6}, "IF1406.CFF"},
      {"plain text", {0x80, 0x41, 0x42, 0x43, 0x44, 0x2E, 0xCF}, "ABCD.O"},
      {"net value", {0xFB, 0x81}, "000001NV.OF"},
      {"empty row", {0x81, 0x85}, "000005."},
      {"suffix index 29", {0xFF, 0x1D, 0xC1}, ""},
      {"invalid id", {0x01, 0x80, 0x81}, ""},
      {"one byte", {0xBC}, ""},
  };
  for (const auto& tc : cases) EXPECT_EQ(Decode(tc.wire), tc.code) << tc.name;
}

TEST_F(CodeTableTest, ReaderErrorsAreLogged) {
  // Emptied first, so that a message from an earlier test cannot satisfy the checks.
  test::ClearErrorLog();
  EXPECT_EQ(Decode({0xFF, 0x1D, 0xC1}), "");
  EXPECT_TRUE(test::ErrorLogContains("Invalid idSuffix: 29 >= 29"));
  int32_t position = 0;
  EXPECT_EQ(Decode({0x01, 0x80, 0x81, 0x99}, &position), "");
  EXPECT_TRUE(test::ErrorLogContains("Invalid code: 128 >= 128, 1"));
  EXPECT_EQ(position, 3);  // after the two integers
}

TEST_F(CodeTableTest, UserDefinedCodesCarryTheUserName) {
  SetUserName("U01");
  EXPECT_EQ(Encode("S1.UD"), Concat({0x80}, TextBytes("U01|S1.UD", true)));
  // The reader takes the "U01|" prefix off again, so the host sees the code it wrote.
  EXPECT_EQ(Decode(Concat({0x80}, TextBytes("U01|S1.UD", true))), "S1.UD");
  SetUserName("");
  EXPECT_EQ(Encode("S1.UD"), Concat({0x80}, TextBytes("S1.UD", true)));
}

TEST_F(CodeTableTest, UserNameIsStoredInUpperCase) {
  SetUserName("u01");
  EXPECT_EQ(GetUserName(), "U01");
}

TEST_F(CodeTableTest, LongCodesAreCutTo29Characters) {
  const std::string code(40, 'A');
  // The cut applies to the part before the dot; the suffix is still appended whole.
  EXPECT_EQ(Encode((code + ".XX").c_str()), Concat({0x80}, TextBytes(std::string(29, 'A') + ".XX", true)));
}

TEST_F(CodeTableTest, NumberTooLargeFor32BitsGoesOutAsText) {
  // 4294967297 would wrap to 1 and name 000001.SZ.
  EXPECT_EQ(Encode("4294967297.SZ"), Concat({0xFF, 0x01}, TextBytes("4294967297", true)));
  // This number fits 32 bits, but ZZ has neither a table row nor a suffix index, which leaves
  // plain text.
  EXPECT_EQ(Encode("4294967295.ZZ"), Concat({0x80}, TextBytes("4294967295.ZZ", true)));
}

TEST_F(CodeTableTest, SuffixListTextAtItsLimitStaysInsideTheCodeField) {
  // 40 characters of number: the reader keeps 29 characters of code and goes on
  // after the text's stop byte.
  const Bytes wire = Concat(Concat({0xFF, 0x00}, TextBytes(std::string(40, '9'), true)), {0x85});
  int32_t position = 0;
  const std::string code = Decode(wire, &position);
  EXPECT_EQ(code, std::string(29, '9'));
  // One byte of row, one of suffix index and 40 of text; the 0x85 behind them is left for the next
  // field.
  EXPECT_EQ(position, 42);
}

TEST_F(CodeTableTest, SuffixListTextJustBelowTheLimitKeepsItsSuffixCut) {
  // 28 digits fit the limit; with ".SH" appended the code is cut to 29 characters.
  const Bytes wire = Concat({0xFF, 0x00}, TextBytes(std::string(28, '1'), true));
  EXPECT_EQ(Decode(wire), std::string(28, '1') + ".");
}

TEST_F(CodeTableTest, PlainTextPastItsLimitIsCutAndSteppedOver) {
  const std::string text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ.UD";  // 29 characters
  const Bytes wire = Concat(Concat({0x80}, TextBytes(text, true)), {0xBC, 0x80});
  // One cursor serves both reads, which Decode cannot do: the second read succeeds only if the
  // first stepped over all 29 characters, though it kept 23.
  ReadCursor c;
  c.data = wire.data();
  c.length = static_cast<int32_t>(wire.size());
  char code[30];
  ReadVornCode(code, c);
  EXPECT_STREQ(code, text.substr(0, 23).c_str());
  ReadVornCode(code, c);
  EXPECT_STREQ(code, "600000.SH");
  EXPECT_EQ(c.position, c.length);
}

TEST_F(CodeTableTest, TableRoundTrips) {
  const char* codes[] = {"000001.SZ", "002999.SZ", "399999.SZ", "031999.SZ", "039000.SZ", "900901.SH",
                         "160000.SZ", "184500.SZ", "159915.SZ", "200001.SZ", "000999.SZ", "601999.SH",
                         "500001.SH", "510050.SH", "600999.SH", "1999.HK",   "3999.HK",   "4999.HK",
                         "800001.SI", "899999.CI", "800000.VI", "850000.XI", "130000.MI", "999999.SZ",
                         "999999.SH", "000300.SH"};
  for (const char* code : codes) {
    const Bytes wire = Encode(code);
    // One row byte and at most three offset bytes; even the shortest code here, 1999.HK, would
    // take six through the suffix list, so this proves that a table row was used.
    EXPECT_LE(wire.size(), 4u) << code;
    EXPECT_EQ(Decode(wire), code);
  }
}

TEST_F(CodeTableTest, ReadingNeverWritesPastThirtyBytes) {
  // Every first byte, each followed by long texts and large numbers.
  for (int first = 0; first < 256; ++first) {
    // From 0x80 up, the first byte is a complete row id and the largest 32-bit offset follows.
    // Below 0x80 it has no stop bit, so the id runs on into the next bytes.
    Bytes wire = {static_cast<uint8_t>(first), 0x0F, 0x7F, 0x7F, 0x7F, 0xFF};
    wire.insert(wire.end(), 60, 0x39);
    wire.push_back(0xB9);
    // Both members are char arrays, so guard lies directly behind code and catches a write up to
    // eight bytes past its end.
    struct {
      char code[30];
      char guard[8];
    } out;
    std::memset(out.guard, 0x5A, sizeof(out.guard));
    ReadCursor c;
    c.data = wire.data();
    c.length = static_cast<int32_t>(wire.size());
    ReadVornCode(out.code, c);
    EXPECT_LT(strnlen(out.code, sizeof(out.code)), sizeof(out.code)) << first;
    for (char g : out.guard) ASSERT_EQ(g, 0x5A) << first;
    EXPECT_LE(c.position, c.length);
  }
}

}  // namespace
}  // namespace zarv
