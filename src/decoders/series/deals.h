// Recent deals (message 18, and the deals section behind a minute trend in
// message 17), plus the column kit that the trend and K-line members share.
//
// Deals section:
//   rows (unsigned)
//   rows < 1:  one further unsigned value, nothing else
//   otherwise: the member's columns in table order
//     _SHSZ_I  puts a second row count between its 8 and 59 columns
//     _A       puts transactions and deal count (unsigned) between 56 and 92,
//              and sends 92 only when transactions >= 1
//
// Message 18:
//   securityCount (unsigned; only the first is decoded) | code | deals section
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "codec/stopbit.h"
#include "zarvcomm.h"

namespace zarv {

// --- Column kit ---------------------------------------------------------------

// How one column travels. A form that fills several columns (date and time:
// two, four prices: four) stands on its first column; the columns it fills
// after that are kFilled.
enum class ColumnForm : uint8_t {
  kTime,        // DecodeTimeArray_UInt32_Diff_Int64
  kDate,        // DecodeDateArray_UInt32_Diff_UInt32
  kDateTime,    // DecodeDateAndTimeArray_UInt32_Diff_Uint32 into this and the next column
  kPrice,       // DecodeDoubleArray_UInt32_Diff_Int64 with GetFactor(code, id)
  kPriceFixed,  // DecodeDoubleArray_UInt32_Diff_Int64 with the column's own factor
  kPriceMsg,    // DecodeDoubleArray_UInt32_Diff_Int64 with the message's factor
  kRatio,       // DecodeIntArray_Int64_Diff_Int64 with the column's own factor
  kRatioRule,   // DecodeIntArray_Int64_Diff_Int64 with GetFactor(code, id)
  kUIntDiff,    // DecodeIntArray_UInt32_Diff_Int64
  kNoDiff,      // DecodeIntArray_Int64_NoDiff
  kFlags,       // DecodeIntArray_56_Index
  kFourPrices,  // Decode4PricesArray into this and the next three columns, message factor
  kFilled,      // filled by the form before it
};

struct ColumnPlan {
  uint16_t id;
  ColumnForm form;
  int8_t factor;  // kPriceFixed and kRatio
};

// Largest row count a series member accepts (102,400 rows are refused).
inline constexpr uint32_t kMaxMemberRows = 102399;

enum class SizeResult { kSized, kTooMany, kNoRoom, kNoMemory };

// Sizes table for rows rows of count columns with the given ids, kinds from
// IndicatorValueKind. Refused, table left without columns: rows above
// kMaxMemberRows (taken as unsigned: kTooMany), more rows than bytes left in
// the cursor (every row costs at least one byte: kNoRoom), or no memory.
SizeResult SizeSeriesColumns(SeriesTable* table, uint32_t rows, const ColumnPlan* plans, int32_t count,
                             const ReadCursor& c);

// Decodes columns [from, to) of plans into table (sized by SizeSeriesColumns).
// Factor lookups happen once per column, before its run. Nothing is read
// when the table has no rows.
void DecodeSeriesColumns(SeriesTable* table, const ColumnPlan* plans, int32_t from, int32_t to, ReadCursor& c,
                         int32_t messageFactor);

// Writes the refusal of a member's row count to the error log: "<member>:
// out of memory: %d" for too many rows or no memory ("out of memory %d" when
// noColon), "<member>: invalid count %d" when the rows cannot fit the bytes left.
void LogRowRefusal(const char* member, SizeResult result, uint32_t rows, bool noColon = false);

// Copies code (null: empty) into a table's code field, cut to 31 characters
// and zero-filled after it.
void CopySeriesCode(char (&dest)[32], const char* code);

// A zeroed heap table with code (cut to 31 characters), dataKind and period.
SeriesTable* NewSeriesTable(const char* code, uint32_t dataKind, uint32_t period);

// True when type equals one of names exactly (case-sensitive).
bool TypeIsOneOf(const char* type, std::initializer_list<const char*> names);

// --- Deals ----------------------------------------------------------------------

// Message 18: one deals table (period 1) for the first security, routed by
// security type; null only when the packet cannot be allocated.
ZarvPacket* DecodeLast24DealData(ReadCursor& c);

// Fills table (already appended to packet): five columns 2, 3, 8, 56, 92 and,
// for a positive transaction count, one SnapshotRecord with indicator 71.
void DecodeLast24Deal_A(ZarvPacket* packet, SeriesTable* table, const char* code, ReadCursor& c);

// Each returns a new deals table, or null when the section has no rows (one
// further value consumed) or the table cannot be allocated. A refused row count
// gives the table without columns.
SeriesTable* DecodeLast24Deal_HK(const char* code, ReadCursor& c);
SeriesTable* DecodeLast24Deal_Futures(const char* code, ReadCursor& c);
SeriesTable* DecodeLast24Deal_SHSZ_I(const char* code, ReadCursor& c);
SeriesTable* DecodeLast24Deal_I(const char* code, ReadCursor& c);
SeriesTable* DecodeLast24Deal_HI(const char* code, ReadCursor& c);
SeriesTable* DecodeLast24Deal_OverseaFutures(const char* code, ReadCursor& c);
SeriesTable* DecodeLast24Deal_Fx_Gold(const char* code, ReadCursor& c);

}  // namespace zarv
