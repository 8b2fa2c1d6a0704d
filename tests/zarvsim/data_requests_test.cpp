// Decoding the client's data requests from the wire examples: series and short
// forms, 26, 59, rankings and sectors, holo level, playback and raw data.
#include <gtest/gtest.h>

#include <string>

#include "lib/server.h"
#include "sim_test_bytes.h"
#include "wire_bytes.h"

namespace zarvsim {
namespace {

using simtest::B;
using simtest::T;
using zarvtest::Concat;

// length | body | checksum, as the client sends it.
Bytes F(const Bytes& body) { return zarvtest::SummedFrame(body); }

// The packet ID trailer for ID 1: the marker 01, then four ID bytes with the lowest first. It must
// stay above kCases, because constants in one source file are initialised in order and the table
// copies its bytes.
const Bytes kId1 = B({0x01, 0x01, 0x00, 0x00, 0x00});
// The characters alone, with no length in front. Frames that carry the code as plain text put
// 0x89, the stop-bit form of 9, before it.
const Bytes kSH = T("600000.SH");
using Numbers = std::vector<int64_t>;
using Texts = std::vector<std::string>;

// One frame and the fields expected from it. Numbers and texts each keep wire order, and list
// counts and form numbers land in numbers too. A single instrument goes in code, a list of them in
// codes. The optionals tell an absent field from one sent as 0, and the defaulted members let
// short rows stop early.
struct Case {
  const char* name;
  Bytes frame;
  uint32_t msgType;
  std::optional<uint32_t> packetID;
  std::string code;
  Numbers numbers;
  Texts texts = {};
  std::vector<std::string> codes = {};
  std::optional<uint32_t> selection = std::nullopt;
  std::optional<uint32_t> direction = std::nullopt;
};

// Numbers are stop-bit coded: seven bits a byte, highest first, with 0x80 on the last. 09 4D 20 C5
// is 9*2097152 + 77*16384 + 32*128 + 69 = 20140101. In the price 00 52 84 the leading 00 keeps the
// signed value positive, giving 82*128 + 4 = 10500. Types 23, 43 and 44 carry the packet ID as
// their first field, so those rows need no kId1.
const Case kCases[] = {
    {"21 for 600000.SH",
     F(Concat({B({0x95, 0x81, 0xBC, 0x80, 0x84, 0x09, 0x4D, 0x20, 0xC5, 0x09, 0x4D, 0x20, 0xE3}), kId1})),
     21,
     1u,
     "600000.SH",
     {1, 4, 20140101, 20140131}},
    {"21 K-lines form 2",
     F(Concat({B({0x95, 0x82, 0xBC, 0x80, 0x82, 0x0F, 0x7F, 0x7C, 0x00, 0x80, 0x04, 0x00, 0x82, 0x85, 0x86}),
               kId1})),
     21,
     1u,
     "600000.SH",
     {2, 2, 0xFFFF0000LL, 0x10002, 5, 6}},
    {"5 minute K-lines",
     F(Concat({B({0x85, 0x81, 0xBC, 0x80, 0x82, 0x85, 0x86}), kId1})),
     5,
     1u,
     "600000.SH",
     {1, 2, 5, 6}},
    {"3 day K-lines",
     F(Concat({B({0x83, 0x81, 0xBC, 0x80, 0x85, 0x86}), kId1})),
     3,
     1u,
     "600000.SH",
     {1, 5, 6}},
    {"17 trend", F(Concat({B({0x91, 0x81, 0x85, 0xBC, 0x80}), kId1})), 17, 1u, "600000.SH", {1, 5}},
    {"18 deals", F(Concat({B({0x92, 0x81, 0x85, 0xBC, 0x80}), kId1})), 18, 1u, "600000.SH", {1, 5}},
    {"26", B({0x81, 0x9A, 0x9B}), 26, std::nullopt, "", {}},
    {"59 probe",
     F(Concat({B({0xBB, 0x80, 0x3D, 0x04, 0xC0, 0xA0, 0x80}), kId1})),
     59,
     1u,
     "",
     {0, 1000000, 32, 0}},
    {"34 by name",
     F(Concat({B({0xA2, 0x81, 0x81, 0x80, 0x81, 0x41, 0x83, 0x82}), kId1})),
     34,
     1u,
     "",
     {1, 1, 3},
     {"A"},
     {},
     0u,
     2u},
    {"34 basis 4 by codes",
     F(Concat({B({0xA2, 0x81, 0x81, 0xB1, 0x81, 0x41, 0x81, 0x42, 0x81, 0xBC, 0x80, 0x83, 0x82}), kId1})),
     34,
     1u,
     "",
     {1, 1, 1, 3},
     {"A", "B"},
     {"600000.SH"},
     0x31u,
     2u},
    {"34 no selection byte",
     F(Concat({B({0xA2, 0x81, 0x81, 0x81, 0x41, 0x83, 0x82}), kId1})),
     34,
     1u,
     "",
     {1, 1, 3},
     {"A"},
     {},
     std::nullopt,
     2u},
    {"34 no direction byte",
     F(Concat({B({0xA2, 0x81, 0x81, 0x80, 0x81, 0x41, 0x83}), kId1})),
     34,
     1u,
     "",
     {1, 1, 3},
     {"A"},
     {},
     0u,
     std::nullopt},
    {"40 user sector",
     F(Concat({B({0xA8, 0x81, 0x81, 0x84, 0x81, 0x41, 0x81, 0x94, 0x81, 0x42, 0x83, 0x82}), kId1})),
     40,
     1u,
     "",
     {1, 1, 1, 20, 3},
     {"A", "B"},
     {},
     4u,
     2u},
    {"9 by codes",
     F(Concat({B({0x89, 0x81, 0x81, 0x83, 0x81, 0x41, 0x81, 0x42, 0x81, 0xBC, 0x80}), kId1})),
     9,
     1u,
     "",
     {1, 1, 3, 1},
     {"A", "B"},
     {"600000.SH"}},
    {"52 by name",
     F(Concat({B({0xB4, 0x81, 0x81, 0x80, 0x81, 0x41, 0x82, 0x83, 0x81, 0x88, 0x80, 0x85}), kId1})),
     52,
     1u,
     "",
     {1, 1, 0, 2, 3, 1, 8, 0, 5},
     {"A"}},
    {"51 with list text",
     F(Concat({B({0xB3, 0xC6, 0x81, 0x41, 0x83, 0x81, 0x94, 0x81, 0x4C}), kId1})),
     51,
     1u,
     "",
     {70, 3, 1, 20},
     {"A", "L"}},
    {"43 without trailer",
     F(Concat({B({0xAB, 0x80, 0x81, 0x89}), kSH, B({0x81, 0xFF, 0x80, 0x80, 0x80, 0x80, 0x80})})),
     43,
     0u,
     "600000.SH",
     {1, 1, -1, 0, 0, 0},
     {"", ""}},
    {"23 price 10.5",
     F(B({0x97, 0x87, 0x81, 0xBC, 0x80, 0x81, 0x82, 0x00, 0x52, 0x84, 0x83, 0xFF})),
     23,
     7u,
     "600000.SH",
     {1, 1, 2, 10500, 3, -1}},
    {"44 plain code",
     F(Concat({B({0xAC, 0x85, 0x81, 0x89}), kSH, B({0x09, 0x4D, 0x20, 0xC5, 0x81, 0x80, 0x80, 0x87}),
               T("PARAM_1"), B({0x87}), T("PARAM_2")})),
     44,
     5u,
     "600000.SH",
     {1, 20140101, 1, 0, 0},
     {"PARAM_1", "PARAM_2"}},
};

TEST(ZarvsimDataRequests, WireExamples) {
  // EXPECT rather than ASSERT lets one bad row report all its differences and the later rows still
  // run; the trace names the row.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DecodedRequest d = DecodeDataRequest(c.frame);
    EXPECT_TRUE(d.wellFormed);
    EXPECT_TRUE(d.checksumOk);
    EXPECT_EQ(d.msgType, c.msgType);
    // The 43 row expects an ID of 0 and the 26 row expects none, so the two must not be merged.
    EXPECT_EQ(d.packetID, c.packetID);
    EXPECT_EQ(d.code, c.code);
    EXPECT_EQ(d.numbers, c.numbers);
    EXPECT_EQ(d.texts, c.texts);
    EXPECT_EQ(d.codes, c.codes);
    EXPECT_EQ(d.selection, c.selection);
    EXPECT_EQ(d.direction, c.direction);
  }
}

// Type 48 carries raw bytes, so the payload has no stop bits to mark its end; only the frame
// length and a possible trailer bound it.
TEST(ZarvsimDataRequests, RawDataWithAndWithoutTrailer) {
  // The length 0x89 covers 9 bytes: the type, three of payload and the five-byte trailer. The
  // payload also starts with 01, yet only the 01 five bytes from the body's end marks the trailer.
  DecodedRequest wrapped =
      DecodeDataRequest(B({0x89, 0xB0, 0x01, 0x02, 0x03, 0x01, 0x01, 0x00, 0x00, 0x00, 0xC1}));
  ASSERT_TRUE(wrapped.wellFormed);
  EXPECT_TRUE(wrapped.checksumOk);
  EXPECT_EQ(wrapped.payload, B({0x01, 0x02, 0x03}));
  EXPECT_EQ(wrapped.packetID, 1u);
  // One payload byte is too short to hold a trailer, so it is all data and the ID stays empty.
  DecodedRequest plain = DecodeDataRequest(B({0x82, 0xB0, 0x41, 0xF3}));
  ASSERT_TRUE(plain.wellFormed);
  EXPECT_EQ(plain.payload, B({0x41}));
  EXPECT_FALSE(plain.packetID.has_value());
}

TEST(ZarvsimDataRequests, DamagedFramesAreReported) {
  // Row 0 must remain an intact frame, since this test damages copies of it.
  Bytes badSum = kCases[0].frame;
  badSum.back() ^= 0x01;
  DecodedRequest d = DecodeDataRequest(badSum);
  EXPECT_FALSE(d.checksumOk);
  EXPECT_TRUE(d.wellFormed);  // the fields themselves are intact

  // F computes a matching checksum for each body, so these are refused for their fields alone.
  // Type 21 insists on its trailer, and direction may be left out but not be 5. Type 44 refuses
  // the two empty texts that type 43 accepts.
  const Bytes broken[] = {
      F(B({0x95, 0x81, 0xBC, 0x80, 0x84, 0x85, 0x86})),                        // 21 without its trailer
      F(Concat({B({0x95, 0x81, 0xBC, 0x80, 0x84, 0x85}), kId1})),              // 21 with a field missing
      F(Concat({B({0x95, 0x81, 0xBC, 0x80, 0x84, 0x85, 0x86, 0x87}), kId1})),  // one field too many
      F(Concat({B({0x95, 0x83, 0xBC, 0x80, 0x84, 0x85, 0x86}), kId1})),        // form 3
      F(B({0x9A, 0x80})),                                                      // 26 with a field
      F(Concat({B({0xA2, 0x81, 0x81, 0x80, 0x81, 0x41, 0x83, 0x85}), kId1})),  // direction 5
      F(B({0x97, 0x87, 0x81, 0xBC, 0x80, 0x81, 0x82, 0x00, 0x52})),            // 23 cut inside the price
      F(Concat({B({0xAC, 0x85, 0x81, 0x89}), kSH,
                B({0x81, 0x81, 0x80, 0x80, 0x80, 0x80})})),  // 44 without PARAM_n
      F(B({0xE4, 0x81})),                                    // not a data request
  };
  for (const Bytes& frame : broken) EXPECT_FALSE(DecodeDataRequest(frame).wellFormed);
  // Without its last byte the frame is 19 bytes long, while its prefix announces 1 + 18 + 1 = 20.
  Bytes cut = kCases[0].frame;
  cut.pop_back();
  EXPECT_FALSE(DecodeDataRequest(cut).wellFormed);
}

}  // namespace
}  // namespace zarvsim
