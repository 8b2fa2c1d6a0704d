// K-lines: one-minute bars (message 5) and day bars (message 3), one table of
// one security per message. Prices are scaled by the factor the message
// carries, not by the rule factors.
//
// Message 5:  code | period number p | factor | rows | the member's columns
// Message 3:  code | factor | [flags, only when factor != 0] | rows | columns
//
// The four prices travel together (7 is each row's base, 6, 3 and 5 unsigned
// offsets above it). Ratio f: signed deltas times FactorRatio(f).
//   5 _Gold            1+2 date and time | 7 6 3 5 | 8 ratio 2 | 59 ratio 0
//   5 _Others          1+2 date and time | 7 6 3 5 | 8 ratio 0 | 59 ratio 0
//   5 _Futures         1+2 date and time | 7 6 3 5 | 8 ratio 2 | 59 ratio 1 | 74 price | 76
//   3 _HI_or_Oversea   1 date | 7 6 3 5 | 8 ratio 0  | 59 ratio 13
//   3 _Etf_or_Lof      1 date | 7 6 3 5 | 8 ratio 12 (SGE: 0 for AG, else 3) | 59 ratio 13
//   3 _HK              1 date | 7 6 3 5 | 8 ratio 0  | 59 ratio 14
//   3 _Futures         1 date | 7 6 3 5 | 8 ratio 0  | 59 ratio 14 (.BCE: 0) | 74 price | 76
//   3 _OpenFund        1 date | 230 price
#pragma once

#include <cstdint>

#include "codec/stopbit.h"
#include "zarvcomm.h"

namespace zarv {

// Message 5: a packet with the one-minute table (empty when the member gave
// none); null only when the packet cannot be allocated.
ZarvPacket* DecodeOneMinuteKLineData(ReadCursor& c);

// Message 3: a packet with the day table (empty when it has no rows); null
// when the packet cannot be allocated or the code is empty.
ZarvPacket* DecodeDayKLineData(ReadCursor& c);

// Period code of a one-minute table for the period number p of the message:
// 0..4 give 2..6, 6 gives 9, anything else 7.
uint32_t OneMinuteKLinePeriod(uint32_t p);

// param3 and param4 of a day table from the message's flags value (low 7
// bits: param3 = flags & 15, param4 = the 3 bits above).
void SplitDayKLineFlags(uint32_t flags, uint32_t& param3, uint32_t& param4);

// One-minute members: factor, rows, columns. A new table, or null for no rows
// or no memory; a refused row count gives the table without columns.
SeriesTable* DecodeOneMinuteKLineData_Gold(ReadCursor& c);
SeriesTable* DecodeOneMinuteKLineData_Others(ReadCursor& c);
SeriesTable* DecodeOneMinuteKLineData_Futures(ReadCursor& c);

// Day members: factor, flags, rows and columns into the stamped table; the
// row count (below 1 when the table has no rows or could not be sized).
int32_t DecodeDayKLineData_HI_or_Oversea(SeriesTable* table, ReadCursor& c);
int32_t DecodeDayKLineData_Etf_or_Lof(SeriesTable* table, ReadCursor& c);
int32_t DecodeDayKLineData_HK(SeriesTable* table, ReadCursor& c);
int32_t DecodeDayKLineData_Futures(SeriesTable* table, ReadCursor& c);
int32_t DecodeDayKLineData_OpenFund(SeriesTable* table, ReadCursor& c);

}  // namespace zarv
