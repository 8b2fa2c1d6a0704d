// What the delivery queue may merge, and what a queued record costs.
//
// Only a quote update (64) made of snapshot records alone is merged: series
// tables, level-2 queues, events and playback records describe a sequence or
// an image, not a current value, so a packet holding any of them is kept as it
// came. Within a mergeable packet each security's record (code and group) is
// merged with the newest queued record of the same security: per indicator
// the newer value wins, indicators the older record lacks are added.
#pragma once

#include <cstdint>

#include "zarvcomm.h"

namespace zarv {

// True for a quote update packet that holds snapshot records and nothing else.
bool IsConflatable(int msgType, const void* record);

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

}  // namespace zarv
