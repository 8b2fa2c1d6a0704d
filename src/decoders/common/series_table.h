// SeriesTable: one security's series as columns of 8-byte cells.
//
// Ownership: a table owns its id, kind and column arrays, the cell texts of
// its text columns (allocated with new[]) and its counted item array. The
// packet owns its tables and releases them (FreeZarvPacket).
//
// A table that reaches a packet is never half-built: either columnCount and
// rowCount describe allocated arrays, or both are 0 and every pointer is null.
#pragma once

#include <cstdint>

#include "zarvcomm.h"

namespace zarv {

inline constexpr int32_t kMaxSeriesColumns = 1999;
inline constexpr int32_t kMaxSeriesRows = 102399;

// Sizes an empty table: columnCount ids, kinds and zero-filled column arrays of
// rowCount cells. False, table untouched, when a count is out of range; false
// with the table back to empty (counts 0, pointers null) when out of memory.
[[nodiscard]] bool InitSeriesTable(SeriesTable* table, int32_t columnCount, int32_t rowCount);

// Widens the table by count columns of the same rowCount with the given ids and
// kinds (new cells zero). False, table unchanged, when out of range or memory.
[[nodiscard]] bool AddSeriesColumns(SeriesTable* table, int32_t count, const uint16_t* ids,
                                    const uint16_t* kinds);

// Releases every array the table owns (texts of kind-4 and marked columns
// first, then the items) and leaves it empty; clears next. The table itself
// is not freed. A null table is ignored.
void FreeSeriesTable(SeriesTable* table);

// FreeSeriesTable, then frees the table.
void DeleteSeriesTable(SeriesTable* table);

// Marks a column whose cells hold heap texts (new[]) although its value kind
// is not 4, so that FreeSeriesTable frees them; the kind the host sees stays.
void SetSeriesColumnOwnsTexts(SeriesTable* table, int32_t column);

// A new empty table linked at the tail of the packet's series list; null (the
// packet unchanged) when out of memory.
SeriesTable* AppendSeriesTable(ZarvPacket* packet);

// Links table at the tail of the series list; when requireCode is set and the
// table has no code (a failed decode) it is released instead. Null is ignored.
void AddSeriesTableOrRelease(ZarvPacket* packet, SeriesTable* table, bool requireCode);

// Takes table out of the packet's series list and releases it.
void RemoveSeriesTable(ZarvPacket* packet, SeriesTable* table);

}  // namespace zarv
