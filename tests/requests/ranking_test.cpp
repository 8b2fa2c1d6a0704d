// Ranking and sector requests: 9, 52 (type 39), 34, 40, 51 and 43.
#include <cstring>

#include "frame_bytes.h"
#include "request_records.h"

namespace zarv::test {
namespace {

// A writable array, because the records hold their codes as char** and a string literal does not
// convert to char*.
char g_code[] = "600000.SH";
char* g_oneCode[] = {g_code};

using zarvtest::RangedRecord;
using zarvtest::SectorRecord;

// A whole rank list (34) or a page of one (40): the same record.
RankRequestRecord MakeRank(int32_t state, int32_t bondPriceType, int32_t sortDirection, char** codes) {
  return zarvtest::RankRecord(0, state, bondPriceType, sortDirection, codes);
}

// The expected body depends on three inputs. SectorNameState picks the kind of selection,
// bondPriceType shifts the selection byte, and sortDirection sets the last byte.
struct RankCase {
  const char* name;
  int32_t state;
  int32_t bondPriceType;
  int32_t sortDirection;
  Bytes body;  // without trailer
};

// reqType 1, SectorName "A", userID "B", sortItemID 3, codes {600000.SH}.
const RankCase kRankCases[] = {
    {"by name", 1, 0, 0, Hex("A2 81 81 80 81 41 83 82")},
    {"by codes", 2, 0, 1, Hex("A2 81 81 83 81 41 81 42 81 BC 80 83 81")},
    {"user sector", 3, 2, 2, Hex("A2 81 81 84 81 41 81 42 83 80")},
    {"basis 1", 1, 1, 0, Hex("A2 81 81 90 81 41 83 82")},
    {"basis 3 user", 7, 3, 0, Hex("A2 81 81 A4 81 41 81 42 83 82")},
    {"basis 4 by name", 1, 4, 0, Hex("A2 81 81 B0 81 41 83 82")},
    {"basis 4 by codes", 2, 4, 0, Hex("A2 81 81 B1 81 41 81 42 81 BC 80 83 82")},
    {"basis 4 user", 0, 4, 0, Hex("A2 81 81 B2 81 41 81 42 83 82")},
    {"basis 5: no selection byte", 1, 5, 0, Hex("A2 81 81 81 41 83 82")},
    {"direction 3: no direction byte", 1, 0, 3, Hex("A2 81 81 80 81 41 83")},
};

// With basis 0 the selection byte is 0 by name, 3 by codes and 4 for a user sector. Basis 1 adds
// 16 and basis 3 adds 32, so basis 3 with a user sector is 36, sent as A4. Basis 4 counts 48, 49,
// 50 instead (B0, B1, B2). States other than 1 and 2 in these rows select the user sector.
// Directions 0, 1 and 2 are sent as 82, 81 and 80. The owner "B" is left out when selecting by
// name.
TEST(RankListRequest, SelectionAndDirection) {
  for (const RankCase& c : kRankCases) {
    SCOPED_TRACE(c.name);
    Bytes got = Take(CZarvEncoder::EncodeRankListRequest(
        MakeRank(c.state, c.bondPriceType, c.sortDirection, g_oneCode), 1));
    EXPECT_EQ(got, Frame(Concat({c.body, Trailer(1)}))) << Show(got);
  }
}

// The page bounds 81 94 (1 and 20) come straight after the sector name, ahead of the owner and the
// code list. The sort item and direction still close the body. As in the whole list, selecting by
// name sends neither owner nor codes, even though the record carries a code.
TEST(PagedRankListRequest, OwnerAndCodesFollowThePage) {
  struct Row {
    const char* name;
    int32_t state;
    Bytes body;
  } rows[] = {
      {"by name", 1, Hex("A8 81 81 80 81 41 81 94 83 82")},
      {"by codes", 2, Hex("A8 81 81 83 81 41 81 94 81 42 81 BC 80 83 82")},
      {"user sector", 5, Hex("A8 81 81 84 81 41 81 94 81 42 83 82")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Bytes got = Take(CZarvEncoder::EncodePagedRankListRequest(MakeRank(r.state, 0, 0, g_oneCode), 1));
    EXPECT_EQ(got, Frame(Concat({r.body, Trailer(1)}))) << Show(got);
  }
}

TEST(RankListRequests, Refusals) {
  // State 2 (explicit codes) without a list, or with a null code in it.
  EXPECT_EQ(CZarvEncoder::EncodeRankListRequest(MakeRank(2, 0, 0, nullptr), 1), nullptr);
  EXPECT_EQ(CZarvEncoder::EncodePagedRankListRequest(MakeRank(2, 0, 0, nullptr), 1), nullptr);
  // The list pointer itself is valid here, so this reaches the check on the entries rather than
  // the one on the list.
  char* nullCode[] = {nullptr};
  EXPECT_EQ(CZarvEncoder::EncodeRankListRequest(MakeRank(2, 0, 0, nullCode), 1), nullptr);
  EXPECT_EQ(CZarvEncoder::EncodePagedRankListRequest(MakeRank(2, 0, 0, nullCode), 1), nullptr);
}

// The rows sit on both sides of each bound: 63 and 81 leave the text out, 64 and 80 include it.
// The body runs request type, sector name, sort item, then the range 1 to 20, so type 70 starts B3
// C6 and ends with 81 4C, a length of 1 and "L". There is no selection or direction byte.
TEST(RangedRankListRequest, ListTextOnlyFor64To80) {
  struct Row {
    uint32_t reqType;
    Bytes body;
  } rows[] = {
      {70, Hex("B3 C6 81 41 83 81 94 81 4C")}, {64, Hex("B3 C0 81 41 83 81 94 81 4C")},
      {80, Hex("B3 D0 81 41 83 81 94 81 4C")}, {81, Hex("B3 D1 81 41 83 81 94")},
      {63, Hex("B3 BF 81 41 83 81 94")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.reqType);
    EXPECT_EQ(Take(CZarvEncoder::EncodeRangedRankListRequest(RangedRecord(r.reqType, "L"), 1)),
              Frame(Concat({r.body, Trailer(1)})));
  }
  // Type 70 needs the list text, so a null pointer refuses the whole request instead of sending a
  // frame without it.
  EXPECT_EQ(CZarvEncoder::EncodeRangedRankListRequest(RangedRecord(70, nullptr), 1), nullptr);
}

// Unlike the rank lists, this message sends the owner (81 42) even when selecting by name. Codes
// follow only for kind 2, as a count and then the packed code: 81 BC 80.
TEST(Top8Request, KindsSendNameOwnerAndCodes) {
  struct Row {
    const char* name;
    int32_t kind;
    Bytes body;
  } rows[] = {
      {"by name", 1, Hex("89 81 81 80 81 41 81 42")},
      {"by codes", 2, Hex("89 81 81 83 81 41 81 42 81 BC 80")},
      {"user sector", 0, Hex("89 81 81 84 81 41 81 42")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Take(CZarvEncoder::EncodeTop8Request(SectorRecord(r.kind, g_oneCode), 1)),
              Frame(Concat({r.body, Trailer(1)})));
  }
  // Kind 2 is the one that reads the code list, so a null list is refused.
  EXPECT_EQ(CZarvEncoder::EncodeTop8Request(SectorRecord(2, nullptr), 1), nullptr);
}

// Kind 2 sends the one code; the two lists hold count entries (null: none).
SectorRequestRecord MakeSector(int32_t kind, uint16_t* ids, uint8_t* modes, uint16_t count) {
  return SectorRecord(kind, g_oneCode, count, ids, modes);
}

// The head varies with the kind while the tail stays the same. The tail is the count 2, the pairs
// (3, 1) and (8, 0), then 5, giving 82 83 81 88 80 85. The two arrays are parallel: entry i of
// modes belongs to entry i of ids.
TEST(Top8ExtendedRequest, KindsAndIndicators) {
  uint16_t ids[2] = {3, 8};
  uint8_t modes[2] = {1, 0};
  const Bytes tail = Hex("82 83 81 88 80 85");  // two (number, mode) pairs, extraValue 5
  struct Row {
    const char* name;
    int32_t kind;
    Bytes head;
  } rows[] = {
      {"by name: no owner", 1, Hex("B4 81 81 80 81 41")},
      {"by codes", 2, Hex("B4 81 81 83 81 41 81 42 81 BC 80")},
      {"user sector", 4, Hex("B4 81 81 84 81 41 81 42")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SectorRequestRecord rec = MakeSector(r.kind, ids, modes, 2);
    EXPECT_EQ(Take(CZarvEncoder::EncodeTop8ExtendedRequest(&rec, 1)),
              Frame(Concat({r.head, tail, Trailer(1)})));
  }
}

// Each record is valid but for one null pointer, so each refusal has a single cause. The indicator
// cases use kind 1, which needs no codes, and a count of 1, so that both arrays have to be read.
TEST(Top8ExtendedRequest, Refusals) {
  uint16_t ids[1] = {3};
  uint8_t modes[1] = {1};
  EXPECT_EQ(CZarvEncoder::EncodeTop8ExtendedRequest(nullptr, 1), nullptr);
  SectorRequestRecord noCodes = MakeSector(2, ids, modes, 1);
  noCodes.codes = nullptr;
  EXPECT_EQ(CZarvEncoder::EncodeTop8ExtendedRequest(&noCodes, 1), nullptr);
  SectorRequestRecord noIds = MakeSector(1, nullptr, modes, 1);
  EXPECT_EQ(CZarvEncoder::EncodeTop8ExtendedRequest(&noIds, 1), nullptr);
  SectorRequestRecord noModes = MakeSector(1, ids, nullptr, 1);
  EXPECT_EQ(CZarvEncoder::EncodeTop8ExtendedRequest(&noModes, 1), nullptr);
}

// ID 0 is sent as it stands, as 80, and no fresh one is drawn. The code travels as a length and
// plain characters (89 for nine), not in the packed form BC 80 that the rank requests use.
TEST(ConditionSectorRequest, PacketIdFirstAndNoTrailer) {
  ConditionSectorRequestRecord r{};
  std::strcpy(r.code, "600000.SH");
  r.ConditionType = 1;
  r.ConditionID = -1;
  const Bytes rest = Concat({Hex("81 89"), Text("600000.SH"), Hex("81 FF 80 80 80 80 80")});
  EXPECT_EQ(Take(CZarvEncoder::EncodeConditionSectorRequest(&r, 0)), Frame(Concat({Hex("AB 80"), rest})));
  EXPECT_EQ(Take(CZarvEncoder::EncodeConditionSectorRequest(&r, 9)), Frame(Concat({Hex("AB 89"), rest})));
  EXPECT_EQ(CZarvEncoder::EncodeConditionSectorRequest(nullptr, 9), nullptr);
}

// A code that fills its 32-byte field is sent as 32 characters, not more.
TEST(ConditionSectorRequest, CodeReadWithinItsField) {
  ConditionSectorRequestRecord r{};
  // Fills the field to its last byte, leaving no terminating zero to stop a plain string read.
  std::memset(r.code, 'C', sizeof r.code);
  r.ConditionType = 0x41414141;
  Bytes got = Take(CZarvEncoder::EncodeConditionSectorRequest(&r, 0));
  // Stops the test before the fixed offsets below are read from a frame that is too short.
  ASSERT_GT(got.size(), 38u);
  EXPECT_EQ(Bytes(got.begin() + 1, got.begin() + 5), Hex("AB 80 81 A0"));
  EXPECT_EQ(Bytes(got.begin() + 5, got.begin() + 37), Bytes(32, 'C'));
  // 0x41414141 needs five seven-bit groups, and the top one is 0x41414141 >> 28 = 4. Had the name
  // run on, this byte would be text, 0x41.
  EXPECT_EQ(got[37], 0x04);  // ConditionType 0x41414141 follows at once
}

}  // namespace
}  // namespace zarv::test
