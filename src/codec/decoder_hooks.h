// The one place where the message-family decoders plug into the dispatch and
// into the release of packets.
#pragma once

#include <cstdint>

#include "codec/stopbit.h"
#include "zarvcomm.h"

namespace zarv {

// Runs the family decoder of a received type into record (null when it yields
// none); false when no family decoder handles the type.
bool CallDecoder(uint32_t received, ReadCursor& c, uint32_t bodyLength, void*& record);
void* CallPlaybackDecoder(ReadCursor& c, uint32_t bodyLength, uint32_t& packetID);
void* CallCompressedDecoder(ReadCursor& c, uint32_t bodyLength, uint32_t& msgType, uint32_t& packetID);

// Profile items made from level-2 queues; returns the number filled.
int32_t FillQueueProfileItems(ZarvPacket* packet, SeriesProfileItem* items, int32_t max);

// Releases records of the ranking, sector, holo and subscription families;
// false when the type has no release rule.
bool ReleaseOtherRecordHook(void* record, int32_t msgType);

}  // namespace zarv
