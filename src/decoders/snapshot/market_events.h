// Market events, over-the-counter options, user-defined options and NEEQ rows:
// indicator bodies that become records of the packet instead of item values.
//
// Market events (155, 885):
//   f S | n U | n x { type U | id U | data U | extra U | code (string, 30) |
//                     m U | m x { index U | raw S } | comments (string, 40) }
// OTC options (766, 892):
//   n U | n x { option code (string) | f S | 14 x S }
// User-defined options (893):
//   f S | 11 x S
// NEEQ (808, 891):
//   n U | f S | n x { 9 x S }
#pragma once

#include <cstdint>

#include "codec/stopbit.h"
#include "zarvcomm.h"

namespace zarv {

// Most fields one market event may announce.
inline constexpr int64_t kMaxEventFields = 9999;

// Appends the events of one body to the packet's event list.
void DecodeMarketEventData(ZarvPacket* packet, ReadCursor& c);

// Each appends one table to the packet's series list (none on failure).
void DecodeOTCOptionsData(ZarvPacket* packet, const char* vornCode, ReadCursor& c);
void DecodeUserDefOptions(ZarvPacket* packet, const char* vornCode, ReadCursor& c);
void DecodeNEEQData(ZarvPacket* packet, const char* vornCode, ReadCursor& c);

// Stores raw into one cell by the value kind of indicator, as SetIndicatorValue
// stores an item's value (kind 2 double, kinds 3 and 1 scaled integers, other
// kinds untouched).
void SetCellValue(SeriesCell* cell, uint32_t indicator, int64_t raw, int32_t factor);

// SetCellValue with GetFactor(vornCode, indicator); a null code reads as "".
void SetCellRawValue(SeriesCell* cell, const char* vornCode, uint32_t indicator, int64_t raw);

}  // namespace zarv
