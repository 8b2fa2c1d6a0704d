// Column decoders: one run of stop-bit integers into an array of 8-byte cells,
// and the calendar arithmetic of the date and time columns.
//
// Every decoder takes the output cells (at least n), the row count n and the
// cursor. For n < 1 nothing is read or written (Decode4PricesArray still
// consumes its base value). A null output array writes one error line and
// reads nothing. Delta runs accumulate in 64 bits with two's-complement wrap.
//
// Dates are YYYYMMDD and times HHMMSS integers.
#pragma once

#include <cstdint>

#include "codec/stopbit.h"
#include "zarvcomm.h"

namespace zarv {

// Independent signed reads.
void DecodeIntArray_Int64_NoDiff(SeriesCell* out, int32_t n, ReadCursor& c);
// Independent unsigned reads taken as signed 32-bit, widened.
void DecodeIntArray_UInt32_NoDiff(SeriesCell* out, int32_t n, ReadCursor& c);
// Unsigned start, signed deltas; stops at the end of input.
void DecodeIntArray_UInt32_Diff_Int64(SeriesCell* out, int32_t n, ReadCursor& c);
// Signed start and deltas, each cell (v x mul) / div of the factor; stops at the end of input.
void DecodeIntArray_Int64_Diff_Int64(SeriesCell* out, int32_t n, ReadCursor& c, int32_t factor);
// Unsigned start, signed deltas, each cell v x multiplier (double).
void DecodeDoubleArray_UInt32_Diff_Int64(SeriesCell* out, int32_t n, ReadCursor& c, int32_t factor);
// Signed start and deltas, each cell v x multiplier (double).
void DecodeDoubleArray_Int64_Diff_Int64(SeriesCell* out, int32_t n, ReadCursor& c, int32_t factor);
// K-line prices: a holds each row's base (running 32-bit sum), b, c, d unsigned
// offsets above it; all scaled by the factor's multiplier.
void Decode4PricesArray(SeriesCell* a, SeriesCell* b, SeriesCell* c, SeriesCell* d, int32_t n,
                        ReadCursor& cur, int32_t factor);
// HHMMSS start, then signed second deltas (whole days dropped); stops at the end of input.
void DecodeTimeArray_UInt32_Diff_Int64(SeriesCell* out, int32_t n, ReadCursor& c);
// YYYYMMDD start, then unsigned day deltas; stops at the end of input.
void DecodeDateArray_UInt32_Diff_UInt32(SeriesCell* out, int32_t n, ReadCursor& c);
// Date and time start, then unsigned second deltas; stops at the end of input.
void DecodeDateAndTimeArray_UInt32_Diff_Uint32(SeriesCell* dates, SeriesCell* times, int32_t n,
                                               ReadCursor& c);
// Packed dates (day bits 0..4, month 5..8, year - 1949 in 9..15) with signed deltas on the packed value.
void DecodeQEDateArray_Int64_Diff_Int64(SeriesCell* out, int32_t n, ReadCursor& c);
// One raw bit per row, most significant first: 1 when the bit is clear, 0 when set.
void DecodeIntArray_56_Index(SeriesCell* out, int32_t n, ReadCursor& c);

// YYYYMMDD of the date day - 1 days after the first of month/year (proleptic
// Gregorian); day may lie far outside the month. 0 when year < 1, month is
// outside 1..12, or the result falls before year 1.
int64_t NormalizeDate(int64_t year, int64_t month, int64_t day);
// date plus days; 0 when date's month is outside 1..12 or its day outside 1..32.
int64_t AddDaysToDate(int64_t date, int64_t days);
// date and time plus seconds, carrying whole days into the date. An invalid
// time (hour outside 0..23 or minute outside 0..59) gives time 0 and the date
// validated unchanged.
void AddSecondsToDateTime(int64_t date, int32_t time, int64_t seconds, int64_t& newDate, int32_t& newTime);

}  // namespace zarv
