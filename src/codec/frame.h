// Frames, dispatch by message type, and the records delivered to the host.
#pragma once

#include <cstdint>

#include "codec/stopbit.h"
#include "zarvcomm.h"

namespace zarv {

// Decodes the frame at bytes (at most available bytes may be read). Sets
// msgType to the delivered type and packetID to the trailer's ID; both are 0
// first. Returns the record (owned by the caller) or null.
void* DecodeMessage(const uint8_t* bytes, uint64_t available, uint32_t& msgType, uint32_t& packetID);

uint32_t DecodePacketID(ReadCursor& c);
void DecodeCRC(ReadCursor& c);

DataProfile* GetDataProfile(void* record, int32_t msgType, uint32_t packetID);
void DeleteZarvPacket(void* record, int32_t msgType);
void FreeDataProfile(DataProfile* profile, int32_t msgType);

}  // namespace zarv
