// The symbols section of the history trend message.
//
// Symbols section:
//   secTotal U | secTotal == 0: number U
//              | else secTotal x { code (compressed, may carry a yield prefix) |
//                                  indTotal U | indTotal x { id U | value by id } }
#pragma once

#include <cstdint>

#include "codec/stopbit.h"
#include "zarvcomm.h"

namespace zarv {

// Fills packet with one record per security (tables of 57/58/150 join its
// series list with the code's prefix kind in bits 16 and up of their period).
void DecodeSymbolsData(ZarvPacket* packet, ReadCursor& c);

// SetIndicatorRawValue whose built-in factor gains a decimal for prefixed
// bond codes while the server's rules are not loaded.
void SetPrefixedIndicatorValue(IndicatorItem* item, const char* vornCode, uint32_t id, int64_t raw,
                               int32_t prefixKind);

}  // namespace zarv
