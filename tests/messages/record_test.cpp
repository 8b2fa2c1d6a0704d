// The decoded-record handle: the row it carries for each kind of frame (the
// types delivered under another number, the envelope, types without a
// record, frames that fail), and its profile and release through that row.
#include "messages/record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/series_rank_history.h"
#include "lib/server.h"
#include "lib/snapshot_msgs.h"
#include "messages/messages.h"
#include "wire_bytes.h"

namespace zarv {
namespace {

using zarvsim::Bytes;

// Marks a case whose handle must have a null row. The loop tests for it first, so it is never
// passed to FindReceivedType.
constexpr uint32_t kNoRow = UINT32_MAX;

// One security gives the one profile item that the table test counts; its two entries do not add
// items.
Bytes Quote72(const std::string& code, uint32_t packetID) {
  zarvsim::SimSecurity s;
  s.code = code;
  s.entries = {zarvsim::NumberEntry(3, 1052), zarvsim::NumberEntry(7, 1060)};
  return zarvsim::EncodeQuoteUpdate(72, s, packetID);
}

Bytes Simple50(const std::string& code, uint32_t packetID) {
  zarvsim::SimSecurity s;
  s.code = code;
  s.entries = {zarvsim::NumberEntry(10, 5)};
  return zarvsim::EncodeSimpleIndicatorsMsg(50, {s}, packetID);
}

Bytes Holo73(uint32_t packetID) {
  zarvsim::HoloLevel level;
  level.code = "600000.SH";
  level.price = 10500;
  level.volumes = {100, 200};
  return zarvsim::EncodeUpdateHoloLevelItem73(level, packetID);
}

// A 54 whose body is no zlib stream.
Bytes BrokenEnvelope() { return zarvsim::EncodeFrame(54, {0x01, 0x02, 0x03, 0x04}); }

// A frame whose length prefix announces more bytes than there are.
Bytes Truncated() {
  Bytes f = Quote72("600000.SH", 1);
  // The length prefix keeps its old value while half the bytes go. Decoding fails before a type is
  // known, which is why the table expects type 0 for this frame.
  f.resize(f.size() / 2);
  return f;
}

// `record` and `failed` are separate because a null record is not always an error: a 60 decodes to
// neither a record nor a failure.
struct Case {
  const char* name;
  Bytes frame;
  // This is the number the frame arrived with, while msgType is the one it is delivered under: a
  // 72 has row 72 and msgType 64. For an envelope both come from the inner frame.
  uint32_t rowReceived;  // the row the handle carries (kNoRow: none)
  int msgType;
  uint32_t packetID;
  bool record;
  bool failed;
  ProfileKind kind;
  const char* profileCode;  // the first profile item's code, or null for no profile
};

TEST(DecodedRecord, CarriesTheRowOfWhatItDecoded) {
  // A failed decode still reports the last type it got to: 99 for an unknown type, bare or inside
  // a 54, but 54 itself when the envelope does not inflate. The row is null in each of these
  // cases.
  const Case cases[] = {
      {"72 as 64", Quote72("600000.SH", 7), 72, 64, 7, true, false, ProfileKind::kSnapshot, "600000.SH"},
      {"50 as 33", Simple50("000001.SZ", 9), 50, 33, 9, true, false, ProfileKind::kSnapshot, "000001.SZ"},
      {"73 as 23", Holo73(11), 73, 23, 11, true, false, ProfileKind::kNone, nullptr},
      {"48", zarvsim::EncodeType48("text"), 48, 48, 0, true, false, ProfileKind::kNone, nullptr},
      {"54 around a 72: the inner row", zarvsim::WrapIn54(Quote72("600036.SH", 5)), 72, 64, 5, true, false,
       ProfileKind::kSnapshot, "600036.SH"},
      {"60: no record, no error", zarvsim::EncodeFrame(60, {}), 60, 60, 0, false, false, ProfileKind::kNone,
       nullptr},
      {"54 around a 60: the inner type carries none", zarvsim::WrapIn54(zarvsim::EncodeFrame(60, {})), 60, 60,
       0, false, false, ProfileKind::kNone, nullptr},
      {"unknown type", zarvsim::EncodeFrame(99, {0x81}), kNoRow, 99, 0, false, true, ProfileKind::kNone,
       nullptr},
      {"54 that does not inflate", BrokenEnvelope(), kNoRow, 54, 0, false, true, ProfileKind::kNone, nullptr},
      {"54 around an unknown type", zarvsim::WrapIn54(zarvsim::EncodeFrame(99, {0x81})), kNoRow, 99, 0, false,
       true, ProfileKind::kNone, nullptr},
      {"truncated frame", Truncated(), kNoRow, 0, 0, false, true, ProfileKind::kNone, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedRecord d = DecodeMessage(c.frame.data(), c.frame.size());
    if (c.rowReceived == kNoRow) {
      EXPECT_EQ(d.row, nullptr);
    } else {
      ASSERT_NE(d.row, nullptr);
      EXPECT_EQ(d.row->received, c.rowReceived);
      // Compares pointers: the handle must refer to the table's own entry, not to a copy with
      // equal fields.
      EXPECT_EQ(d.row, FindReceivedType(c.rowReceived));
    }
    EXPECT_EQ(d.msgType, c.msgType);
    EXPECT_EQ(d.packetID, c.packetID);
    EXPECT_EQ(d.record != nullptr, c.record);
    EXPECT_EQ(d.Failed(), c.failed);
    EXPECT_EQ(d.Kind(), c.kind);

    DataProfile* profile = d.Profile();
    if (c.profileCode == nullptr) {
      EXPECT_EQ(profile, nullptr);
    } else {
      ASSERT_NE(profile, nullptr);
      EXPECT_EQ(profile->packetID, c.packetID);
      ASSERT_EQ(profile->itemCount, 1);
      // The items are untyped. The cast to WatchItem holds because the cases with a profile code
      // are all of kind kSnapshot.
      EXPECT_STREQ(static_cast<const WatchItem*>(profile->items)[0].code, c.profileCode);
    }
    // Runs for every case, so it must also accept a null profile on a handle that has no row.
    d.FreeProfile(profile);
    d.Release();  // a release by the wrong row would show under the sanitizers
    EXPECT_EQ(d.record, nullptr);
    d.Release();  // a second release is a no-op
  }
}

// The older overload returns the bare record and gives type and packet ID through references. The
// three frames cover a renumbered type, an envelope and a failure.
TEST(DecodedRecord, TheOldFormGivesTheSameTypeAndPacketID) {
  const Bytes frames[] = {Quote72("600000.SH", 3), zarvsim::WrapIn54(Holo73(4)),
                          zarvsim::EncodeFrame(99, {0x81})};
  for (const Bytes& f : frames) {
    DecodedRecord d = DecodeMessage(f.data(), f.size());
    uint32_t msgType = 0;
    uint32_t packetID = 0;
    void* record = DecodeMessage(f.data(), f.size(), msgType, packetID);
    EXPECT_EQ(static_cast<int>(msgType), d.msgType);
    EXPECT_EQ(packetID, d.packetID);
    EXPECT_EQ(record != nullptr, d.record != nullptr);
    // This form has no handle to release through, so the record is freed by its delivered type, 64
    // for a 72. For the 99 frame the record is null, and that must be accepted too.
    DeleteZarvPacket(record, static_cast<int32_t>(msgType));
    d.Release();
  }
}

// Every decoding row's record is released and profiled as its delivered type's.
TEST(DecodedRecord, AdoptedRecordsFindTheRowOfTheirDeliveredType) {
  for (const MessageHandler& row : MessageHandlers()) {
    // Rows without a decoder make no record, and the envelope has no delivered number of its own
    // to look up.
    if (row.decode == nullptr || row.delivered == kDeliveredAsInner) continue;
    // A null record is enough, since only the row lookup is tested, and it leaves nothing to
    // release.
    const DecodedRecord d = AdoptRecord(static_cast<int>(row.delivered), 1, nullptr);
    ASSERT_NE(d.row, nullptr) << row.received;
    // Compares the release and the profile kind, not the row itself. Two received types may share
    // a delivered number, and either row will do as long as both agree on these.
    EXPECT_EQ(d.row->release, row.release) << row.received;
    EXPECT_EQ(d.Kind(), row.profile) << row.received;
  }
  // The lookup goes by delivered number. A 72 is delivered as 64, so 72 finds no row here, just
  // like the queue marks and -1.
  for (int type : {ZARV_MSG_QUEUE_HIGH, ZARV_MSG_CONNECTION_LOST, 72, -1}) {
    const DecodedRecord mark = AdoptRecord(type, 0, nullptr);
    EXPECT_EQ(mark.row, nullptr) << type;
    EXPECT_EQ(mark.Kind(), ProfileKind::kNone) << type;
    EXPECT_EQ(mark.Profile(), nullptr) << type;
  }
}

}  // namespace
}  // namespace zarv
