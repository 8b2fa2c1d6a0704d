// The host's data requests: the checks, the encoder and the packet ID reported
// back, by the request table (request_table.h). The exports wrap these, queue
// what comes out and map the result to its public code.
#pragma once

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "requests/encoders.h"

namespace zarv {

// One Zarvup_SendDataRequest. connected is the object's connected flag.
// packetID (may be null) is the host's in-out packet ID: its value goes to the
// encoder (0: a fresh one); the types that report it get the frame's trailer ID
// written back, type 26 gets 0, the others leave it alone.
// Returns kOk (out holds the frame, or stays null when there is nothing to send,
// including encoder refusals and unknown types), kNotReady (not connected, or
// no record where one is needed) or kNoObject (probe while not connected). Type
// 25 sorts the host's indicator arrays in place (the masked encoders' contract);
// type 33 only reads them.
Result EncodeHostRequest(uint32_t requestType, void* record, bool connected, uint32_t* packetID,
                         PacketPtr& out);

// One Zarvup_SendDataRequestGroup: for type 21 every node's record is encoded
// and the frames are appended to out back to back (sent as one piece).
// Returns kOk, or kNotReady for type 21 while not connected; other types do nothing.
Result EncodeHostRequestGroup(int32_t requestType, const void* firstNode, bool connected,
                              std::vector<uint8_t>& out);

// The debug-log lines of Zarvup_SetWatchList for both lists.
void LogWatchLists(const WatchItem* subscribeItems, uint32_t subscribeCount,
                   const WatchItem* unsubscribeItems, int32_t unsubscribeCount);

// The packet ID of a finished frame's trailer (the 4 bytes before the checksum); 0 when the
// frame is too short to hold length, msgType, trailer and checksum, or lacks the 0x01 marker.
// The trailer is read as the frame decoder reads it.
uint32_t TrailerPacketID(const PacketBuffer& frame);

// A record's decimal packet ID text (read within its field): 0 when it holds no number.
uint32_t ParsePacketIDText(const char* text, size_t fieldSize);

}  // namespace zarv
