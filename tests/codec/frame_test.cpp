/*
 * Checks the framing around messages, the profiles derived from decoded packets, and the lists
 * inside a packet. A frame is a length, a body that starts with the message type, and one checksum
 * byte. DecodeMessage turns it into a record, a type and a packet ID; GetDataProfile summarises
 * such a record for its caller. Record and profile are released separately, and both releases need
 * the type under which the record was delivered. The profile tests build their packets on the
 * stack and therefore free only the profile.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decoders/common/packet.h"
#include "log_capture.h"
#include "messages/messages.h"

namespace zarv {
namespace {

using Bytes = std::vector<uint8_t>;

// A frame around a short body: one-byte length, the body, a checksum byte
// (received checksums are not verified, so any byte with 0x80 will do).
Bytes Frame(const Bytes& body) {
  // From 128 on the length needs a second byte: 0x80 | 128 is 0x80, which reads as length 0.
  EXPECT_LT(body.size(), 128u);
  Bytes f = {static_cast<uint8_t>(0x80 | body.size())};
  f.insert(f.end(), body.begin(), body.end());
  f.push_back(0xA5);
  return f;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Marker 0x01, then the packet ID as four little-endian bytes. Together with the checksum it fills
// the last six bytes of a frame.
const Bytes kTrailer42 = {0x01, 0x2A, 0x00, 0x00, 0x00};

// The outputs start with values that no test expects, so a decode that leaves one of them unset is
// noticed.
struct Decoded {
  void* record = nullptr;
  uint32_t msgType = 0xDEAD;
  uint32_t packetID = 0xBEEF;
};

// available can differ from the frame's size, to play a caller that holds fewer bytes or sets no
// bound.
Decoded DecodeAll(const Bytes& frame, uint64_t available) {
  Decoded d;
  d.record = DecodeMessage(frame.data(), available, d.msgType, d.packetID);
  return d;
}

Decoded DecodeAll(const Bytes& frame) { return DecodeAll(frame, frame.size()); }

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override { test::ClearErrorLog(); }
};

TEST_F(FrameTest, FramesWithoutRecords) {
  struct Case {
    const char* name;
    Bytes frame;
    uint64_t available;  // 0: the frame's size
    uint32_t msgType;
    uint32_t packetID;
    const char* logged;  // an error line expected, or null
  };
  // The bytes left after the body decide about the packet ID. Only the checksum left means no
  // trailer and ID 0; six are the trailer, whose ID counts only behind marker 0x01; other amounts
  // are logged, as for 83 84 81 80 A5, where the cursor stands at 2 of 5. A refused length leaves
  // type and ID at 0. 10 00 00 00 83 is 16*2^28 + 3, which in 32 bits would be 3 and fit the frame
  // exactly. 32 00 00 80 is 50*2^21 = 104857600.
  const Case cases[] = {
      {"keep-alive", {0x81, 0xBA, 0xBA}, 0, 58, 0, nullptr},
      {"type 60", Frame({0xBC}), 0, 60, 0, nullptr},
      {"trailer", Frame(Concat({0xBA}, kTrailer42)), 0, 58, 42, nullptr},
      {"trailer without marker", Frame({0xBA, 0x02, 0x2A, 0x00, 0x00, 0x00}), 0, 58, 0, nullptr},
      {"unknown type, cursor after msgType",
       {0x83, 0x84, 0x81, 0x80, 0xA5},
       0,
       4,
       0,
       "Invalid PacketID at 2 of 5"},
      {"unknown type keeps its packet ID", Frame(Concat({0x84}, kTrailer42)), 0, 4, 42, "Unknown msgType: 4"},
      {"trailer not at the end", Frame({0xBA, 0x81, 0x81}), 0, 58, 0, "Invalid PacketID at 2 of 5"},
      // The length 03 A1 has no stop bit on its first byte: it reads as 417.
      {"prefix without stop bit",
       {0x03, 0xA1, 0x81, 0x80, 0xA5},
       0,
       0,
       0,
       "Invalid message: length 417, pos 2, max: 5"},
      {"longer than available",
       {0x8A, 0x21, 1, 2, 3, 4, 5, 6},
       0,
       0,
       0,
       "Invalid message: length 10, pos 1, max: 8"},
      {"frame bigger than available bytes", Frame({0xBA, 0x81}), 3, 0, 0, "Invalid message"},
      // A five-byte prefix whose value only fits in 64 bits must not wrap to a short frame.
      {"wrapping prefix", {0x10, 0x00, 0x00, 0x00, 0x83, 0xBA, 0x01, 0x02, 0xA5}, 0, 0, 0, "Invalid message"},
      {"prefix cut short", {0x01, 0x02}, 0, 0, 0, "Invalid message: length 130, pos 2, max: 2"},
      // Past the cap even when the caller sets no bound (status 710).
      {"over the cap",
       {0x32, 0x00, 0x00, 0x80, 0xBA, 0xA5},
       UINT64_MAX,
       0,
       0,
       "Invalid message: length 104857600"},
  };
  for (const auto& tc : cases) {
    test::ClearErrorLog();
    const Decoded d = DecodeAll(tc.frame, tc.available != 0 ? tc.available : tc.frame.size());
    EXPECT_EQ(d.record, nullptr) << tc.name;
    EXPECT_EQ(d.msgType, tc.msgType) << tc.name;
    EXPECT_EQ(d.packetID, tc.packetID) << tc.name;
    if (tc.logged != nullptr) {
      EXPECT_TRUE(test::ErrorLogContains(tc.logged)) << tc.name;
    } else {
      // An absent or unmarked trailer is normal and must not raise the trailer error.
      EXPECT_FALSE(test::ErrorLogContains("Invalid PacketID")) << tc.name;
    }
  }
}

// Both outputs are reset to 0 even without data, so a caller cannot act on the type or ID of an
// earlier message.
TEST_F(FrameTest, NothingToDecode) {
  uint32_t msgType = 7;
  uint32_t packetID = 7;
  EXPECT_EQ(DecodeMessage(nullptr, 10, msgType, packetID), nullptr);
  EXPECT_EQ(msgType, 0u);
  EXPECT_EQ(packetID, 0u);
  const uint8_t byte = 0x81;
  msgType = packetID = 7;
  EXPECT_EQ(DecodeMessage(&byte, 0, msgType, packetID), nullptr);
  EXPECT_EQ(msgType, 0u);
  EXPECT_EQ(packetID, 0u);
}

TEST_F(FrameTest, DeliveredTypes) {
  // Where a body is given it is the shortest one its decoder reads to the end,
  // so that the trailer is where the packet ID is looked for; the other types'
  // trailers are checked in their decoders' tests.
  struct Case {
    uint8_t received;
    uint32_t delivered;
    Bytes body;
  };
  // The type changes on the way: a frame of type 72 is reported as 64, one of type 50 as 33.
  const Case cases[] = {{50, 33, {0x80}}, {51, 46, {}}, {52, 39, {}}, {72, 64, {0x83}}, {73, 23, {}}};
  for (const auto& tc : cases) {
    const Decoded d =
        DecodeAll(Frame(Concat(Concat({static_cast<uint8_t>(0x80 | tc.received)}, tc.body), kTrailer42)));
    EXPECT_EQ(d.msgType, tc.delivered) << int{tc.received};
    if (!tc.body.empty()) {
      EXPECT_EQ(d.packetID, 42u) << int{tc.received};
    }
    DeleteZarvPacket(d.record, static_cast<int32_t>(d.msgType));
  }
}

TEST_F(FrameTest, Type48IsTheRestOfTheFrameAsText) {
  // Length 4 covers the type byte 0xB0 (48) and three characters; 0xA6 is the checksum.
  const Bytes frame = {0x84, 0xB0, 'h', 'i', '!', 0xA6};
  const Decoded d = DecodeAll(frame);
  ASSERT_NE(d.record, nullptr);
  EXPECT_EQ(d.msgType, 48u);
  EXPECT_EQ(d.packetID, 0u);
  // The text runs to the end of the frame and so takes in the checksum byte. That puts the cursor
  // at 6 of 6 with no trailer left to read, hence ID 0 and the logged line.
  EXPECT_STREQ(static_cast<const char*>(d.record), "hi!\xA6");
  EXPECT_TRUE(test::ErrorLogContains("Invalid PacketID at 6 of 6"));
  EXPECT_EQ(GetDataProfile(d.record, 48, d.packetID), nullptr);
  DeleteZarvPacket(d.record, 48);
}

TEST_F(FrameTest, Type59RecordIsReadInline) {
  // 02 AC is 2*128 + 44 = 300. In the signed fields bit 0x40 of the first byte is the sign: 0x42
  // counts as 66 - 128 = -62, and (-62*128 + 123)*128 + 64 = -1000000. 0x3D has that bit clear, so
  // value2 stays positive.
  const Bytes body = Concat({0xBB,                     // msgType 59
                             0x02, 0xAC,               // field1 300
                             0x42, 0x7B, 0xC0,         // value1 -1000000
                             0x3D, 0x04, 0xC0,         // value2 1000000
                             0x81,                     // field2 1
                             0x83, 0xAA, 0xBB, 0xCC},  // dataLength 3, skipped bytes
                            kTrailer42);
  const Decoded d = DecodeAll(Frame(body));
  ASSERT_NE(d.record, nullptr);
  EXPECT_EQ(d.msgType, 59u);
  // The ID is found only because the three data bytes were stepped over and the cursor stands on
  // the trailer.
  EXPECT_EQ(d.packetID, 42u);
  const auto* r = static_cast<const ZarvType59Record*>(d.record);
  EXPECT_EQ(r->field1, 300u);
  EXPECT_EQ(r->value1, -1000000);
  EXPECT_EQ(r->value2, 1000000);
  EXPECT_EQ(r->field2, 1u);
  EXPECT_EQ(r->dataLength, 3u);
  EXPECT_EQ(GetDataProfile(d.record, 59, d.packetID), nullptr);
  DeleteZarvPacket(d.record, 59);
}

TEST_F(FrameTest, Type59SkipStopsAtTheEnd) {
  // 0F 7F 7F 7F FF announces 4294967295 bytes, while only 0x11 and the checksum remain. The skip
  // stops at the frame's end, but dataLength keeps the announced value and so must not be taken as
  // a count of bytes present.
  const Decoded d = DecodeAll(Frame({0xBB, 0x81, 0x80, 0x80, 0x81, 0x0F, 0x7F, 0x7F, 0x7F, 0xFF, 0x11}));
  ASSERT_NE(d.record, nullptr);
  EXPECT_EQ(static_cast<const ZarvType59Record*>(d.record)->dataLength, 4294967295u);
  EXPECT_EQ(d.packetID, 0u);
  DeleteZarvPacket(d.record, 59);
}

TEST_F(FrameTest, Type6ReadsTheTrailerFromTheLastSixBytes) {
  // Whatever the history decoder consumed, the trailer is read at n - 6.
  const Decoded d = DecodeAll(Frame(Concat({0x86, 0x81, 0x81, 0x81}, kTrailer42)));
  EXPECT_EQ(d.msgType, 6u);
  EXPECT_EQ(d.packetID, 42u);
  DeleteZarvPacket(d.record, 6);
}

TEST_F(FrameTest, Type6ShorterThanSixBytesStaysInsideTheFrame) {
  // With n = 3 and n = 5, n - 6 would lie before the frame, or wrap to a huge index in unsigned
  // arithmetic. The second frame does hold a marker and 2A, but too few bytes for an ID.
  for (const Bytes& frame : {Bytes{0x81, 0x86, 0xA5}, Bytes{0x83, 0x86, 0x01, 0x2A, 0xA5}}) {
    const Decoded d = DecodeAll(frame);
    EXPECT_EQ(d.msgType, 6u);
    EXPECT_EQ(d.packetID, 0u);
    DeleteZarvPacket(d.record, 6);
  }
}

// --- Profiles -----------------------------------------------------------------

TEST(ProfileTest, SeriesItemListsAtMost32Indicators) {
  SeriesTable table{};
  std::strcpy(table.code, "600000.SH");
  table.dataKind = 5;
  table.period = 1;
  table.param1 = 11;
  table.param2 = 12;
  table.param3 = 13;
  table.param4 = 14;
  uint16_t ids[40];
  // The IDs run from 100 to 139. An item lists the first 32, so the last one kept is 100 + 31 =
  // 131.
  for (int i = 0; i < 40; ++i) ids[i] = static_cast<uint16_t>(100 + i);
  table.columnCount = 40;
  table.indicatorIds = ids;
  ZarvPacket packet{};
  packet.playType = -1;
  packet.seriesCount = 1;
  // A list of one node: head and tail are the same table.
  packet.seriesHead = packet.seriesTail = &table;

  DataProfile* profile = GetDataProfile(&packet, 3, 77);
  ASSERT_NE(profile, nullptr);
  EXPECT_EQ(profile->packetID, 77u);
  ASSERT_EQ(profile->itemCount, 1);
  const auto* item = static_cast<const SeriesProfileItem*>(profile->items);
  EXPECT_STREQ(item->code, "600000.SH");
  EXPECT_EQ(item->dataKind, 5);
  EXPECT_EQ(item->param4, 14u);
  EXPECT_EQ(item->param3, 13u);
  EXPECT_EQ(item->indicatorCount, 32);
  EXPECT_EQ(item->indicatorIds[0], 100);
  EXPECT_EQ(item->indicatorIds[31], 131);
  FreeDataProfile(profile, 3);

  profile = GetDataProfile(&packet, 6, 0);
  ASSERT_NE(profile, nullptr);
  ASSERT_EQ(profile->itemCount, 1);
  // For type 6 the item's dataKind is 6, not the 5 stored in the same table.
  EXPECT_EQ(static_cast<const SeriesProfileItem*>(profile->items)->dataKind, 6);
  FreeDataProfile(profile, 6);
}

// Without items the result is null and not a profile with itemCount 0, so callers have to test the
// pointer. A null record and the release of a null profile are accepted as well.
TEST(ProfileTest, EmptyPacketsAndOtherTypesHaveNoProfile) {
  ZarvPacket packet{};
  packet.playType = -1;
  for (int32_t type : {3, 5, 6, 17, 18, 21, 29}) EXPECT_EQ(GetDataProfile(&packet, type, 1), nullptr) << type;
  for (int32_t type : {9, 23, 44, 48, 57, 59, 61, 80})
    EXPECT_EQ(GetDataProfile(&packet, type, 1), nullptr) << type;
  EXPECT_EQ(GetDataProfile(nullptr, 64, 1), nullptr);
  FreeDataProfile(nullptr, 64);
}

TEST(ProfileTest, SnapshotItemsCopyCodesAndNumbers) {
  IndicatorItem itemsA[2] = {};
  itemsA[0].id = 3;
  itemsA[1].id = 8;
  SnapshotRecord b{};
  std::strcpy(b.code, "000001.SZ");
  SnapshotRecord a{};
  std::strcpy(a.code, "600000.SH");
  a.itemCount = 2;
  a.items = itemsA;
  a.next = &b;
  ZarvPacket packet{};
  packet.playType = -1;
  packet.snapshotCount = 3;  // says more than the list holds: the walk stops early
  packet.snapshotHead = &a;
  packet.snapshotTail = &b;

  DataProfile* profile = GetDataProfile(&packet, 33, 5);
  ASSERT_NE(profile, nullptr);
  // itemCount is what the walk found and not the 3 the packet claims, so a loop over it meets only
  // filled items.
  ASSERT_EQ(profile->itemCount, 2);
  const auto* items = static_cast<const WatchItem*>(profile->items);
  EXPECT_STREQ(items[0].code, "600000.SH");
  ASSERT_EQ(items[0].indicatorCount, 2);
  EXPECT_EQ(items[0].indicatorIds[0], 3);
  EXPECT_EQ(items[0].indicatorIds[1], 8);
  EXPECT_STREQ(items[1].code, "000001.SZ");
  EXPECT_EQ(items[1].indicatorCount, 0);
  // A record without items gets no array at all; indicatorCount has to be looked at before
  // indicatorIds is used.
  EXPECT_EQ(items[1].indicatorIds, nullptr);
  FreeDataProfile(profile, 33);

  // Under type 29 the item's single indicator ID is the record's groupIndex, 9, in place of its
  // items' IDs 3 and 8. Record b, whose groupIndex is 0, does not appear.
  a.groupIndex = 9;
  profile = GetDataProfile(&packet, 29, 5);
  ASSERT_NE(profile, nullptr);
  ASSERT_EQ(profile->itemCount, 1);
  items = static_cast<const WatchItem*>(profile->items);
  EXPECT_STREQ(items[0].code, "600000.SH");
  ASSERT_EQ(items[0].indicatorCount, 1);
  EXPECT_EQ(items[0].indicatorIds[0], 9);
  FreeDataProfile(profile, 29);
}

// --- Packets ------------------------------------------------------------------

TEST(PacketTest, NewPacketIsEmpty) {
  ZarvPacket* p = NewZarvPacket();
  ASSERT_NE(p, nullptr);
  // A new packet differs from a zero-initialised one here, which is why the packets built on the
  // stack set playType to -1 by hand.
  EXPECT_EQ(p->playType, -1);
  EXPECT_EQ(p->snapshotCount + p->seriesCount + p->queueCount + p->eventCount + p->playCount, 0);
  EXPECT_EQ(p->snapshotHead, nullptr);
  DeleteZarvPacket(p, 64);
}

TEST(PacketTest, EventRunsAreAppendedWholeWithinTheBudget) {
  ZarvPacket* p = NewZarvPacket();
  ASSERT_NE(p, nullptr);
  CZarvMarketEventData* first = AppendEventRecords(p, 3);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(p->eventCount, 3);
  EXPECT_EQ(p->eventHead, first);
  CZarvMarketEventData* second = AppendEventRecords(p, 2);
  ASSERT_NE(second, nullptr);
  // A run is linked in at the tail and its first node returned: first heads three nodes, so the
  // second run begins three steps on, and the tail is the last of its two nodes.
  EXPECT_EQ(first->next->next->next, second);
  EXPECT_EQ(p->eventTail, second->next);
  EXPECT_EQ(p->eventCount, 5);
  // 819201 is over the limit by itself. 819200 - 4 is not, but with the 5 records present it makes
  // 819201. A refused request, like one for 0 records, returns null and leaves the count at 5.
  EXPECT_EQ(AppendEventRecords(p, 819201), nullptr);
  EXPECT_EQ(AppendEventRecords(p, 819200 - 4), nullptr);  // the message's total stays within 819,200
  EXPECT_EQ(AppendEventRecords(p, 0), nullptr);
  EXPECT_EQ(p->eventCount, 5);

  ZarvPacket* target = NewZarvPacket();
  ASSERT_NE(target, nullptr);
  // The nodes are handed over and not copied: target's head is the same pointer as first. From
  // here on the test uses and releases only target.
  MergeZarvPacket(target, p);
  EXPECT_EQ(target->eventCount, 5);
  EXPECT_EQ(target->eventHead, first);
  DeleteZarvPacket(target, 64);
}

TEST(PacketTest, UnknownTypeIsNotReleased) {
  test::ClearErrorLog();
  int dummy = 0;
  // dummy lives on the stack and must never be freed, so the unknown type has to be refused before
  // the pointer is released. The last call shows that null is accepted with the same type.
  DeleteZarvPacket(&dummy, 999);
  EXPECT_TRUE(test::ErrorLogContains("DeleteZarvPacket: Unknown message type: 999"));
  DeleteZarvPacket(nullptr, 999);
}

}  // namespace
}  // namespace zarv
