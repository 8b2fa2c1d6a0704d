// Request-type routing: checks, refusal codes and the packet ID handed back.
#include "requests/dispatch.h"

#include <cstring>

#include "frame_bytes.h"

namespace zarv::test {
namespace {

InitRequestRecord MakeInit(const char* packetIDText = "") {
  InitRequestRecord r{};
  std::strcpy(r.code, "600000.SH");
  r.dataType = 4;
  r.mode = 1;
  r.from = 20140101;
  r.to = 20140131;
  std::snprintf(r.packetIDText, sizeof r.packetIDText, "%s", packetIDText);
  return r;
}
const Bytes kInitBody = Hex("95 81 BC 80 84 09 4D 20 C5 09 4D 20 E3");

// Every record type in one place, all valid.
struct Records {
  SectorRequestRecord sector{};
  InitRequestRecord init = MakeInit();
  HoloLevelRequestRecord holo{};
  std::vector<uint16_t> ids{3, 8};
  WatchItem item = MakeItem("600000.SH", &ids);
  PeekRequestRecord list{1, &item};
  RankRequestRecord rank{};
  ConditionSectorRequestRecord condition{};
  HisPlayRequestRecord play{"600000.SH", 20140101, 1};
  RangedRankRequestRecord ranged{};
  Records() {
    std::strcpy(sector.SectorName, "A");
    sector.kind = 1;
    std::strcpy(holo.code, "600000.SH");
    std::strcpy(rank.SectorName, "A");
    rank.SectorNameState = 1;
    std::strcpy(condition.code, "600000.SH");
    std::strcpy(ranged.SectorName, "A");
  }
  void* For(uint32_t type) {
    switch (type) {
      case 9:
      case 39:
        return &sector;
      case 21:
        return &init;
      case 23:
        return &holo;
      case 25:
      case 33:
        return &list;
      case 34:
        return &rank;
      case 43:
        return &condition;
      case 44:
        return &play;
      case 46:
        return &ranged;
      default:
        return nullptr;
    }
  }
};

enum class Id { kTrailer, kZero, kKept };

struct RouteCase {
  uint32_t type;
  uint8_t msgType;  // first body byte of the frame
  Id id;
};
const RouteCase kRoutes[] = {
    {9, 0x89, Id::kTrailer}, {21, 0x95, Id::kTrailer}, {23, 0x97, Id::kKept},    {25, 0x99, Id::kTrailer},
    {26, 0x9A, Id::kZero},   {33, 0xB2, Id::kTrailer}, {34, 0xA2, Id::kTrailer}, {39, 0xB4, Id::kTrailer},
    {43, 0xAB, Id::kKept},   {44, 0xAC, Id::kKept},    {46, 0xB3, Id::kTrailer}, {720, 0xBB, Id::kKept},
};

TEST(EncodeHostRequest, RoutesAndReportsPacketID) {
  for (const RouteCase& c : kRoutes) {
    SCOPED_TRACE(c.type);
    Records rec;
    uint32_t hostID = 0x12345;  // the ID the host asks for
    PacketPtr frame;
    ASSERT_EQ(EncodeHostRequest(c.type, rec.For(c.type), true, &hostID, frame), Result::kOk);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->data[1], c.msgType);
    switch (c.id) {
      case Id::kTrailer:
        EXPECT_EQ(hostID, 0x12345u);
        EXPECT_EQ(Bytes(frame->data + frame->count - 6, frame->data + frame->count - 1), Trailer(0x12345));
        break;
      case Id::kZero:
        EXPECT_EQ(hostID, 0u);
        break;
      case Id::kKept:
        EXPECT_EQ(hostID, 0x12345u);
        break;
    }
  }
}

TEST(EncodeHostRequest, FreshIdIsHandedBack) {
  Records rec;
  uint32_t hostID = 0;
  uint32_t fresh = PeekNextID();
  PacketPtr frame;
  ASSERT_EQ(EncodeHostRequest(21, &rec.init, true, &hostID, frame), Result::kOk);
  EXPECT_EQ(hostID, fresh);
  EXPECT_EQ(Bytes(frame->data, frame->data + frame->count), Frame(Concat({kInitBody, Trailer(fresh)})));
}

TEST(EncodeHostRequest, PacketIdGoesFirstForTypesWithoutTrailer) {
  Records rec;
  uint32_t hostID = 9;
  PacketPtr frame;
  ASSERT_EQ(EncodeHostRequest(43, &rec.condition, true, &hostID, frame), Result::kOk);
  EXPECT_EQ(frame->data[2], 0x89);
  ASSERT_EQ(EncodeHostRequest(23, &rec.holo, true, nullptr, frame), Result::kOk);  // no pointer: ID 0
  EXPECT_EQ(frame->data[2], 0x80);
}

TEST(EncodeHostRequest, ServerSubInfoFrame) {
  uint32_t hostID = 55;
  PacketPtr frame;
  ASSERT_EQ(EncodeHostRequest(26, nullptr, true, &hostID, frame), Result::kOk);
  EXPECT_EQ(Bytes(frame->data, frame->data + frame->count), Hex("81 9A 9B"));
  EXPECT_EQ(hostID, 0u);
}

TEST(EncodeHostRequest, Refusals) {
  struct Row {
    const char* name;
    uint32_t type;
    bool withRecord;
    bool connected;
    Result result;
  } rows[] = {
      {"9 disconnected", 9, true, false, Result::kNotReady},
      {"9 no record", 9, false, true, Result::kNotReady},
      {"21 no record", 21, false, true, Result::kNotReady},
      {"23 no record", 23, false, true, Result::kNotReady},
      {"25 no record", 25, false, true, Result::kOk},
      {"25 no record disconnected", 25, false, false, Result::kOk},
      {"25 disconnected", 25, true, false, Result::kNotReady},
      {"26 disconnected", 26, false, false, Result::kNotReady},
      {"33 no record", 33, false, true, Result::kNotReady},
      {"34 no record", 34, false, true, Result::kNotReady},
      {"39 no record", 39, false, true, Result::kNotReady},
      {"43 disconnected", 43, true, false, Result::kNotReady},
      {"44 no record", 44, false, true, Result::kNotReady},
      {"46 disconnected", 46, true, false, Result::kNotReady},
      {"720 disconnected", 720, false, false, Result::kNoObject},
      {"unknown type", 999, true, false, Result::kOk},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Records rec;
    uint32_t hostID = 77;
    PacketPtr frame;
    EXPECT_EQ(
        EncodeHostRequest(r.type, r.withRecord ? rec.For(r.type) : nullptr, r.connected, &hostID, frame),
        r.result);
    EXPECT_FALSE(frame);
    EXPECT_EQ(hostID, 77u);
  }
}

TEST(EncodeHostRequest, NothingSentForOtherListKindsOrFailedEncoding) {
  Records rec;
  rec.rank.listKind = 2;
  uint32_t hostID = 77;
  PacketPtr frame;
  EXPECT_EQ(EncodeHostRequest(34, &rec.rank, true, &hostID, frame), Result::kOk);
  EXPECT_FALSE(frame);
  rec.init.dataType = 0;  // no wire form
  EXPECT_EQ(EncodeHostRequest(21, &rec.init, true, &hostID, frame), Result::kOk);
  EXPECT_FALSE(frame);
  EXPECT_EQ(hostID, 77u);
}

// The host's indicator arrays: masked verify sorts them in place (as the
// subscription does), peek only reads them. The header promises exactly this.
TEST(EncodeHostRequest, OnlyMaskedVerifyReordersTheHostArrays) {
  struct Row {
    uint32_t type;
    std::vector<uint16_t> after;
  } rows[] = {{25, {3, 5, 8}}, {33, {8, 3, 5}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.type);
    std::vector<uint16_t> ids{8, 3, 5};
    WatchItem item = MakeItem("600000.SH", &ids);
    PeekRequestRecord list{1, &item};
    PacketPtr frame;
    ASSERT_EQ(EncodeHostRequest(r.type, &list, true, nullptr, frame), Result::kOk);
    ASSERT_TRUE(frame);
    EXPECT_EQ(ids, r.after);
  }
}

// Fixed-size text fields are read up to their size, with or without a terminator.
TEST(EncodeHostRequest, FullTextFieldsStayWithinTheRecord) {
  Records rec;
  std::memset(rec.rank.SectorName, 'S', sizeof rec.rank.SectorName);
  rec.rank.SectorNameState = 1;
  PacketPtr frame;
  ASSERT_EQ(EncodeHostRequest(34, &rec.rank, true, nullptr, frame), Result::kOk);
  ASSERT_TRUE(frame);
  // A2 reqType 81 selection, then the name: 32 bytes.
  EXPECT_EQ(Bytes(frame->data + 1, frame->data + 6), Hex("A2 80 81 80 A0"));
  EXPECT_EQ(Bytes(frame->data + 6, frame->data + 38), Bytes(32, 'S'));
}

TEST(EncodeHostRequestGroup, FramesBackToBack) {
  InitRequestRecord a = MakeInit("11"), b = MakeInit("abc"), c = MakeInit("12");
  InitRequestNode n3{&c, nullptr}, skipped{nullptr, &n3}, n2{&b, &skipped}, n1{&a, &n2};
  uint32_t fresh = PeekNextID();
  std::vector<uint8_t> out;
  ASSERT_EQ(EncodeHostRequestGroup(21, &n1, true, out), Result::kOk);
  EXPECT_EQ(out, Concat({Frame(Concat({kInitBody, Trailer(11)})), Frame(Concat({kInitBody, Trailer(fresh)})),
                         Frame(Concat({kInitBody, Trailer(12)}))}));
}

TEST(EncodeHostRequestGroup, OtherTypesAndDisconnected) {
  InitRequestRecord a = MakeInit("11");
  InitRequestNode n1{&a, nullptr};
  std::vector<uint8_t> out;
  EXPECT_EQ(EncodeHostRequestGroup(9, &n1, true, out), Result::kOk);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(EncodeHostRequestGroup(21, &n1, false, out), Result::kNotReady);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(EncodeHostRequestGroup(21, nullptr, true, out), Result::kOk);
  EXPECT_TRUE(out.empty());
}

TEST(LogWatchLists, ItemsAndNumbers) {
  std::vector<uint16_t> ids = {3, 8};
  WatchItem items[2] = {MakeItem("600000.SH", &ids), MakeItem("000001.SZ", nullptr)};
  items[1].indicatorCount = 4;  // no array behind the count: nothing is read
  LogWatchLists(items, 2, nullptr, 0);
  EXPECT_TRUE(LogHas("--600000.SH :2"));
  EXPECT_TRUE(LogHas("Symbols:3,8,"));
  EXPECT_TRUE(LogHas("--000001.SZ :4"));
  EXPECT_TRUE(LogHas("Unsubscribed:"));
}

TEST(ParsePacketIDText, DecimalOrZero) {
  struct Row {
    const char* text;
    uint32_t id;
  } rows[] = {
      {"123", 123}, {"", 0}, {"abc", 0}, {" 42", 42}, {"7x", 7}, {"+5", 5}, {"4294967295", 4294967295u}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    char field[12] = {};
    std::snprintf(field, sizeof field, "%s", r.text);
    EXPECT_EQ(ParsePacketIDText(field, sizeof field), r.id);
  }
  char full[12];
  std::memset(full, '1', sizeof full);  // no terminator: only the field is read
  EXPECT_EQ(ParsePacketIDText(full, 3), 111u);
}

TEST(TrailerPacketID, ReadsBeforeChecksum) {
  const Bytes f = Hex("8C D0 85 80 80 82 61 62 01 01 02 03 04 A8");
  PacketBuffer b{static_cast<int32_t>(f.size()), const_cast<uint8_t*>(f.data()),
                 static_cast<int32_t>(f.size())};
  EXPECT_EQ(TrailerPacketID(b), 0x04030201u);
  // Too short for length, msgType, trailer and checksum: nothing before the buffer is read.
  for (int32_t n : {0, 4, 5, 6, 7}) {
    SCOPED_TRACE(n);
    PacketBuffer shortFrame{n, const_cast<uint8_t*>(f.data()), n};
    EXPECT_EQ(TrailerPacketID(shortFrame), 0u);
  }
  // Without the 0x01 marker there is no trailer.
  const Bytes noMarker = Hex("88 D0 85 80 80 82 61 62 02 A8");
  PacketBuffer nm{static_cast<int32_t>(noMarker.size()), const_cast<uint8_t*>(noMarker.data()),
                  static_cast<int32_t>(noMarker.size())};
  EXPECT_EQ(TrailerPacketID(nm), 0u);
}

}  // namespace
}  // namespace zarv::test
