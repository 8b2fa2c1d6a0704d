// History trend (message 6) and QE data (message 21).
//
// U = unsigned stop-bit, S = signed stop-bit, C = compressed code,
// T = length-prefixed text.
//
//   6:   n U (0 ends) | code C | date U | marker U (1) | kind U (6) | symbols section
//        | U U skipped | minute-trend body as in message 17 | 6 bytes skipped
//   21:  F U | code C | hisType U | p1 U | p2 U | [F == 2: x1 U | x2 U] | L U | periodType U | K U
//        | L >= 1, hisType != 11: K x { id U | dataType U | factor U | L cells by dataType }
//        | L >= 1, hisType == 11: two order queues in their series form
//        | parameters: n U | n x { id U | factor U | value S }
//
// QE cells by dataType: 0 and 3 signed deltas scaled by the factor; 2 dates
// with day deltas; 4 texts T; 7 corporate-action texts.
#pragma once

#include <cstdint>

#include "codec/stopbit.h"
#include "zarvcomm.h"

namespace zarv {

ZarvPacket* DecodeHisTrendData(ReadCursor& c);
ZarvPacket* DecodeQEDataPlus(ReadCursor& c);

// The table period from the message's period type, history type and p1/p2;
// writes "Unknown period type %d" for a period type it does not know.
uint32_t QEPeriod(uint32_t periodType, uint32_t hisType, uint32_t p1, uint32_t p2);

// Fills column i (L rows) of a sized QE table from its series header and cells.
void DecodeQEDataOneSeries(SeriesTable* table, int32_t i, int32_t L, ReadCursor& c);

// Reads the parameter block into the table's items (one spare item after
// them); with no table only the count is read. True when a parameter with an
// indicator id of 800 or more was present.
bool DecodeQEDataParameters(SeriesTable* table, ReadCursor& c);

}  // namespace zarv
