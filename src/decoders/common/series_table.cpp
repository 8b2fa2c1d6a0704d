/*
 * Builds, widens and releases tables stored column by column, and links them into a packet's
 * series list. InitSeriesTable makes the id, kind and column arrays, AddSeriesColumns swaps them
 * for wider ones while keeping the old cell arrays, and FreeSeriesTable gives everything back.
 * Whether a column's cells are texts to delete is decided by its value kind or by a flag byte
 * hidden behind the column pointers. That flag area is found through the column count, so the
 * count and the pointer array must change together.
 */
#include "decoders/common/series_table.h"

#include <cstdlib>
#include <cstring>

#include "decoders/common/packet.h"
#include "decoders/common/snapshot_records.h"

namespace zarv {
namespace {

// The column pointer array is followed, past its columnCount pointers, by one
// flag byte per column: set when the column's cells are heap texts whatever
// its value kind. The host sees only the pointers.
SeriesCell** AllocColumnArray(int32_t columnCount) {
  // With 8-byte pointers, 3 columns take 3 x 8 + 3 = 27 bytes: pointers in bytes 0 to 23, flags in
  // 24 to 26. calloc leaves every column null and unmarked.
  const size_t n = static_cast<size_t>(columnCount);
  return static_cast<SeriesCell**>(std::calloc(1, n * sizeof(SeriesCell*) + n));
}

// columnCount must be the count the array was allocated with; any other value lands inside the
// pointers or past the block.
uint8_t* TextFlags(SeriesCell** columns, int32_t columnCount) {
  return reinterpret_cast<uint8_t*>(columns + columnCount);
}

void ResetArrays(SeriesTable* table) {
  table->columnCount = 0;
  table->rowCount = 0;
  table->indicatorIds = nullptr;
  table->valueKinds = nullptr;
  table->columns = nullptr;
}

// kinds may be null, in which case only the flag bytes tell which columns own texts. A rowCount of
// 0 frees the cell arrays without looking at any cell.
void FreeColumns(SeriesCell** columns, int32_t columnCount, int32_t rowCount, const uint16_t* kinds) {
  if (columns == nullptr) return;
  const uint8_t* flags = TextFlags(columns, columnCount);
  for (int32_t col = 0; col < columnCount; ++col) {
    SeriesCell* cells = columns[col];
    // A column is null when the table has no rows or when its allocation never succeeded.
    if (cells == nullptr) continue;
    const bool texts = flags[col] != 0 || (kinds != nullptr && kinds[col] == ZARV_KIND_TEXT);
    if (texts) {
      for (int32_t row = 0; row < rowCount; ++row) delete[] cells[row].text;
    }
    std::free(cells);
  }
  std::free(columns);
}

}  // namespace

bool InitSeriesTable(SeriesTable* table, int32_t columnCount, int32_t rowCount) {
  if (table == nullptr) return false;
  if (columnCount < 0 || columnCount > kMaxSeriesColumns || rowCount < 0 || rowCount > kMaxSeriesRows)
    return false;
  // The old pointers are overwritten without being freed, so the table must come in empty or its
  // arrays leak.
  table->columnCount = columnCount;
  table->rowCount = rowCount;
  table->indicatorIds = nullptr;
  table->valueKinds = nullptr;
  table->columns = nullptr;
  // rowCount is kept even without columns, so AddSeriesColumns can later give new columns that
  // many cells.
  if (columnCount == 0) return true;
  const size_t n = static_cast<size_t>(columnCount);
  auto* ids = static_cast<uint16_t*>(std::calloc(n, sizeof(uint16_t)));
  auto* kinds = static_cast<uint16_t*>(std::calloc(n, sizeof(uint16_t)));
  SeriesCell** columns = AllocColumnArray(columnCount);
  bool ok = ids != nullptr && kinds != nullptr && columns != nullptr;
  if (ok && rowCount > 0) {
    for (int32_t col = 0; col < columnCount; ++col) {
      columns[col] = static_cast<SeriesCell*>(std::calloc(static_cast<size_t>(rowCount), sizeof(SeriesCell)));
      if (columns[col] == nullptr) {
        ok = false;
        break;
      }
    }
  }
  if (!ok) {
    // No half-built table may reach a packet: give back what was made.
    FreeColumns(columns, columnCount, 0, nullptr);
    std::free(ids);
    std::free(kinds);
    ResetArrays(table);
    return false;
  }
  table->indicatorIds = ids;
  table->valueKinds = kinds;
  table->columns = columns;
  return true;
}

bool AddSeriesColumns(SeriesTable* table, int32_t count, const uint16_t* ids, const uint16_t* kinds) {
  if (table == nullptr || count < 0) return false;
  if (count == 0) return true;
  const int32_t oldCount = table->columnCount;
  // Subtracting from the limit avoids overflow in oldCount + count. With 1990 columns held, a
  // count of 9 fits the maximum of 1999 and 10 is refused.
  if (oldCount < 0 || count > kMaxSeriesColumns - oldCount) return false;
  SeriesTable wider{};
  // Asking for 0 rows yields the id, kind and pointer arrays with every column null, so no cells
  // are allocated for columns that are about to be moved in.
  if (!InitSeriesTable(&wider, oldCount + count, 0)) return false;
  const int32_t rows = table->rowCount;
  // Only the new columns need cells; the old ones move across as they are.
  if (rows > 0) {
    for (int32_t col = oldCount; col < oldCount + count; ++col) {
      wider.columns[col] =
          static_cast<SeriesCell*>(std::calloc(static_cast<size_t>(rows), sizeof(SeriesCell)));
      if (wider.columns[col] == nullptr) {
        // The old column pointers have not been copied yet, so this frees only new cells and the
        // original table stays intact.
        FreeSeriesTable(&wider);
        return false;
      }
    }
  }
  if (oldCount > 0) {
    std::memcpy(wider.indicatorIds, table->indicatorIds, static_cast<size_t>(oldCount) * sizeof(uint16_t));
    std::memcpy(wider.valueKinds, table->valueKinds, static_cast<size_t>(oldCount) * sizeof(uint16_t));
    std::memcpy(wider.columns, table->columns, static_cast<size_t>(oldCount) * sizeof(SeriesCell*));
    // The flags need their own copy because their offset depends on the column count: going from 2
    // to 5 columns moves them from byte 16 to byte 40.
    std::memcpy(TextFlags(wider.columns, wider.columnCount), TextFlags(table->columns, oldCount),
                static_cast<size_t>(oldCount));
  }
  for (int32_t k = 0; k < count; ++k) {
    wider.indicatorIds[oldCount + k] = ids != nullptr ? ids[k] : 0;
    wider.valueKinds[oldCount + k] = kinds != nullptr ? kinds[k] : 0;
  }
  std::free(table->indicatorIds);
  std::free(table->valueKinds);
  std::free(table->columns);  // the cell arrays now belong to wider
  table->indicatorIds = wider.indicatorIds;
  table->valueKinds = wider.valueKinds;
  table->columns = wider.columns;
  table->columnCount = wider.columnCount;
  return true;
}

void FreeSeriesTable(SeriesTable* table) {
  if (table == nullptr) return;
  // Must run before valueKinds is freed and the counts are reset, because it uses all of them to
  // find the texts.
  FreeColumns(table->columns, table->columnCount, table->rowCount, table->valueKinds);
  std::free(table->valueKinds);
  std::free(table->indicatorIds);
  ResetArrays(table);
  DeleteIndicatorItems(table->items);
  table->items = nullptr;
  table->itemCount = 0;
  table->next = nullptr;
}

// The table must come from malloc or calloc. Its next is cleared and its memory freed, so a caller
// walking a list reads next beforehand.
void DeleteSeriesTable(SeriesTable* table) {
  if (table == nullptr) return;
  FreeSeriesTable(table);
  std::free(table);
}

// Works only once the column arrays exist, and does nothing for a column out of range.
// AddSeriesColumns carries the mark over.
void SetSeriesColumnOwnsTexts(SeriesTable* table, int32_t column) {
  if (table == nullptr || table->columns == nullptr || column < 0 || column >= table->columnCount) return;
  TextFlags(table->columns, table->columnCount)[column] = 1;
}

SeriesTable* AppendSeriesTable(ZarvPacket* packet) {
  if (packet == nullptr) return nullptr;
  auto* table = static_cast<SeriesTable*>(std::calloc(1, sizeof(SeriesTable)));
  if (table == nullptr) return nullptr;
  // requireCode has to be false: the new table is zeroed and has no code yet, so true would
  // release it and leave the returned pointer dangling.
  AddSeriesTableOrRelease(packet, table, false);
  return table;
}

// Takes ownership in every case, including a null packet, where the table is released. After a
// call with requireCode set, the caller cannot assume that the table still exists.
void AddSeriesTableOrRelease(ZarvPacket* packet, SeriesTable* table, bool requireCode) {
  if (table == nullptr) return;
  if (packet == nullptr || (requireCode && table->code[0] == '\0')) {
    DeleteSeriesTable(table);
    return;
  }
  AppendNode(packet->seriesHead, packet->seriesTail, packet->seriesCount, table);
}

// The list is singly linked, so the walk carries prev along to close the gap. A table that is not
// in this packet's list is left alone and not released.
void RemoveSeriesTable(ZarvPacket* packet, SeriesTable* table) {
  if (packet == nullptr || table == nullptr) return;
  SeriesTable* prev = nullptr;
  for (SeriesTable* t = packet->seriesHead; t != nullptr; prev = t, t = t->next) {
    if (t != table) continue;
    if (prev != nullptr) {
      prev->next = t->next;
    } else {
      packet->seriesHead = t->next;
    }
    // When the only table is removed prev is null, so head and tail both become null and the next
    // append starts a fresh list.
    if (packet->seriesTail == t) packet->seriesTail = prev;
    --packet->seriesCount;
    DeleteSeriesTable(t);
    return;
  }
}

}  // namespace zarv
