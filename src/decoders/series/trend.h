// Minute trends (message 17, and the inner trend of the history trend message).
//
//   securityCount (unsigned; only the first is decoded)
//   code
//   trend section:  rows (unsigned) | the member's columns
//   by route:       deals section (deals.h)
//                   average price: rows (unsigned) | one price column (79)
//                   one trailing unsigned value, not used
//
// Members and their columns (time: seconds deltas; price: unsigned first and
// signed deltas scaled by the rule factor; ratio 0: signed deltas as sent):
//   _A               2 time | 3 price | 8 ratio 0 | 79 price
//   _I               2 time | 3 price | 8 ratio 0 | 59 ratio 0
//   _Bond            2 time | 3 price (router's factor) | 8 ratio 0 | 59 ratio 0
//   _IOPV            2 time | 3 price
//   _HK              2 time | 3 price | 8 rule ratio
//   _OverseaFutures  1+2 date and time | 3 price | 8 ratio 0
//   _Fx_Gold         1+2 date and time | 3 price | 8 rule ratio
#pragma once

#include <cstdint>

#include "codec/stopbit.h"
#include "zarvcomm.h"

namespace zarv {

// A packet holding the trend table and, by route, its deals table; null only
// when the packet cannot be allocated (nothing else is allocated then).
ZarvPacket* DecodeFormalizedTrend(ReadCursor& c);

// Upper-cases code in place and strips a yield or price prefix ("FP_", "FT_":
// kind 2, "NP_": 1, "YTM_": 3) up to the first '_', keeping the rest up to its
// first '.' and at most two characters after it. Returns the prefix kind (0:
// the code is only upper-cased). code must be zero-terminated; null gives 0.
int32_t ToRealVornCode(char* code);

// Trend members: a new trend table (dataKind 1, period 2), or null when the
// table cannot be allocated (the section is then left unread). A refused row
// count gives the table without columns and its section unread.
SeriesTable* DecodeMiniteTrendData_A(const char* code, ReadCursor& c);
SeriesTable* DecodeMiniteTrendData_I(const char* code, ReadCursor& c);
SeriesTable* DecodeMiniteTrendData_Bond(const char* code, ReadCursor& c, int32_t priceFactor);
SeriesTable* DecodeMinuteTrendData_IOPV(const char* code, ReadCursor& c);
SeriesTable* DecodeMiniteTrendData_HK(const char* code, ReadCursor& c);
SeriesTable* DecodeMiniteTrendData_OverseaFutures(const char* code, ReadCursor& c);
SeriesTable* DecodeMiniteTrendData_Fx_Gold(const char* code, ReadCursor& c);

// Adds the average-price column (79) to the packet's first trend table when
// the section's row count matches it (or the table is empty); otherwise the
// column is left unread.
void DecodeMiniteAveragePriceData_HK(ZarvPacket* packet, const char* code, ReadCursor& c);

}  // namespace zarv
