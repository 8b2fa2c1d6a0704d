// Server-side encoders against the byte examples of the wire format.
#include <gtest/gtest.h>

#include "lib/server.h"
#include "sim_test_bytes.h"

namespace zarvsim {
namespace {

using simtest::B;

TEST(ZarvsimStopBit, UnsignedAndSignedForms) {
  struct U {
    uint32_t v;
    Bytes want;
  };
  for (const U& c : {U{0, B({0x80})}, U{1, B({0x81})}, U{127, B({0xFF})}, U{128, B({0x01, 0x80})},
                     U{300, B({0x02, 0xAC})}, U{16383, B({0x7F, 0xFF})}, U{16384, B({0x01, 0x00, 0x80})},
                     U{4294967295u, B({0x0F, 0x7F, 0x7F, 0x7F, 0xFF})}}) {
    Bytes got;
    PutUInt(got, c.v);
    EXPECT_EQ(got, c.want) << c.v;
  }
  struct S {
    int64_t v;
    Bytes want;
  };
  for (const S& c :
       {S{0, B({0x80})}, S{-1, B({0xFF})}, S{63, B({0xBF})}, S{64, B({0x00, 0xC0})}, S{-64, B({0xC0})},
        S{-65, B({0x7F, 0xBF})}, S{8191, B({0x3F, 0xFF})}, S{-8192, B({0x40, 0x80})},
        S{1000000, B({0x3D, 0x04, 0xC0})}, S{-1000000, B({0x42, 0x7B, 0xC0})}}) {
    Bytes got;
    PutInt(got, c.v);
    EXPECT_EQ(got, c.want) << c.v;
  }
}

TEST(ZarvsimCodes, CompressedFormsOfTheCodeTable) {
  struct C {
    const char* code;
    Bytes want;
  };
  const C cases[] = {
      {"600000.SH", B({0xBC, 0x80})},
      {"600123.SH", B({0xBD, 0x97})},
      {"000001.SZ", B({0x9E, 0x81})},
      {"700.HK", B({0xCD, 0x80})},
      {"00700.HK", B({0xCD, 0x80})},
      {"399001.sz", B({0x84, 0x81})},
      {"IF1406.CFF", B({0xFF, 0x1C, 0x49, 0x46, 0x31, 0x34, 0x30, 0xB6})},
      {"ABCD.O", B({0x80, 0x41, 0x42, 0x43, 0x44, 0x2E, 0xCF})},
      {"ABC", B({0x80, 0x41, 0x42, 0x43, 0x2E, 0x58, 0xD8})},
      {"123456.SH", B({0xFA, 0x07, 0x44, 0xC0})},
      {"580950.SH", B({0xBA, 0x07, 0xB6})},  // row 58, never row 59
  };
  for (const C& c : cases) {
    Bytes got;
    PutCode(got, c.code);
    EXPECT_EQ(got, c.want) << c.code;
  }
}

TEST(ZarvsimCodes, ReadsEveryForm) {
  struct R {
    Bytes in;
    const char* want;
    size_t consumed;
  };
  const R cases[] = {
      {B({0xBC, 0x80}), "600000.SH", 2},
      {B({0x9E, 0x81}), "000001.SZ", 2},
      {B({0xCD, 0x80}), "0700.HK", 2},
      {B({0xFB, 0x81}), "000001NV.OF", 2},
      {B({0xFF, 0x1C, 0x49, 0x46, 0x31, 0x34, 0x30, 0xB6}), "IF1406.CFF", 8},
      {B({0x80, 0x41, 0x42, 0x43, 0x44, 0x2E, 0xCF}), "ABCD.O", 7},
      {B({0xFF, 0x1D, 0xB1}), "", 2},  // suffix index 29 is out of range
      {B({0xBC}), "", 0},              // fewer than two bytes
  };
  for (const R& c : cases) {
    size_t pos = 0;
    EXPECT_EQ(ReadCode(c.in.data(), c.in.size(), pos), c.want);
    EXPECT_EQ(pos, c.consumed) << c.want;
  }
}

TEST(ZarvsimFrames, LengthTrailerAndChecksum) {
  // The login example: body D0 85 80 80 82 61 62 01 01 00 00 00, checksum A8.
  EXPECT_EQ(EncodeFrame(80, B({0x85, 0x80, 0x80, 0x82, 0x61, 0x62}), 1u),
            B({0x8C, 0xD0, 0x85, 0x80, 0x80, 0x82, 0x61, 0x62, 0x01, 0x01, 0x00, 0x00, 0x00, 0xA8}));
  // The checksum of 02 B2 81 is B5 and that of 03 A1 81 80 is A5; the
  // length byte itself carries the stop bit (82, 83), which the checksum's
  // own 0x80 hides.
  EXPECT_EQ(EncodeFrame(50, B({0x81})), B({0x82, 0xB2, 0x81, 0xB5}));
  EXPECT_EQ(EncodeFrame(33, B({0x81, 0x80})), B({0x83, 0xA1, 0x81, 0x80, 0xA5}));
  // A packet ID of 42 travels as 01 2A 00 00 00.
  Bytes f = EncodeFrame(64, {}, 42u);
  ASSERT_EQ(f.size(), 8u);
  EXPECT_EQ(Bytes(f.begin() + 2, f.end() - 1), B({0x01, 0x2A, 0x00, 0x00, 0x00}));
  // A body of 200 bytes needs a two-byte length.
  Bytes big = EncodeFrame(48, Bytes(199, 'x'));
  EXPECT_EQ(big[0], 0x01);
  EXPECT_EQ(big[1], 0xC8);
  EXPECT_EQ(big.size(), 2u + 200u + 1u);
}

TEST(ZarvsimFrames, FrameSizeCutsLikeTheClient) {
  struct F {
    Bytes in;
    int64_t want;
  };
  const F cases[] = {
      {B({0x81, 0xBA, 0xBA}), 3},
      {B({0x81, 0xBA, 0xBA, 0x81}), 3},
      {B({0x83, 0xA1, 0x81, 0x80, 0xA5}), 5},
      {B({0x83, 0xA1, 0x81}), 0},                     // incomplete
      {B({0x85}), 0},                                 // prefix only
      {B({0x80, 0x00}), -1},                          // zero body length
      {B({0x01, 0x01, 0x01, 0x01, 0x01, 0x81}), -1},  // prefix longer than 5 bytes
  };
  for (const F& c : cases) EXPECT_EQ(FrameSize(c.in.data(), c.in.size()), c.want);
}

TEST(ZarvsimMessages, KeepAliveIsTheFixedThreeBytes) { EXPECT_EQ(EncodeKeepAlive(), B({0x81, 0xBA, 0xBA})); }

TEST(ZarvsimMessages, ErrorMessage61) {
  // Body after the msgType: 81 82 BC 80 = request 1, error 2, 600000.SH.
  EXPECT_EQ(EncodeErrorMessages61(1, 2, "600000.SH"), B({0x85, 0xBD, 0x81, 0x82, 0xBC, 0x80, 0x81}));
}

TEST(ZarvsimMessages, ServerInfo80FieldOrder) {
  const ServerInfo info{
      .text = "", .value1 = 1, .value2 = -1, .discarded = {}, .serverName = "S", .serverIP = "I"};
  // text "", 1, -1, five zeros, "S", "I".
  EXPECT_EQ(EncodeServerInfo80(info),
            EncodeFrame(80, B({0x80, 0x81, 0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81, 0x53, 0x81, 0x49})));
}

TEST(ZarvsimMessages, ConfigFile57Forms) {
  // An entry with a small fileID and present 0 takes two bytes.
  ConfigFile list;
  list.entries.push_back({});
  list.entries[0].fileID = 5;
  EXPECT_EQ(EncodeConfigFile57(list), B({0x85, 0xB9, 0x80, 0x81, 0x85, 0x80, 0xC4}));
  // Flag 0 announcing 5 entries with none following (a count past the data).
  ConfigFile liar;
  liar.countOverride = 5;
  EXPECT_EQ(EncodeConfigFile57(liar), EncodeFrame(57, B({0x80, 0x85})));
  // Flag 1: the entry's fields, then the content raw.
  ConfigFile one;
  one.flag = 1;
  ConfigEntry e;
  e.fileID = 1;
  e.present = 1;
  e.value3 = 2;
  e.name = "a";
  e.label = "b";
  e.value4 = 3;
  e.value5 = 4;
  e.contentLength = 2;
  e.stamp = -1;
  one.entries.push_back(e);
  one.content = "hi";
  EXPECT_EQ(
      EncodeConfigFile57(one),
      EncodeFrame(57, B({0x81, 0x81, 0x81, 0x82, 0x81, 'a', 0x81, 'b', 0x83, 0x84, 0x82, 0xFF, 'h', 'i'})));
  ConfigFile bad;
  bad.flag = 2;
  EXPECT_EQ(EncodeConfigFile57(bad), EncodeFrame(57, B({0x82})));
}

TEST(ZarvsimMessages, Type48And59) {
  EXPECT_EQ(EncodeType48("hi"), B({0x83, 0xB0, 0x68, 0x69, 0x84}));
  // field1 7, value1 -1, value2 64, field2 2, dataLength 3, data.
  EXPECT_EQ(EncodeType59(7, -1, 64, 2, B({9, 9, 9})),
            EncodeFrame(59, B({0x87, 0xFF, 0x00, 0xC0, 0x82, 0x83, 9, 9, 9})));
}

TEST(ZarvsimMessages, RuleStream105InflatesToTheText) {
  const std::string text = "*:[*]<3(2)>\n";
  Bytes f = EncodeCodeRuleStream105(text);
  ASSERT_GT(f.size(), 5u);
  ASSERT_EQ(FrameSize(f.data(), f.size()), static_cast<int64_t>(f.size()));
  EXPECT_EQ(f[1], 0xE9);  // 105
  EXPECT_EQ(f[2], 0x81);  // version 1
  EXPECT_EQ(f[3], 0x80 | text.size());
  auto inflated = Inflate(f.data() + 4, f.size() - 5, text.size());
  ASSERT_TRUE(inflated.has_value());
  EXPECT_EQ(std::string(inflated->begin(), inflated->end()), text);
  EXPECT_EQ(EncodeCodeRuleStream105(text, 2)[2], 0x82);
}

TEST(ZarvsimMessages, Envelope54HoldsTheWholeInnerFrame) {
  Bytes inner = EncodeErrorMessages61(1, 2, "600000.SH", 9u);
  Bytes f = WrapIn54(inner);
  ASSERT_EQ(FrameSize(f.data(), f.size()), static_cast<int64_t>(f.size()));
  ASSERT_TRUE(f[0] & 0x80);  // a one-byte length
  EXPECT_EQ(f[1], 0xB6);     // 54
  auto inflated = Inflate(f.data() + 2, f.size() - 3, 4 * inner.size());
  ASSERT_TRUE(inflated.has_value());
  EXPECT_EQ(*inflated, inner);
  EXPECT_FALSE(Inflate(f.data() + 3, f.size() - 4, 64).has_value());  // a damaged stream
}

}  // namespace
}  // namespace zarvsim
