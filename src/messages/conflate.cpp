/*
 * Folds the securities of a fresh quote update into records that are still queued, and adds up
 * what a queued record costs in memory. MergeIntoQueued walks the packet's snapshot list, builds a
 * key for each record with KeyOf, asks the targets for an older record and lets
 * MergeSnapshotValues move the values across. A merged record is unlinked and deleted, while one
 * that cannot be merged stays in the packet to be queued as it is. RecordBytes is separate and
 * only reads.
 */
#include "messages/conflate.h"

#include <cstring>
#include <vector>

#include "decoders/common/snapshot_records.h"

namespace zarv {

namespace {

uint64_t ItemBytes(const IndicatorItem* items, int32_t count) {
  if (items == nullptr || count <= 0) return 0;
  uint64_t bytes = sizeof(int64_t) + static_cast<uint64_t>(count) * sizeof(IndicatorItem);
  for (int32_t i = 0; i < count; ++i) {
    // Text lies outside the item array, so it is added here with its terminator.
    if (items[i].kind == ZARV_KIND_TEXT && items[i].value.text != nullptr)
      bytes += std::strlen(items[i].value.text) + 1;
  }
  return bytes;
}

uint64_t SeriesBytes(const SeriesTable* table) {
  uint64_t bytes = sizeof(SeriesTable) + ItemBytes(table->items, table->itemCount);
  if (table->columnCount > 0) {
    const uint64_t columns = static_cast<uint64_t>(table->columnCount);
    // Each column costs two 16-bit values and one cell pointer, plus a cell per row: 3 columns of
    // 10 rows add 3 such headers and 30 cells.
    bytes += columns * (2 * sizeof(uint16_t) + sizeof(SeriesCell*));
    if (table->rowCount > 0) bytes += columns * static_cast<uint64_t>(table->rowCount) * sizeof(SeriesCell);
  }
  return bytes;
}

uint64_t QueueBytes(const L2OrderQueue* queue) {
  uint64_t bytes = sizeof(L2OrderQueue);
  if (queue->levels == nullptr) return bytes;
  for (int32_t i = 0; i < queue->levelCount; ++i) {
    bytes += sizeof(L2QueueLevel);
    if (queue->levels[i].orderCount > 0)
      bytes += static_cast<uint64_t>(queue->levels[i].orderCount) * sizeof(L2QueueOrder);
  }
  return bytes;
}

}  // namespace

bool IsConflatable(int msgType, const void* record) {
  if (msgType != ZARV_MSG_QUOTE_UPDATE || record == nullptr) return false;
  const auto* packet = static_cast<const ZarvPacket*>(record);
  return packet->snapshotHead != nullptr && packet->seriesHead == nullptr && packet->queueHead == nullptr &&
         packet->eventHead == nullptr && packet->playHead == nullptr;
}

bool MergeSnapshotValues(SnapshotRecord& older, SnapshotRecord& newer) {
  if (newer.items == nullptr || newer.itemCount <= 0) return true;
  // Where each newer item goes: an index into older's items, or -1 (appended).
  std::vector<int32_t> target(static_cast<size_t>(newer.itemCount), -1);
  std::vector<uint16_t> ids;
  std::vector<uint16_t> kinds;
  for (int32_t i = 0; i < newer.itemCount; ++i) {
    const IndicatorItem& item = newer.items[i];
    if (item.kind == ZARV_KIND_EMPTY) continue;
    for (int32_t j = 0; j < older.itemCount && older.items != nullptr; ++j) {
      if (older.items[j].id == item.id) {
        target[static_cast<size_t>(i)] = j;
        break;
      }
    }
    // The same indicator twice in newer: the later entry wins, as the host
    // would see it reading the items in order.
    if (target[static_cast<size_t>(i)] < 0) {
      // An indicator new to older is listed once however often newer repeats it, so only one slot
      // is appended for it.
      bool seen = false;
      for (size_t k = 0; k < ids.size(); ++k) seen = seen || ids[k] == item.id;
      if (!seen) {
        ids.push_back(item.id);
        kinds.push_back(item.kind);
      }
    }
  }
  const int32_t firstNew = older.itemCount;
  if (!ids.empty()) {
    // Both ways to fail come before any value has moved, so the caller can still keep newer's
    // record whole.
    if (older.itemCount + static_cast<int32_t>(ids.size()) > kMaxIndicatorItems) return false;
    if (!AppendIndicatorItems(&older, ids.data(), kinds.data(), static_cast<int32_t>(ids.size())))
      return false;
    for (int32_t i = 0; i < newer.itemCount; ++i) {
      // With ids 5 in older and 7, 5, 7 in newer, the targets start as -1, 0, -1; one slot for 7
      // is appended at index 1, and they become 1, 0, 1.
      if (target[static_cast<size_t>(i)] >= 0 || newer.items[i].kind == ZARV_KIND_EMPTY) continue;
      for (int32_t j = firstNew; j < older.itemCount; ++j) {
        if (older.items[j].id == newer.items[i].id) {
          target[static_cast<size_t>(i)] = j;
          break;
        }
      }
    }
  }
  // Moved, not copied: nothing can fail from here on.
  for (int32_t i = 0; i < newer.itemCount; ++i) {
    const int32_t j = target[static_cast<size_t>(i)];
    if (j < 0) continue;
    // Releases the value being replaced, which for a repeated indicator is the one moved in from
    // its earlier entry.
    DestroyIndicatorItem(older.items[j]);
    older.items[j] = newer.items[i];
    // The assignment copied the text pointer too, so newer's item is reset; otherwise both records
    // would hold the same text and deleting one would leave the other dangling.
    InitIndicatorItem(newer.items[i]);
  }
  return true;
}

uint64_t RecordBytes(int msgType, const void* record, uint32_t frameSize) {
  // A 100-byte frame is counted as 256 + 4 * 100 = 656 bytes.
  if (msgType != ZARV_MSG_QUOTE_UPDATE || record == nullptr)
    return kRecordOverheadBytes + kFrameBytesFactor * static_cast<uint64_t>(frameSize);
  const auto* packet = static_cast<const ZarvPacket*>(record);
  uint64_t bytes = sizeof(ZarvPacket);
  for (const SnapshotRecord* r = packet->snapshotHead; r != nullptr; r = r->next)
    bytes += sizeof(SnapshotRecord) + ItemBytes(r->items, r->itemCount);
  for (const SeriesTable* t = packet->seriesHead; t != nullptr; t = t->next) bytes += SeriesBytes(t);
  for (const L2OrderQueue* q = packet->queueHead; q != nullptr; q = q->next) bytes += QueueBytes(q);
  for (const CZarvMarketEventData* e = packet->eventHead; e != nullptr; e = e->next) {
    bytes += sizeof(CZarvMarketEventData);
    if (e->fieldCount > 0) bytes += static_cast<uint64_t>(e->fieldCount) * sizeof(MarketEventField);
  }
  for (const PlaybackRecord* p = packet->playHead; p != nullptr; p = p->next) bytes += sizeof(PlaybackRecord);
  return bytes;
}

SecurityKey KeyOf(const SnapshotRecord& r) {
  // Zeroed first because equality and hash cover every byte, so the bytes after a short code must
  // be the same in each key.
  SecurityKey key{};
  // strnlen stops at the field's end, so a code that fills it needs no terminator.
  std::memcpy(key.bytes.data(), r.code, strnlen(r.code, sizeof(r.code)));
  std::memcpy(key.bytes.data() + sizeof(r.code), &r.groupIndex, sizeof(r.groupIndex));
  return key;
}

uint64_t MergeIntoQueued(DecodedRecord& fresh, MergeTargets& targets) {
  if (!IsConflatable(fresh)) return 0;
  auto* packet = static_cast<ZarvPacket*>(fresh.record);
  uint64_t merged = 0;
  SnapshotRecord* prev = nullptr;
  SnapshotRecord* r = packet->snapshotHead;
  while (r != nullptr) {
    // Read now, because r may be deleted below.
    SnapshotRecord* next = r->next;
    auto* older = static_cast<SnapshotRecord*>(targets.Find(KeyOf(*r)));
    if (older != nullptr && MergeSnapshotValues(*older, *r)) {
      if (prev != nullptr) {
        prev->next = next;
      } else {
        packet->snapshotHead = next;
      }
      // Merging the last record moves the tail back to the one kept before it, or to null when
      // none was kept.
      if (packet->snapshotTail == r) packet->snapshotTail = prev;
      --packet->snapshotCount;
      DeleteSnapshotRecord(r);
      ++merged;
      // Refers to the part Find returned last, so it must be called before the next record is
      // looked up.
      targets.Merged();
    } else {
      prev = r;
    }
    r = next;
  }
  // The packet must not be used after this, as the record goes with it; only the count is
  // returned.
  if (packet->snapshotHead == nullptr) fresh.Release();
  return merged;
}

}  // namespace zarv
