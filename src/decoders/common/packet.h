// ZarvPacket: the record of every packet-shaped message, a set of lists kept
// as head, tail and count.
//
// Ownership: a packet owns every element of its lists; FreeZarvPacket releases
// them and the packet, EmptyZarvPacket only the elements. The packet is a block
// of the record pool: FreeZarvPacket is its only release, never std::free.
#pragma once

#include <cstdint>

#include "zarvcomm.h"

namespace zarv {

// Links the run first..last (n nodes, already linked through next) at the tail
// of the list held as head, tail and count.
template <typename Node>
void AppendRun(Node*& head, Node*& tail, int32_t& count, Node* first, Node* last, int32_t n) {
  if (tail != nullptr) {
    tail->next = first;
  } else {
    head = first;
  }
  tail = last;
  count += n;
}

// Links one node at the tail of the list; its next is cleared first.
template <typename Node>
void AppendNode(Node*& head, Node*& tail, int32_t& count, Node* node) {
  node->next = nullptr;
  AppendRun(head, tail, count, node, node, 1);
}

// Moves the source list to the tail of the target list; the source is left empty.
template <typename Node>
void MoveList(Node*& head, Node*& tail, int32_t& count, Node*& sourceHead, Node*& sourceTail,
              int32_t& sourceCount) {
  if (sourceHead == nullptr) return;
  AppendRun(head, tail, count, sourceHead, sourceTail, sourceCount);
  sourceHead = nullptr;
  sourceTail = nullptr;
  sourceCount = 0;
}

// A zeroed packet with playType -1 (null when out of memory).
ZarvPacket* NewZarvPacket();
// A zeroed queue linked at the tail of the queue list; null when out of memory.
L2OrderQueue* AppendQueueRecord(ZarvPacket* packet);
// n zeroed events linked at the tail of the event list, the first returned. Null,
// the packet unchanged, when out of memory or past the one-message budget.
CZarvMarketEventData* AppendEventRecords(ZarvPacket* packet, uint32_t n);
// Moves every list of source to the end of target's and frees source; with a
// null target, source is released.
void MergeZarvPacket(ZarvPacket* target, ZarvPacket* source);
// Releases every list of the packet (counts 0, playType -1); the packet itself stays.
void EmptyZarvPacket(ZarvPacket* packet);
// Releases every list and frees the packet; null is ignored.
void FreeZarvPacket(ZarvPacket* packet);

// Frees a playback list linked through next.
void DeletePlaybackRecords(PlaybackRecord* head);

}  // namespace zarv
