// Holo levels (the full queue of one price level) and history playback.
//
// U = unsigned stop-bit, S = signed stop-bit, C = compressed code,
// T = length-prefixed text.
//
//   23 holo level:   value1 S | S skipped | code C | S S skipped | price S (replaced) | S S skipped | body
//   73 holo update:  S skipped | code C | U U skipped | value1 S | body
//   body:            price S (thousandths) | price != 0: value2 S | value3 S | n S
//                    | n volumes: first S, then previous + S
//   44 playback:     packetID U | U skipped | code T | S skipped | playType S | S S skipped
//                    | T T skipped | content of playType:
//     0 snapshots:   secTotal S | secTotal x { n S | n x { id U | value by id } }
//     1, 4 series:   K S | L S | K x { id S | L cells }
//     2 queues:      q S | q x { value1 S | value2 S | levels S | levels x { price S | m S | m volumes S } }
//     3 records:     r S | r x { text1 T | text2 T | 8 x S | value0 S | 4 x 722 points }
//
// Every count from the wire is checked against the bytes left before anything
// is allocated for it.
#pragma once

#include <cstdint>

#include "codec/stopbit.h"
#include "zarvcomm.h"

namespace zarv {

HoloLevelItem* DecodeHoloLevel(ReadCursor& c);
HoloLevelItem* DecodeUpdateHoloLevelItem(ReadCursor& c);
// The price and volume body shared by both holo messages.
void DecodeHoloLevelBody(ReadCursor& c, HoloLevelItem* item);
// Frees the volume storage, then the item; null is ignored.
void FreeHoloLevelItem(HoloLevelItem* item);

// Writes the message's packet ID (its first field) to packetID.
ZarvPacket* DecodeHisPlayData(ReadCursor& c, uint32_t& packetID);

}  // namespace zarv
