// What the delivery queue may merge, and what a queued record costs.
//
// Only a quote update (64) made of snapshot records alone is merged: series
// tables, level-2 queues, events and playback records describe a sequence or
// an image, not a current value, so a packet holding any of them is kept as it
// came. Within a mergeable packet each security's record (code and group) is
// merged with the newest queued record of the same security: per indicator
// the newer value wins, indicators the older record lacks are added.
//
// The queue sees the securities of a record only as keys and opaque parts.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "messages/record.h"
#include "zarvcomm.h"

namespace zarv {

// True for a quote update packet that holds snapshot records and nothing else.
bool IsConflatable(int msgType, const void* record);
inline bool IsConflatable(const DecodedRecord& r) { return IsConflatable(r.msgType, r.record); }

// Moves every value of newer into older (same security): an item of the same
// indicator is replaced, a new indicator is appended; empty items of newer are
// skipped. False, both unchanged, when the merged record would pass the item
// limit or out of memory; newer is left without values on success.
bool MergeSnapshotValues(SnapshotRecord& older, SnapshotRecord& newer);

// The bytes a queued record holds on the heap. Quote update packets are
// walked (the packet, its snapshot records with their items and texts, the
// sizes of its series, queue and event records); any other record is
// estimated from the frame it came from: kRecordOverheadBytes plus
// kFrameBytesFactor times the frame, since a decoded record is wider than its
// stop-bit coded wire form.
inline constexpr uint64_t kRecordOverheadBytes = 256;
inline constexpr uint64_t kFrameBytesFactor = 4;
uint64_t RecordBytes(int msgType, const void* record, uint32_t frameSize);
inline uint64_t RecordBytes(const DecodedRecord& r, uint32_t frameSize) {
  return RecordBytes(r.msgType, r.record, frameSize);
}

// A security within a quote update: its code (zero-padded) and its group.
struct SecurityKey {
  std::array<char, sizeof(SnapshotRecord::code) + sizeof(SnapshotRecord::groupIndex)> bytes;
  bool operator==(const SecurityKey& other) const { return bytes == other.bytes; }
};
struct SecurityKeyHash {
  size_t operator()(const SecurityKey& k) const {
    return std::hash<std::string_view>()(std::string_view(k.bytes.data(), k.bytes.size()));
  }
};

SecurityKey KeyOf(const SnapshotRecord& r);

// The securities of a conflatable record in order (none of any other):
// each one's key, and the part that names its values for MergeTargets::Find.
class Securities {
 public:
  explicit Securities(const DecodedRecord& r)
      : m_next(IsConflatable(r) ? static_cast<ZarvPacket*>(r.record)->snapshotHead : nullptr) {}
  bool Next(SecurityKey& key, void*& part) {
    if (m_next == nullptr) return false;
    key = KeyOf(*m_next);
    part = m_next;
    m_next = m_next->next;
    return true;
  }

 private:
  SnapshotRecord* m_next;
};

// Where the securities of a fresh quote update may go: the queue's index.
class MergeTargets {
 public:
  // The newest queued part of the security, or null.
  virtual void* Find(const SecurityKey& key) = 0;
  // The part Find returned last has taken a fresh security's values.
  virtual void Merged() = 0;

 protected:
  ~MergeTargets() = default;
};

// Merges each security of fresh (conflatable) into the part targets find for
// it, and drops it from fresh. Returns how many were merged; fresh is released
// (its record null) when none of its securities is left.
uint64_t MergeIntoQueued(DecodedRecord& fresh, MergeTargets& targets);

}  // namespace zarv
