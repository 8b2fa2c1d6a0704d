// Packet lists: creation, append, merge and release.
#include "decoders/common/packet.h"

#include <cstdlib>
#include <cstring>

#include "base/record_pool.h"
#include "decoders/common/level2.h"
#include "decoders/common/series_table.h"
#include "decoders/common/snapshot_records.h"

namespace zarv {
namespace {

// AppendEventRecords keeps one message within the packet budget: 819,200 records of 128 bytes.
constexpr uint32_t kMaxEventRecords = 819200;

// Shared by EmptyZarvPacket and FreeZarvPacket. Each loop reads next before it releases the node,
// because the link lives in the memory being given back. Every list has its own release function,
// since the nodes come from different allocators.
void ReleasePacketLists(ZarvPacket* packet) {
  for (SnapshotRecord* r = packet->snapshotHead; r != nullptr;) {
    SnapshotRecord* next = r->next;
    DeleteSnapshotRecord(r);
    r = next;
  }
  for (SeriesTable* t = packet->seriesHead; t != nullptr;) {
    SeriesTable* next = t->next;
    DeleteSeriesTable(t);
    t = next;
  }
  DeleteL2OrderQueueList(packet->queueHead);
  for (CZarvMarketEventData* e = packet->eventHead; e != nullptr;) {
    CZarvMarketEventData* next = e->next;
    // The fields block goes back through std::free, so whatever attaches one to an event must get
    // it from malloc or calloc. An event still as AppendEventRecords made it has null here, which
    // free ignores.
    std::free(e->fields);
    std::free(e);
    e = next;
  }
  DeletePlaybackRecords(packet->playHead);
  // Clears the whole packet, not just the lists, so no head or tail still points at a freed node.
  // playType must be set after this, because its empty value is -1 and not 0.
  std::memset(packet, 0, sizeof(*packet));
  packet->playType = -1;
}

}  // namespace

ZarvPacket* NewZarvPacket() {
  auto* packet = static_cast<ZarvPacket*>(PoolAlloc(sizeof(ZarvPacket)));
  if (packet != nullptr) packet->playType = -1;
  return packet;
}

// The queue is linked before it is filled, so the packet owns it from here on and the caller must
// not release it.
L2OrderQueue* AppendQueueRecord(ZarvPacket* packet) {
  if (packet == nullptr) return nullptr;
  auto* q = static_cast<L2OrderQueue*>(std::calloc(1, sizeof(L2OrderQueue)));
  if (q == nullptr) return nullptr;
  AppendNode(packet->queueHead, packet->queueTail, packet->queueCount, q);
  return q;
}

CZarvMarketEventData* AppendEventRecords(ZarvPacket* packet, uint32_t n) {
  if (packet == nullptr || n == 0 || n > kMaxEventRecords) return nullptr;
  // The sum is taken in 64 bits so it cannot wrap. With 819,000 events held, n = 200 gives exactly
  // 819,200 and passes, while n = 201 is refused.
  const uint64_t total = static_cast<uint64_t>(packet->eventCount > 0 ? packet->eventCount : 0) + n;
  if (total > kMaxEventRecords) return nullptr;
  // Build the run apart and link it only when all n records exist, so that a
  // caller never walks fewer records than it asked for.
  CZarvMarketEventData* first = nullptr;
  CZarvMarketEventData* last = nullptr;
  for (uint32_t i = 0; i < n; ++i) {
    auto* e = static_cast<CZarvMarketEventData*>(std::calloc(1, sizeof(CZarvMarketEventData)));
    if (e == nullptr) {
      // The run is not linked yet and its records have no fields block, so freeing the bare nodes
      // undoes everything.
      while (first != nullptr) {
        CZarvMarketEventData* next = first->next;
        std::free(first);
        first = next;
      }
      return nullptr;
    }
    if (last != nullptr) {
      last->next = e;
    } else {
      first = e;
    }
    last = e;
  }
  AppendRun(packet->eventHead, packet->eventTail, packet->eventCount, first, last, static_cast<int32_t>(n));
  return first;
}

void EmptyZarvPacket(ZarvPacket* packet) {
  if (packet != nullptr) ReleasePacketLists(packet);
}

void FreeZarvPacket(ZarvPacket* packet) {
  if (packet == nullptr) return;
  ReleasePacketLists(packet);
  PoolFree(packet);
}

void MergeZarvPacket(ZarvPacket* target, ZarvPacket* source) {
  if (source == nullptr) return;
  if (target != nullptr) {
    MoveList(target->snapshotHead, target->snapshotTail, target->snapshotCount, source->snapshotHead,
             source->snapshotTail, source->snapshotCount);
    MoveList(target->seriesHead, target->seriesTail, target->seriesCount, source->seriesHead,
             source->seriesTail, source->seriesCount);
    MoveList(target->queueHead, target->queueTail, target->queueCount, source->queueHead, source->queueTail,
             source->queueCount);
    MoveList(target->eventHead, target->eventTail, target->eventCount, source->eventHead, source->eventTail,
             source->eventCount);
  }
  // MoveList has nulled the source heads it moved, so this releases the source without touching
  // nodes that target now owns.
  FreeZarvPacket(source);
}

void DeletePlaybackRecords(PlaybackRecord* head) {
  while (head != nullptr) {
    PlaybackRecord* next = head->next;
    std::free(head);
    head = next;
  }
}

}  // namespace zarv
