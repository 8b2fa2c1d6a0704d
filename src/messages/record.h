// A decoded record with the registry row it was decoded by: the row knows its
// release and its profile, so that the record travels from the decode to the
// callback and its release with one registry lookup a frame.
#pragma once

#include <cstdint>

#include "messages/registry.h"
#include "zarvcomm.h"

namespace zarv {

// A small value: copying it copies the pointer, not the record. Whoever holds
// the record last releases it (Release).
struct DecodedRecord {
  void* record = nullptr;               // null: the host gets the type without a record
  const MessageHandler* row = nullptr;  // null for a type the registry lacks (and for marks)
  int msgType = 0;                      // the delivered type
  uint32_t packetID = 0;

  // The frame's type carries a record but none came: a decode error.
  bool Failed() const { return record == nullptr && (row == nullptr || row->decode != nullptr); }
  ProfileKind Kind() const { return row != nullptr ? row->profile : ProfileKind::kNone; }
  // The profile the host gets with the record (null when its type has none);
  // FreeProfile is its only release.
  DataProfile* Profile() const;
  void FreeProfile(DataProfile* profile) const;
  // Releases the record; null afterwards.
  void Release();
};

// Decodes the frame at bytes (at most available bytes may be read). A frame
// that cannot be decoded gives a handle without a record (its msgType and
// packetID 0 when the frame is refused as a whole).
DecodedRecord DecodeMessage(const uint8_t* bytes, uint64_t available);

// A record made elsewhere (the delivered type names its row), or a mark
// without one.
DecodedRecord AdoptRecord(int msgType, uint32_t packetID, void* record);

// A rule stream (ZARV_MSG_CODE_RULE_STREAM) is loaded into the process-wide
// rule set and released, so that the host gets the type without a record.
void LoadRuleStream(DecodedRecord& decoded);

}  // namespace zarv
