// History trend and QE data; the wire layouts are drawn in history.h.
#include "decoders/series/history.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec/codetable.h"
#include "coderules/factor.h"
#include "coderules/rule_set.h"
#include "decoders/common/column_decoders.h"
#include "decoders/common/corporate_action.h"
#include "decoders/common/level2.h"
#include "decoders/common/packet.h"
#include "decoders/common/series_table.h"
#include "decoders/common/snapshot_records.h"
#include "decoders/series/symbols.h"
#include "decoders/series/trend.h"
#include "log/log.h"

namespace zarv {
namespace {

// The history marker item that some QE answers carry.
constexpr uint32_t kMarkerIndicator = 103;
constexpr int64_t kMarkerHisType3 = 2100301;
constexpr int64_t kMarkerHisType10 = 2101001;

// Corporate-action texts arrive in buffers of this size.
constexpr uint64_t kActionTextBytes = 256;

// Fills the header from the request values. The two extra values of form 2 are not kept in the
// table; they only help ApplyHistoryMarker decide.
void SetQEHeader(SeriesTable* t, const char* code, uint32_t hisType, uint32_t period, uint32_t p1,
                 uint32_t p2) {
  CopyCodeField(t->code, code);
  t->dataKind = hisType;
  t->period = period;
  t->param1 = p1;
  t->param2 = p2;
  t->param3 = t->param4 = 0;
}

// "Data = v1 v2 ..." for one column, as much as fits one line.
void LogColumnData(const SeriesTable* t, int32_t i, int32_t rows) {
  // Leaves before any formatting, so a column costs nothing here unless debug logging is on.
  if (!log::DebugEnabled()) return;
  char line[1024];
  int used = std::snprintf(line, sizeof(line), "Data =");
  const SeriesCell* cells = t->columns[i];
  // A value is added only while fewer than 992 of the 1024 bytes are used. The longest int64 takes
  // 21 characters with its space and a cut text 23, so the last one still fits whole. The test on
  // used also stops the loop when snprintf fails at the start.
  for (int32_t r = 0; r < rows && used > 0 && static_cast<size_t>(used) < sizeof(line) - 32; ++r) {
    const size_t room = sizeof(line) - static_cast<size_t>(used);
    switch (t->valueKinds[i]) {
      case ZARV_KIND_DOUBLE:
        used += std::snprintf(line + used, room, " %g", cells[r].d);
        break;
      case ZARV_KIND_TEXT:
        used += std::snprintf(line + used, room, " [%.20s]", cells[r].text != nullptr ? cells[r].text : "");
        break;
      default:
        used += std::snprintf(line + used, room, " %" PRId64, cells[r].i64);
        break;
    }
  }
  ZLOG_DEBUG("%s", line);
}

// Stores indicator 103 with raw into the spare item after the parameters, or
// into a grown array when there is no spare.
void AddHistoryMarker(SeriesTable* t, int64_t raw) {
  // itemCount leaves out the spare item. After three parameters the array has four items and
  // itemCount is 3, so the marker goes into items[3] and itemCount becomes 4.
  const int32_t used = t->itemCount > 0 ? t->itemCount : 0;
  // Reached without a spare when the parameter block was refused and items is null, or when the
  // array is already full.
  if (t->items == nullptr || IndicatorItemsCount(t->items) <= used) {
    IndicatorItem* items = NewIndicatorItems(used + 1);
    if (items == nullptr) {
      ZLOG_ERROR("DecodeQEDataPlus: out of memory: %d", used + 1);
      return;
    }
    for (int32_t k = 0; k < used; ++k) {
      // Copies duplicate their texts, so the new array can be dropped on failure while the table
      // keeps its old items intact.
      if (!CopyIndicatorItem(items[k], t->items[k])) {
        DeleteIndicatorItems(items);
        ZLOG_ERROR("DecodeQEDataPlus: out of memory: %d", used + 1);
        return;
      }
    }
    // The old array goes only once every item has been copied.
    DeleteIndicatorItems(t->items);
    t->items = items;
  }
  SetIndicatorValue(&t->items[used], kMarkerIndicator, raw, 0, false);
  t->itemCount = used + 1;
}

void ApplyHistoryMarker(SeriesTable* t, uint32_t hisType, uint32_t p1, uint32_t p2, uint32_t x1,
                        uint32_t x2) {
  // x1 and x2 are 0 unless the message has form 2, so for other forms only p1 and p2 decide. For
  // hisType 10 they are not looked at.
  if (hisType == 3 && x1 == 0 && x2 == 0 && p1 == 0 && p2 == 0) {
    AddHistoryMarker(t, kMarkerHisType3);
  } else if (hisType == 10 && p1 == 0 && p2 == 0) {
    AddHistoryMarker(t, kMarkerHisType10);
  }
}

// A snapshot record with a copy of the table's parameters, for parameter
// blocks with ids of 800 and up. False when it could not be made.
bool AddParameterRecord(ZarvPacket* packet, const SeriesTable* t) {
  // Without parameters there is nothing to copy, and false makes DecodeQEDataPlus log an error.
  if (t->items == nullptr || t->itemCount < 1) return false;
  // Linked into the packet before it has items. If a later step fails, the record stays there,
  // with no items or with the copies made so far followed by fresh ones.
  SnapshotRecord* record = AppendSnapshotRecords(packet, 1);
  if (record == nullptr) return false;
  SetSnapshotCode(record, t->code);
  if (!AllocIndicatorItems(record, t->itemCount)) return false;
  for (int32_t k = 0; k < t->itemCount; ++k) {
    if (!CopyIndicatorItem(record->items[k], t->items[k])) return false;
  }
  return true;
}

}  // namespace

// Works in two steps: periodType gives a base value, then hisType decides whether that base is
// used, combined with p2, or replaced by a value from p1 or p2.
uint32_t QEPeriod(uint32_t periodType, uint32_t hisType, uint32_t p1, uint32_t p2) {
  uint32_t period = 0;
  switch (periodType) {
    case 0:
    case 1:
      period = 10;
      break;
    case 2:
    case 3:
      period = 2;
      break;
    case 4:
      period = 1;
      break;
    case 5:
      period = 0;
      break;
    default:
      // The base stays 0, as for periodType 5, and the work goes on. The error is logged even when
      // hisType then ignores the base.
      ZLOG_ERROR("Unknown period type %u", periodType);
      break;
  }
  switch (hisType) {
    case 1:
    case 3:
    case 42:
    case 43:
    case 44:
      // The low half comes from periodType and the high half from p2: periodType 4 with p2
      // 0x00050003 gives 0x00050001.
      return period | (p2 & 0xFFFF0000u);
    case 2:
      // Only the low half is tested, but the whole of p2 is shifted, so the high half survives: 3
      // gives 13, 12 gives 10, and 0x00010002 gives 0x0001000C.
      return (p2 & 0xFFFFu) < 4 ? p2 + 10 : p2 - 2;
    case 4:
      // Unsigned arithmetic: a p2 of 0 wraps to 4294967295.
      return p2 - 1;
    case 36:
      return p1;
    default:
      return period;
  }
}

void DecodeQEDataOneSeries(SeriesTable* table, int32_t i, int32_t L, ReadCursor& c) {
  // Checked before the first read, so a refused call leaves the cursor unmoved. L may be smaller
  // than the table's row count, never larger.
  if (table == nullptr || table->columns == nullptr || table->indicatorIds == nullptr ||
      table->valueKinds == nullptr || i < 0 || i >= table->columnCount || L > table->rowCount) {
    ZLOG_ERROR("DecodeQEDataOneSeries: no buffer: %d, %d, 0x%p, 0x%p, 0x%p", i, L,
               table != nullptr ? static_cast<void*>(table->columns) : nullptr,
               table != nullptr ? static_cast<void*>(table->indicatorIds) : nullptr,
               table != nullptr ? static_cast<void*>(table->valueKinds) : nullptr);
    return;
  }
  const uint32_t id = ReadUInt(c);
  const uint32_t dataType = ReadUInt(c);
  auto factor = static_cast<int32_t>(ReadUInt(c));
  ZLOG_DEBUG("Symbol = %u, dataType = %u, factor = %d", id, dataType, factor);
  // A column's id comes with its data, so id and kind are stored here and not when the table is
  // sized. Types 2, 4 and 7 override the kind below, because there the wire type decides what the
  // cells hold.
  table->indicatorIds[i] = static_cast<uint16_t>(id);
  table->valueKinds[i] = static_cast<uint16_t>(IndicatorValueKind(id));
  SeriesCell* cells = table->columns[i];
  switch (dataType) {
    case 0:
    case 3: {
      // For a code containing ".SGE", ids 59 and 9 keep the factor from the wire. Other columns
      // have theirs passed through FixFactor, but only while no rules are loaded.
      const bool sgeRaw = std::strstr(table->code, ".SGE") != nullptr && (id == 59 || id == 9);
      if (!RulesLoaded() && !sgeRaw) factor = FixFactor(table->code, static_cast<uint16_t>(id), factor);
      if (L < 1) break;
      // The kind stored above picks the cell member: scaled doubles or scaled integers.
      if (table->valueKinds[i] == ZARV_KIND_DOUBLE) {
        DecodeDoubleArray_Int64_Diff_Int64(cells, L, c, factor);
      } else if (table->valueKinds[i] == ZARV_KIND_INT64) {
        DecodeIntArray_Int64_Diff_Int64(cells, L, c, factor);
      }
      break;
    }
    case 2:
      table->valueKinds[i] = ZARV_KIND_INT64;
      if (L >= 1) DecodeDateArray_UInt32_Diff_UInt32(cells, L, c);
      break;
    case 4:
      // Readers of the table, such as LogColumnData, go by this kind to use the cell's text
      // pointer, so it must be set whatever IndicatorValueKind gave for the id.
      table->valueKinds[i] = ZARV_KIND_TEXT;
      for (int32_t r = 0; r < L; ++r) cells[r].text = ReadStringAlloc(c);
      break;
    case 7: {
      table->valueKinds[i] = ZARV_KIND_TEXT;
      char raw[kActionTextBytes];
      for (int32_t r = 0; r < L; ++r) {
        // The one buffer is overwritten for every row; the cell keeps what CorporateActionText
        // returns, not the buffer.
        ReadStringInto(c, raw, sizeof(raw));
        cells[r].text = CorporateActionText(raw);
      }
      break;
    }
    default:
      // The id and the kind looked up from it stay in the table, but no cells are read or logged.
      ZLOG_ERROR("DecodeQEDataOneSeries: Invalid qe value type: %u", dataType);
      return;
  }
  LogColumnData(table, i, L);
}

// The result is no success flag: true means that an id of 800 or more was seen, which asks the
// caller for a parameter record. False covers both a failed block and one with only lower ids.
bool DecodeQEDataParameters(SeriesTable* table, ReadCursor& c) {
  ZLOG_DEBUG("----------- Decode Parameters -----------");
  const uint32_t n = ReadUInt(c);
  // Refuses counts that are negative as int32 and counts above the bytes left, before any
  // allocation.
  if (static_cast<int32_t>(n) < 0 || static_cast<int64_t>(n) > c.Remaining()) {
    ZLOG_ERROR("DecodeQEDataParameters: invalid count: %u", n);
    return false;
  }
  // With a null table only the count is consumed. DecodeQEDataPlus uses this for hisType 11.
  if (table == nullptr) return false;
  const auto count = static_cast<int32_t>(n);
  // One item more than the parameters, kept free for AddHistoryMarker. As arrays end at 1999
  // items, 1998 parameters are the most that fit; 1999 would need 2000 and fail.
  IndicatorItem* items = NewIndicatorItems(count + 1);
  if (items == nullptr) {
    ZLOG_ERROR("DecodeQEDataParameters: out of memory: %d", count + 1);
    return false;
  }
  // Earlier items are released only once the new array exists, so a failed allocation leaves the
  // table as it was.
  DeleteIndicatorItems(table->items);
  table->items = items;
  table->itemCount = count;
  bool high = false;
  for (int32_t k = 0; k < count; ++k) {
    const uint32_t id = ReadUInt(c);
    const auto factor = static_cast<int32_t>(ReadUInt(c));
    const int64_t value = ReadInt(c);
    SetIndicatorValue(&items[k], id, value, factor, false);
    // Once set, the flag stays set, and logging starts with it: for ids 5, 801, 7 the second and
    // third are logged.
    if (id >= 800) high = true;
    if (high) ZLOG_DEBUG("ind = %u, factor = %d, value = %" PRId64, id, factor, value);
  }
  return high;
}

// Returns null when the packet cannot be allocated or the series table is refused; the other early
// exits return the packet with whatever it holds by then.
ZarvPacket* DecodeQEDataPlus(ReadCursor& c) {
  ZLOG_DEBUG("--------------- DecodeQEDataPlus ---------------");
  ZarvPacket* packet = NewZarvPacket();
  if (packet == nullptr) return nullptr;
  const uint32_t form = ReadUInt(c);
  char code[32] = {};
  ReadVornCode(code, c);
  if (code[0] == '\0') return packet;

  const uint32_t hisType = ReadUInt(c);
  const uint32_t p1 = ReadUInt(c);
  const uint32_t p2 = ReadUInt(c);
  uint32_t x1 = 0;
  uint32_t x2 = 0;
  // Form 2 alone puts two more values between p2 and the series length; skipping them would shift
  // every later field.
  if (form == 2) {
    x1 = ReadUInt(c);
    x2 = ReadUInt(c);
  }
  const int64_t L = ReadUInt(c);
  const uint32_t periodType = ReadUInt(c);
  const int64_t K = ReadUInt(c);
  const uint32_t period = QEPeriod(periodType, hisType, p1, p2);
  ZLOG_DEBUG("vornCode = %s, HisType = %u, Period = %u", code, hisType, period);
  ZLOG_DEBUG("Series Count = %" PRId64 ", Series Length = %" PRId64, K, L);

  // No rows means no series on the wire: the answer is a header and its parameters. K has been
  // read but plays no part.
  if (L < 1) {
    SeriesTable* table = AppendSeriesTable(packet);
    if (table == nullptr) {
      ZLOG_ERROR("DecodeQEDataPlus: His: %d", 0);
      return packet;
    }
    SetQEHeader(table, code, hisType, period, p1, p2);
    // The record is copied before the marker is added, so item 103 appears in the table only. If
    // the record fails, the marker is left out as well.
    if (DecodeQEDataParameters(table, c) && !AddParameterRecord(packet, table)) {
      ZLOG_ERROR("DecodeQEDataPlus: His: %d", table->itemCount);
      return packet;
    }
    ApplyHistoryMarker(table, hisType, p1, p2, x1, x2);
    return packet;
  }

  // This type carries two order queues instead of columns, so no series table is made.
  if (hisType == 11) {
    for (int q = 0; q < 2; ++q) {
      L2OrderQueue* queue = AppendQueueRecord(packet);
      if (queue != nullptr) DecodeL2OrderQueueSeries(code, queue, c);
    }
    (void)DecodeQEDataParameters(nullptr, c);
    return packet;
  }

  // Every cell takes at least one byte; the counts are checked in 64 bits
  // before they become table sizes.
  auto* table = static_cast<SeriesTable*>(std::calloc(1, sizeof(SeriesTable)));
  if (table != nullptr) SetQEHeader(table, code, hisType, period, p1, p2);
  // The order of the tests matters. L is at least 1 here, so the division is defined and avoids a
  // product: with 1000 bytes left and 300 rows, at most 3 columns pass. InitSeriesTable comes
  // last, when both counts are within the limits and can be narrowed.
  if (table == nullptr || K > c.Remaining() / L || K > kMaxSeriesColumns || L > kMaxSeriesRows ||
      !InitSeriesTable(table, static_cast<int32_t>(K), static_cast<int32_t>(L))) {
    // The table is not linked to the packet yet, so each has to be released by itself.
    DeleteSeriesTable(table);
    FreeZarvPacket(packet);
    ZLOG_ERROR("DecodeQEDataPlus: HisData: %" PRId64 ", %" PRId64, K, L);
    return nullptr;
  }
  ZLOG_DEBUG("----------- Decode QEData Series -----------");
  for (int32_t i = 0; i < table->columnCount; ++i) DecodeQEDataOneSeries(table, i, table->rowCount, c);
  // Linked before the parameters are read, so the return below needs no cleanup of its own.
  AddSeriesTableOrRelease(packet, table, false);
  if (DecodeQEDataParameters(table, c) && !AddParameterRecord(packet, table)) {
    ZLOG_ERROR("DecodeQEDataPlus: HisData: %d", table->itemCount);
    return packet;
  }
  ApplyHistoryMarker(table, hisType, p1, p2, x1, x2);
  return packet;
}

ZarvPacket* DecodeHisTrendData(ReadCursor& c) {
  ZLOG_DEBUG("---------------- DecodeHisTrendData --------------------");
  ZarvPacket* packet = NewZarvPacket();
  if (packet == nullptr) return nullptr;
  if (ReadUInt(c) == 0) return packet;

  char code[32] = {};
  // The code is used for the log only, but it must be read to bring the cursor to the date.
  ReadVornCode(code, c);
  ZLOG_DEBUG("vorncode=%s", code);
  (void)ToRealVornCode(code);
  ZLOG_DEBUG("real vorncode=%s", code);

  const uint32_t date = ReadUInt(c);
  const uint32_t marker = ReadUInt(c);
  ZLOG_DEBUG("date = %u", date);
  // Unless the next two values are 1 and 6, the packet goes back empty and the rest stays unread.
  if (marker != 1) return packet;
  if (ReadUInt(c) != 6) return packet;

  // Symbols, two unused values and the trend follow one another on the wire, so these reads cannot
  // change places.
  DecodeSymbolsData(packet, c);
  (void)ReadUInt(c);
  (void)ReadUInt(c);
  // A null trend (out of memory) merges as nothing.
  MergeZarvPacket(packet, DecodeFormalizedTrend(c));
  // The date waits until after the merge because the packet has no table of its own before these
  // steps; it goes to the first one in the list.
  if (packet->seriesHead != nullptr) packet->seriesHead->param1 = date;

  // Skips six trailing bytes without passing the end: at position 90 of 100 it moves to 96, at 96
  // it stops at 100.
  c.position = c.Remaining() > 6 ? c.position + 6 : c.length;
  return packet;
}

}  // namespace zarv
