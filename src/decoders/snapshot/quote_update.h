// Quote updates: msgType 64 and its newer form 72, both delivered as 64.
//
//   body  := flag U | (flag 0) number U
//                   | (flag 1) vornCode | indTotal U | indTotal x (indIndex U | value)
//                   | (flag 2) grouped-symbol body
// The value's form depends on the indicator number and the message version
// (64: unsigned reads below 129 and packed times for 2 and 127; 72: signed).
#pragma once

#include <cstdint>

#include "codec/stopbit.h"
#include "zarvcomm.h"

namespace zarv {

// Indicator numbers from 10000 up discard the whole packet.
inline constexpr uint32_t kMaxQuoteIndicator = 10000;

// The cursor stands after the msgType. Null when the packet cannot be
// allocated or an indicator number is 10000 or more.
ZarvPacket* DecodeQuoteUpdateData(ReadCursor& c);
ZarvPacket* DecodeQuoteUpdateDataNew(ReadCursor& c);

// Two raw bytes b0 b1 as a time of day: u = b0 x 256 + b1, hour (u >> 12) + 8,
// minute (u >> 6) & 63, second u & 63, as HHMMSS. -1 (cursor unmoved) when
// fewer than two bytes remain.
int64_t PackedTime(ReadCursor& c);

}  // namespace zarv

namespace zarv {

// --- Value forms shared with the grouped and masked subscription decoders ---

// A length-prefixed text (at most 255 bytes kept) made into the corporate-action
// text, stored in item as a kind-4 value with id.
void DecodeCorporateActionValue(IndicatorItem* item, uint32_t id, ReadCursor& c);
// Decodes the market event, OTC option, user-defined option or NEEQ body that
// id announces into the packet; false (nothing read) for any other id.
bool DecodeBodyIndicator(ZarvPacket* packet, const char* vornCode, uint32_t id, ReadCursor& c);

}  // namespace zarv
