// Level-2 order queues and the level-2 order, deal and reverted-deal streams.
//
// Snapshot form of a queue (U = unsigned stop-bit, S = signed stop-bit):
//   value1 U | value2 U | imageStatus U | levelCount U
//   full image (1), per level:  price U | levelValue U | m U | m x volume U
//   update (2), per level:      op U | price U | levelValue U | m U | orders by op
// Series form (QE message):
//   value1 S | value2 S | imageStatus S | 3 x U skipped | levelCount S
//   full image only, per level: price S | levelValue S | m U | 3 x U skipped | m x volume S
// Stream tables: rows U, then each column as one run.
//
// Prices are thousandths on the wire. Every level and order count is checked
// against the bytes left (at least one byte per element) and against a fixed
// maximum before anything is allocated for it.
#pragma once

#include <cstdint>

#include "codec/stopbit.h"
#include "zarvcomm.h"

namespace zarv {

// Most levels of one queue and orders of one level that a message may announce.
inline constexpr int64_t kMaxL2Levels = 102399;
inline constexpr int64_t kMaxL2Orders = 102399;

// A zeroed queue (null when out of memory); release with DeleteL2OrderQueue.
L2OrderQueue* NewL2OrderQueue();

// Frees the levels (each with its orders), then the queue. Null is ignored.
void DeleteL2OrderQueue(L2OrderQueue* queue);

// Frees every queue of a list linked through next.
void DeleteL2OrderQueueList(L2OrderQueue* head);

// Fills a zeroed queue from the snapshot form.
void DecodeL2OrderQueueData(const char* vornCode, L2OrderQueue* queue, ReadCursor& c);
void DecodeImageStatus_FULL(L2QueueLevel* levels, int32_t levelCount, ReadCursor& c);
void DecodeImageStatus_UPDATE(L2QueueLevel* levels, int32_t levelCount, ReadCursor& c);

// Fills a zeroed queue from the series form.
void DecodeL2OrderQueueSeries(const char* vornCode, L2OrderQueue* queue, ReadCursor& c);

// Fill an empty table the caller owns.
void DecodeL2OrdersData(const char* vornCode, SeriesTable* table, ReadCursor& c);
void DecodeL2DealData(const char* vornCode, SeriesTable* table, ReadCursor& c);
void DecodeL2DealRevertData(const char* vornCode, SeriesTable* table, ReadCursor& c);

// Links queue at the tail of the packet's queue list, or releases it when its
// code is empty (a failed decode). A null queue is ignored.
void AddQueueOrRelease(ZarvPacket* packet, L2OrderQueue* queue);
// Links queue (not null) at the tail of the packet's (not null) queue list.
void AppendQueue(ZarvPacket* packet, L2OrderQueue* queue);

// Series profile items for the packet's queues (dataKind 11, level prices x 100
// as the indicator numbers); returns the number filled, at most max.
int32_t FillL2QueueProfileItems(const ZarvPacket* packet, SeriesProfileItem* items, int32_t max);

}  // namespace zarv
