// The request types of Zarvup_SendDataRequest, one row each: what the call
// needs, the encoder of the host's record, what the host learns of the packet
// ID, and the msgTypes of the request and of its answer.
#pragma once

#include <cstdint>
#include <span>

#include "requests/encoders.h"

namespace zarv {

// What the host's packet ID becomes once the frame is built.
enum class IdReport : uint8_t {
  kUnchanged,
  kTrailer,  // the frame's trailer ID (a fresh one when the host asked for 0)
  kZero,
};

// The checks before encoding and their refusals.
enum class Needs : uint8_t {
  kConnectedRecord,      // not connected, or no record: kNotReady
  kConnected,            // no record is read; not connected: kNotReady
  kRecordThenConnected,  // no record: nothing sent, kOk; then not connected: kNotReady
  kConnectedNoObject,    // no record is read; not connected: kNoObject
};

struct RequestRow {
  uint32_t requestType;    // ZARV_REQ_*
  RequestMsg msgType;      // of the request frame (its usual form)
  uint32_t answerMsgType;  // as delivered to the host (the usual form)
  IdReport packetID;
  Needs needs;
  // The frame for the host's record (null when Needs reads none) and packet ID,
  // or null when there is nothing to send.
  PacketBuffer* (*encode)(void* record, uint32_t packetID);
};

// Every row, in ascending request type.
std::span<const RequestRow> RequestRows();

// The row of a request type, or null when the type is not one.
const RequestRow* FindRequestRow(uint32_t requestType);

// The debug line of every series request, single or in a group.
void LogHistoryRequest(const InitRequestRecord& r);

}  // namespace zarv
