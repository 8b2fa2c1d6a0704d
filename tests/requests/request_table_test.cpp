// The request table: one row per request type, each row's encoder over one host record.
#include "requests/request_table.h"

#include <cstring>
#include <set>

#include "codec/stopbit.h"
#include "frame_bytes.h"
#include "platform/clock.h"
#include "requests/dispatch.h"

namespace zarv::test {
namespace {

char g_code[] = "600000.SH";
char* g_codes[] = {g_code};

// One valid record of every type.
struct Records {
  // The records borrow their arrays from other members of the same object, so it has to outlive
  // the encoder call. Do not copy one either: the copy's pointers would still lead into the source
  // object.
  SectorRequestRecord top8{};
  SectorRequestRecord top8Extended{};
  uint16_t extendedIds[2] = {3, 8};
  uint8_t extendedModes[2] = {1, 0};
  InitRequestRecord init{};
  HoloLevelRequestRecord holo{};
  // Has to be declared before item, because MakeItem takes the vector's data pointer and size
  // while the members are being initialised in order. The same holds for peekIds and peekItem. The
  // numbers are out of order on purpose: the verify frame lists them as 83 88.
  std::vector<uint16_t> ids{8, 3};
  WatchItem item = MakeItem("600000.SH", &ids);
  MaskedVerifyRequestRecord verify{1, &item};
  std::vector<uint16_t> peekIds{3, 8};
  WatchItem peekItem = MakeItem("600000.SH", &peekIds);
  PeekRequestRecord peek{1, &peekItem};
  RankRequestRecord rank{};
  ConditionSectorRequestRecord condition{};
  HisPlayRequestRecord play{"600000.SH", 20140101, 1};
  RangedRankRequestRecord ranged{};

  Records() {
    // Both sector records share these fields. Kind 1 selects by name, so the codes set here do not
    // appear in either frame.
    for (SectorRequestRecord* s : {&top8, &top8Extended}) {
      s->reqType = 1;
      std::strcpy(s->SectorName, "A");
      std::strcpy(s->userID, "B");
      s->kind = 1;
      s->codeCount = 1;
      s->codes = g_codes;
    }
    top8Extended.indicatorCount = 2;
    top8Extended.indicatorIds = extendedIds;
    top8Extended.indicatorModes = extendedModes;
    top8Extended.extraValue = 5;
    std::strcpy(init.code, "600000.SH");
    init.dataType = 4;
    init.mode = 1;
    init.from = 20140101;
    init.to = 20140131;
    std::strcpy(holo.code, "600000.SH");
    holo.value1 = 1;
    holo.value2 = 2;
    holo.price = 10.5;
    holo.value3 = 3;
    holo.value4 = -1;
    rank.reqType = 1;
    std::strcpy(rank.SectorName, "A");
    rank.SectorNameState = 1;
    rank.sortItemID = 3;
    std::strcpy(condition.code, "600000.SH");
    condition.ConditionType = 1;
    condition.ConditionID = -1;
    ranged.reqType = 70;
    std::strcpy(ranged.SectorName, "A");
    ranged.sortItemID = 3;
    ranged.from = 1;
    ranged.to = 20;
    ranged.listText = "L";
  }
};

// Frames for the host packet ID 7; the ID the host holds afterwards; the answer's msgType.
struct Case {
  uint32_t type;
  // Picks the record out of a fresh Records and hands it over as the untyped pointer
  // EncodeHostRequest takes. The lambdas below capture nothing, which lets them convert to this
  // plain function pointer.
  void* (*record)(Records&);
  Bytes frame;
  uint32_t idAfter;
  uint32_t answer;
};

// Types 23, 43 and 44 carry the host ID as the second body value (87); most others carry it in the
// trailer. Type 26 takes no record and sends neither: its frame is length 1, message 26 and the
// checksum, and the host's ID becomes 0. Request and message numbers can differ: 33 is sent as
// message 50 (B2), 39 as 52 (B4) and 46 as 51 (B3).
const Case kCases[] = {
    {9, [](Records& r) -> void* { return &r.top8; },
     Frame(Concat({Hex("89 81 81 80 81 41 81 42"), Trailer(7)})), 7, 9},
    {21, [](Records& r) -> void* { return &r.init; },
     Frame(Concat({Hex("95 81 BC 80 84 09 4D 20 C5 09 4D 20 E3"), Trailer(7)})), 7, 21},
    {23, [](Records& r) -> void* { return &r.holo; }, Frame(Hex("97 87 81 BC 80 81 82 00 52 84 83 FF")), 7,
     23},
    {25, [](Records& r) -> void* { return &r.verify; },
     Frame(Concat({Hex("99 80 80 80 82 83 88 81 BC 80 81 C0"), Trailer(7)})), 7, 25},
    {26, [](Records&) -> void* { return nullptr; }, Hex("81 9A 9B"), 0, 26},
    {33, [](Records& r) -> void* { return &r.peek; },
     Frame(Concat({Hex("B2 81 81 BC 80 82 83 88"), Trailer(7)})), 7, 33},
    {34, [](Records& r) -> void* { return &r.rank; },
     Frame(Concat({Hex("A2 81 81 80 81 41 83 82"), Trailer(7)})), 7, 34},
    {39, [](Records& r) -> void* { return &r.top8Extended; },
     Frame(Concat({Hex("B4 81 81 80 81 41 82 83 81 88 80 85"), Trailer(7)})), 7, 39},
    {43, [](Records& r) -> void* { return &r.condition; },
     Frame(Concat({Hex("AB 87 81 89"), Text("600000.SH"), Hex("81 FF 80 80 80 80 80")})), 7, 43},
    {44, [](Records& r) -> void* { return &r.play; },
     Frame(Concat({Hex("AC 87 81 89"), Text("600000.SH"), Hex("09 4D 20 C5 81 80 80 87"), Text("PARAM_1"),
                   Hex("87"), Text("PARAM_2")})),
     7, 44},
    {46, [](Records& r) -> void* { return &r.ranged; },
     Frame(Concat({Hex("B3 C6 81 41 83 81 94 81 4C"), Trailer(7)})), 7, 46},
};

// Comparing addresses checks that the lookup returns the table's own row. A repeated number would
// fail the insert into the set.
TEST(RequestTable, NumbersAreUniqueAndEachRowIsFound) {
  std::set<uint32_t> seen;
  for (const RequestRow& row : RequestRows()) {
    SCOPED_TRACE(row.requestType);
    EXPECT_TRUE(seen.insert(row.requestType).second);
    EXPECT_EQ(FindRequestRow(row.requestType), &row);
    EXPECT_NE(row.encode, nullptr);
  }
  // Every row has a case below, and the probe its own test.
  EXPECT_EQ(seen.size(), std::size(kCases) + 1);
}

// An unknown type is not an error: the result is kOk, the frame stays null and the host's ID is
// untouched, whether connected or not. 24, 48 and 59 are message numbers of real requests, but not
// request types in this table.
TEST(RequestTable, UnknownNumbersSendNothing) {
  for (uint32_t type : {0u, 1u, 24u, 48u, 59u, 719u, 721u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(FindRequestRow(type), nullptr);
    Records rec;
    for (bool connected : {true, false}) {
      uint32_t hostID = 77;
      PacketPtr frame;
      EXPECT_EQ(EncodeHostRequest(type, &rec.init, connected, &hostID, frame), Result::kOk);
      EXPECT_FALSE(frame);
      EXPECT_EQ(hostID, 77u);
    }
  }
}

TEST(RequestTable, EveryRowEncodesItsRecord) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    const RequestRow* row = FindRequestRow(c.type);
    ASSERT_NE(row, nullptr);
    // Built anew for each case, so nothing an encoder does to its record can reach the next one.
    Records rec;
    uint32_t hostID = 7;
    PacketPtr frame;
    ASSERT_EQ(EncodeHostRequest(c.type, c.record(rec), true, &hostID, frame), Result::kOk);
    ASSERT_TRUE(frame);
    const Bytes got(frame->data, frame->data + frame->count);
    EXPECT_EQ(got, c.frame) << Show(got);
    EXPECT_EQ(hostID, c.idAfter);
    // Byte 0 is the length, one byte for these short frames, so the message number is byte 1.
    // Being below 128, it is a single group with the high bit set.
    EXPECT_EQ(got[1], 0x80 | static_cast<uint32_t>(row->msgType));
    EXPECT_EQ(row->answerMsgType, c.answer);
  }
}

// The probe ignores the host's ID and carries the clock: BB 80 clock A0 80 and a fresh trailer.
TEST(RequestTable, ProbeRowCarriesTheClock) {
  const RequestRow* row = FindRequestRow(ZARV_REQ_PROBE);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->msgType, RequestMsg::kProbe);
  EXPECT_EQ(row->answerMsgType, 59u);
  uint32_t hostID = 7;
  // Draws an ID itself, so nothing else may draw one between here and the encoder call.
  const uint32_t fresh = PeekNextID();
  // The clock value cannot be known beforehand, so readings on both sides of the call bound it.
  const int64_t before = platform::ProbeClockMs();
  PacketPtr frame;
  ASSERT_EQ(EncodeHostRequest(ZARV_REQ_PROBE, nullptr, true, &hostID, frame), Result::kOk);
  const int64_t after = platform::ProbeClockMs();
  ASSERT_TRUE(frame);
  EXPECT_EQ(hostID, 7u);
  // Starts at position 1 to step over the length byte.
  ReadCursor c{frame->data, frame->count, 1};
  EXPECT_EQ(ReadUInt(c), 59u);
  EXPECT_EQ(ReadUInt(c), 0u);
  const int32_t clockAt = c.position;
  const int64_t clock = ReadInt(c);
  EXPECT_GE(clock, before);
  EXPECT_LE(clock, after);
  // Copies the clock's bytes as they were sent, however many there are, so that the whole frame
  // can be compared exactly below.
  const Bytes clockBytes(frame->data + clockAt, frame->data + c.position);
  const Bytes got(frame->data, frame->data + frame->count);
  EXPECT_EQ(got, zarvtest::SummedFrame(Concat({Hex("BB 80"), clockBytes, Hex("A0 80"), Trailer(fresh)})))
      << Show(got);
}

}  // namespace
}  // namespace zarv::test
