// The forms of the decode, the profile and the release keyed by the delivered
// type, for callers that hold a bare record; the receive path uses the
// handle of record.h, which looks the registry up once.
#pragma once

#include <cstdint>

#include "zarvcomm.h"

namespace zarv {

// DecodeMessage of record.h: sets msgType to the delivered type and packetID
// to the trailer's ID; both are 0 first. Returns the record (owned by the
// caller) or null.
void* DecodeMessage(const uint8_t* bytes, uint64_t available, uint32_t& msgType, uint32_t& packetID);

DataProfile* GetDataProfile(void* record, int32_t msgType, uint32_t packetID);
void DeleteZarvPacket(void* record, int32_t msgType);
void FreeDataProfile(DataProfile* profile, int32_t msgType);

// A rule stream (ZARV_MSG_CODE_RULE_STREAM) is loaded into the process-wide
// rule set and released; the result is then null, so that the host gets the
// type without a record. Any other record is returned as it is.
void* LoadRuleStream(void* record, uint32_t msgType);

}  // namespace zarv
