// Market event, option and NEEQ bodies; layouts in market_events.h.
#include "decoders/snapshot/market_events.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "codec/codetable.h"
#include "coderules/factor.h"
#include "decoders/common/packet.h"
#include "decoders/common/series_table.h"
#include "log/log.h"

namespace zarv {
namespace {

// Most events one body may announce (AppendEventRecords' budget).
constexpr int64_t kMaxEvents = 819200;

// Listed in wire order. Entry 0 takes the row's option code, and entries 1 to 14 take the fourteen
// numbers that follow the row's factor, so moving or inserting an id shifts the reads after it
// into the wrong columns.
constexpr uint16_t kOtcColumns[] = {130, 294, 296, 282, 2, 8, 3, 75, 74, 77, 76, 21, 11, 31, 41};
// Also wire order, not numeric order: 292 comes before 291. DecodeUserDefOptions reads one number
// per id, so the length of this list sets how much of the body is consumed.
constexpr uint16_t kUserDefColumns[] = {3, 80, 774, 797, 483, 484, 289, 290, 292, 291, 293};
// One row of a NEEQ body, in wire order. Column 332 is scaled by the factor the body carries, the
// others by GetFactor.
constexpr uint16_t kNeeqColumns[] = {102, 331, 332, 333, 334, 806, 805, 807, 809};

// Appends a table sized columns x rows with the ids and their value kinds;
// null (nothing left behind) when it cannot be made. appended tells whether
// the empty table could be made at all (the callers log only a sizing failure).
template <size_t N>
SeriesTable* AppendSizedTable(ZarvPacket* packet, const char* code, const uint16_t (&ids)[N], int32_t rows,
                              bool& appended) {
  // Cleared first, so that a null result with appended still false means the list entry itself
  // could not be made.
  appended = false;
  SeriesTable* t = AppendSeriesTable(packet);
  if (t == nullptr) return nullptr;
  appended = true;
  if (!InitSeriesTable(t, static_cast<int32_t>(N), rows)) {
    // Leave no half-made table in the list, and fill nothing.
    RemoveSeriesTable(packet, t);
    return nullptr;
  }
  CopyCodeField(t->code, code);
  t->period = 0;
  for (size_t k = 0; k < N; ++k) {
    t->indicatorIds[k] = ids[k];
    // SetCellValue chooses the cell's member by this same lookup, so the kind recorded here
    // matches what it stores.
    t->valueKinds[k] = static_cast<uint16_t>(IndicatorValueKind(ids[k]));
  }
  return t;
}

// Walks from e to the end of the list. DecodeMarketEventData calls it after the last event is
// read, so a body that stops at a bad field count is not printed.
void PrintEvents(const CZarvMarketEventData* e) {
  for (; e != nullptr; e = e->next) {
    ZLOG_DEBUG("++++++++++++ Print datas of CZarvMarketEventData +++++++++++++++++++++++");
    ZLOG_DEBUG("Event type  = %d", static_cast<int32_t>(e->eventType));
    ZLOG_DEBUG("Event ID = %d", static_cast<int32_t>(e->eventId));
    ZLOG_DEBUG("Event Data = %d", static_cast<int32_t>(e->eventData));
    ZLOG_DEBUG("Comments = %s", e->comments);
    ZLOG_DEBUG("Field Count = %d", e->fieldCount);
    for (int32_t k = 0; k < e->fieldCount; ++k) {
      ZLOG_DEBUG("  Field%d : index = %d, value = %f", k, static_cast<int32_t>(e->fields[k].index),
                 e->fields[k].value);
    }
  }
}

}  // namespace

void SetCellValue(SeriesCell* cell, uint32_t indicator, int64_t raw, int32_t factor) {
  if (cell == nullptr) return;
  switch (IndicatorValueKind(indicator)) {
    case ZARV_KIND_DOUBLE:
      cell->d = FactorMultiplier(factor) * static_cast<double>(raw);
      break;
    case ZARV_KIND_INT64:
      cell->i64 = ScaleInteger(raw, factor);
      break;
    case ZARV_KIND_INT32:
      // The wide member is cleared before the narrow one is written; where the two share storage,
      // the opposite order would wipe the value just stored.
      cell->i64 = 0;
      // Scaling runs on the 64-bit value and the result is narrowed afterwards.
      cell->i32 = static_cast<int32_t>(ScaleInteger(raw, factor));
      break;
    default:
      break;
  }
}

void SetCellRawValue(SeriesCell* cell, const char* vornCode, uint32_t indicator, int64_t raw) {
  SetCellValue(cell, indicator, raw,
               GetFactor(vornCode != nullptr ? vornCode : "", static_cast<uint16_t>(indicator)));
}

void DecodeMarketEventData(ZarvPacket* packet, ReadCursor& c) {
  const auto f = static_cast<int32_t>(ReadInt(c));
  const uint32_t n = ReadUInt(c);
  if (n == 0) return;
  if (static_cast<int64_t>(n) > c.Remaining() || static_cast<int64_t>(n) > kMaxEvents) {
    ZLOG_ERROR("DecodeMarketEventData: invalid count %u", n);
    return;
  }
  CZarvMarketEventData* first = AppendEventRecords(packet, n);
  if (first == nullptr) {
    ZLOG_ERROR("DecodeMarketEventData: out of memory: %d", static_cast<int32_t>(n));
    return;
  }
  const double priceMultiplier = FactorMultiplier(f);
  CZarvMarketEventData* e = first;
  for (uint32_t i = 0; i < n && e != nullptr; ++i, e = e->next) {
    e->eventType = ReadUInt(c);
    e->eventId = ReadUInt(c);
    e->eventData = ReadUInt(c);
    e->eventExtra = ReadUInt(c);
    ReadStringInto(c, e->code, sizeof(e->code));
    const uint32_t m = ReadUInt(c);
    if (m > 0) {
      // Each field takes at least two bytes: its index and its value.
      MarketEventField* fields = nullptr;
      if (static_cast<int64_t>(m) * 2 <= c.Remaining() && static_cast<int64_t>(m) <= kMaxEventFields) {
        fields = static_cast<MarketEventField*>(std::calloc(m, sizeof(MarketEventField)));
      }
      if (fields == nullptr) {
        ZLOG_ERROR("DecodeMarketEventData: invalid field count %d", static_cast<int32_t>(m));
        return;
      }
      e->fields = fields;
      e->fieldsEnd = fields + m;
      e->fieldsCapacity = fields + m;
      e->fieldCount = static_cast<int32_t>(m);
      for (uint32_t k = 0; k < m; ++k) {
        const uint32_t index = ReadUInt(c);
        const int64_t raw = ReadInt(c);
        // Price fields carry the body's own factor; the rest follow the rules.
        const double mul = KeepsRawValue(index)
                               ? priceMultiplier
                               : FactorMultiplier(GetFactor(e->code, static_cast<uint16_t>(index)));
        fields[k].index = index;
        fields[k].value = mul * static_cast<double>(raw);
      }
    }
    ReadStringInto(c, e->comments, sizeof(e->comments));
  }
  if (log::DebugEnabled()) PrintEvents(first);
}

void DecodeOTCOptionsData(ZarvPacket* packet, const char* vornCode, ReadCursor& c) {
  const uint32_t n = ReadUInt(c);
  if (n < 1) {
    ZLOG_DEBUG("DecodeOTCOptionsData: 766 indical data length is zero");
    return;
  }
  // A row takes at least sixteen bytes (the code's length and fifteen numbers).
  if (static_cast<int64_t>(n) > c.Remaining()) {
    ZLOG_ERROR("DecodeOTCOptionsData: invalid count %u", n);
    return;
  }
  // Filled in by AppendSizedTable and meaningful when the table comes back null.
  bool appended = false;
  SeriesTable* t = AppendSizedTable(packet, vornCode, kOtcColumns, static_cast<int32_t>(n), appended);
  if (t == nullptr) {
    if (appended) ZLOG_ERROR("DecodeOTCOptionsData: out of memory: %d", static_cast<int32_t>(n));
    return;
  }
  t->dataKind = 53;
  SeriesCell** col = t->columns;
  for (int32_t row = 0; row < t->rowCount; ++row) {
    // A null string does not end the row: the cell keeps the null, lookups use an empty code, and
    // the row's numbers are still read so that the next row starts in the right place.
    char* option = ReadStringAlloc(c);
    col[0][row].text = option;  // column 130 is a text column: the table frees it
    const char* optionCode = option != nullptr ? option : "";
    const auto f = static_cast<int32_t>(ReadInt(c));
    // Starts at 1 because column 0 was filled from the code. Cells are addressed column first,
    // then row.
    for (size_t k = 1; k < std::size(kOtcColumns); ++k) {
      const uint16_t id = kOtcColumns[k];
      const int64_t raw = ReadInt(c);
      switch (id) {
        // These six columns use the row's own factor. The rest look theirs up under the option's
        // code, not the vornCode of the table: id 3 is scaled with f, id 294 with
        // GetFactor(optionCode, 294).
        case 282:
        case 3:
        case 75:
        case 74:
        case 21:
        case 11:
          SetCellValue(&col[k][row], id, raw, f);
          break;
        default:
          SetCellRawValue(&col[k][row], optionCode, id, raw);
          break;
      }
    }
  }
}

void DecodeUserDefOptions(ZarvPacket* packet, const char* vornCode, ReadCursor& c) {
  bool appended = false;
  // The body has no row count; it is a single row, hence the fixed 1.
  SeriesTable* t = AppendSizedTable(packet, vornCode, kUserDefColumns, 1, appended);
  if (t == nullptr) {
    if (appended) ZLOG_ERROR("DecodeUserDefOptions: out of memory");
    return;
  }
  t->dataKind = 71;
  // Must be read although it scales nothing, since it stands before the eleven values.
  const int64_t f = ReadInt(c);
  ZLOG_DEBUG("vorncode=%s, factor=%d", t->code, static_cast<int32_t>(f));
  for (size_t k = 0; k < std::size(kUserDefColumns); ++k) {
    const int64_t raw = ReadInt(c);
    // Unscaled, always a double (the factor is only logged).
    t->columns[k][0].d = static_cast<double>(raw);
    ZLOG_DEBUG("id=%d, rawvalue=%" PRId64, static_cast<int>(kUserDefColumns[k]), raw);
  }
}

void DecodeNEEQData(ZarvPacket* packet, const char* vornCode, ReadCursor& c) {
  const uint32_t n = ReadUInt(c);
  if (n < 1 || packet == nullptr) return;
  // A row takes at least nine bytes.
  if (static_cast<int64_t>(n) > c.Remaining()) {
    ZLOG_ERROR("DecodeNEEQData: invalid count %u", n);
    return;
  }
  bool appended = false;
  SeriesTable* t = AppendSizedTable(packet, vornCode, kNeeqColumns, static_cast<int32_t>(n), appended);
  if (t == nullptr) {
    if (appended) ZLOG_ERROR("DecodeNEEQData: out of memory: %d", static_cast<int32_t>(n));
    return;
  }
  t->dataKind = 54;
  const auto f = static_cast<int32_t>(ReadInt(c));
  // One factor per column for the whole body, not one lookup per cell.
  int32_t factors[std::size(kNeeqColumns)];
  for (size_t k = 0; k < std::size(kNeeqColumns); ++k) {
    // The other factors depend on the table's code and the column, not on the row, so they can be
    // settled before the rows are read.
    factors[k] = kNeeqColumns[k] == 332 ? f : GetFactor(t->code, kNeeqColumns[k]);
  }
  // Numbers arrive row by row, so the row loop has to be the outer one: with nine columns, the
  // tenth number belongs to column 0 of row 1.
  for (int32_t row = 0; row < t->rowCount; ++row) {
    for (size_t k = 0; k < std::size(kNeeqColumns); ++k) {
      SetCellValue(&t->columns[k][row], kNeeqColumns[k], ReadInt(c), factors[k]);
    }
  }
}

}  // namespace zarv
