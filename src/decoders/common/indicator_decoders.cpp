// Decoders of the structured indicators: a count and rows (price ladders,
// dividend history, list texts), level-2 streams and queues, texts.
//
// Item form (57, 58, 1091, 1092):   n U | columns, each one run of n cells
// Item form (1089, 1090), n rows cut to 20:
//   p S | a S | b S | k S | k > 0: v S | up to k-1 deltas S (comma-separated running sums)
// Item form (150), n rows:          days U | value U | plan text (string)
// Record form (89, 90, 93):         level-2 stream table | 89/93: n U; 90: a U | b S
// Record form (91):                 level-2 queue
// Record form (152, 156):           n U | date run | value run
#include "decoders/common/indicator_decoders.h"

#include <charconv>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "decoders/common/column_decoders.h"
#include "decoders/common/corporate_action.h"
#include "decoders/common/level2.h"
#include "decoders/common/series_table.h"
#include "decoders/common/snapshot_records.h"
#include "log/log.h"

namespace zarv {
namespace {

// 1089 and 1090 keep at most this many rows.
constexpr int32_t kMaxListRows = 20;

// The integer part of a logged price, without the undefined conversion of an
// out-of-range double (NaN and overflow give the nearest bound or 0).
int64_t WholePart(double v) {
  if (!(v > -9.2e18 && v < 9.2e18)) return v > 0 ? INT64_MAX : (v < 0 ? INT64_MIN : 0);
  return static_cast<int64_t>(v);
}

SeriesTable* NewTable() { return static_cast<SeriesTable*>(std::calloc(1, sizeof(SeriesTable))); }

void SetTableCode(SeriesTable* t, const char* code) {
  std::memset(t->code, 0, sizeof(t->code));
  if (code != nullptr) std::strncpy(t->code, code, sizeof(t->code) - 1);
}

// Sizes a new table to the ids (kinds from the numbers). False when the rows
// cannot all be present in the bytes left (each cell takes at least one) or
// the arrays cannot be made; the table then stays empty.
template <size_t N>
bool SizeTable(SeriesTable* t, const uint16_t (&ids)[N], int32_t rows, const ReadCursor& c) {
  if (rows > c.Remaining() || !InitSeriesTable(t, static_cast<int32_t>(N), rows)) return false;
  for (size_t k = 0; k < N; ++k) {
    t->indicatorIds[k] = ids[k];
    t->valueKinds[k] = static_cast<uint16_t>(IndicatorValueKind(ids[k]));
  }
  return true;
}

bool SlotValid(const SnapshotRecord* record, int32_t slot) {
  return record != nullptr && record->items != nullptr && slot >= 0 && slot < record->itemCount;
}

void LogBadSlot(const char* name, const SnapshotRecord* record, int32_t slot, const char* code) {
  ZLOG_ERROR("%s: 0x%p, count %d, quote %d, %s", name,
             record != nullptr ? static_cast<const void*>(record->items) : nullptr,
             record != nullptr ? record->itemCount : 0, slot, code != nullptr ? code : "");
}

// A kind-3 item with id and value v (the appended level-2 counts).
void SetCountItem(IndicatorItem& item, uint16_t id, int64_t v) {
  item.id = id;
  item.kind = ZARV_KIND_INT64;
  item.value.i64 = v;
}

// Appends the count items (kind 3) to the record, and gives the table its own
// copy of them. The record's item array is replaced: no item pointer taken
// before this call is used after it.
void AddCountItems(SnapshotRecord* record, SeriesTable* t, const uint16_t* ids, const int64_t* values,
                   int32_t n) {
  uint16_t kinds[2] = {ZARV_KIND_INT64, ZARV_KIND_INT64};
  if (AppendIndicatorItems(record, ids, kinds, n)) {
    IndicatorItem* added = record->items + (record->itemCount - n);
    for (int32_t k = 0; k < n; ++k) SetCountItem(added[k], ids[k], values[k]);
  }
  if (IndicatorItem* own = NewIndicatorItems(n); own != nullptr) {
    for (int32_t k = 0; k < n; ++k) SetIndicatorValue(&own[k], ids[k], values[k], 0, false);
    t->items = own;
    t->itemCount = n;
  }
}

// --- Count-and-runs tables (57, 58, 1091, 1092) -----------------------------

enum class Run { kUInt32NoDiff, kPrices, kInt64Diff };

template <size_t N>
struct RunTable {
  const char* name;    // "Decode_1091_IndIndex"
  const char* numTag;  // "num1091"
  uint16_t indicator;
  uint16_t ids[N];
  Run runs[N];
  uint32_t dataKind;
  uint32_t period;
};

constexpr RunTable<1> k57 = {"Decode_57_IndIndex", "num57", 57, {57}, {Run::kUInt32NoDiff}, 4, 1};
constexpr RunTable<1> k58 = {"Decode_58_IndIndex", "num58", 58, {58}, {Run::kUInt32NoDiff}, 4, 1};
constexpr RunTable<3> k1091 = {"Decode_1091_IndIndex",
                               "num1091",
                               1091,
                               {10001, 10002, 10003},
                               {Run::kPrices, Run::kInt64Diff, Run::kInt64Diff},
                               90,
                               1};
constexpr RunTable<3> k1092 = {"Decode_1092_IndIndex",
                               "num1092",
                               1092,
                               {10004, 10005, 10006},
                               {Run::kPrices, Run::kInt64Diff, Run::kInt64Diff},
                               91,
                               0};

template <size_t N>
SeriesTable* DecodeRunTable(const RunTable<N>& shape, IndicatorItem* item, const char* code, ReadCursor& c) {
  const auto n = static_cast<int32_t>(ReadUInt(c));
  ZLOG_DEBUG("Decode: %s = %d", shape.numTag, n);
  SetIndicatorValue(item, shape.indicator, n, 0, false);
  if (n < 1) return nullptr;
  SeriesTable* t = NewTable();
  if (t == nullptr) return nullptr;
  if (!SizeTable(t, shape.ids, n, c)) {
    ZLOG_ERROR("%s: out of memory: %d", shape.name, n);
    return t;  // no code: the caller releases it
  }
  SetTableCode(t, code);
  t->dataKind = shape.dataKind;
  t->period = shape.period;
  for (size_t k = 0; k < N; ++k) {
    SeriesCell* cells = t->columns[k];
    switch (shape.runs[k]) {
      case Run::kUInt32NoDiff:
        DecodeIntArray_UInt32_NoDiff(cells, n, c);
        break;
      case Run::kPrices:
        DecodeDoubleArray_Int64_Diff_Int64(cells, n, c, 3);
        break;
      case Run::kInt64Diff:
        DecodeIntArray_Int64_Diff_Int64(cells, n, c, 0);
        break;
    }
  }
  if (log::DebugEnabled()) {
    if (shape.runs[0] == Run::kUInt32NoDiff) {
      ZLOG_DEBUG("The %d data are:", static_cast<int>(shape.indicator));
      try {
        std::string line;
        char digits[24];
        for (int32_t r = 0; r < n; ++r) {
          auto res = std::to_chars(digits, digits + sizeof(digits), t->columns[0][r].i64);
          line.append(digits, res.ptr);
          line.push_back(',');
        }
        ZLOG_DEBUG("%s", line.c_str());
      } catch (const std::bad_alloc&) {
        // A debug line is not worth failing the decode for.
      }
    } else {
      ZLOG_DEBUG("  price = %d ~ %d", static_cast<int32_t>(WholePart(t->columns[0][0].d)),
                 static_cast<int32_t>(WholePart(t->columns[0][n - 1].d)));
    }
  }
  return t;
}

// --- List rows (1089, 1090) ---------------------------------------------------

// Reads the number list of one row (k numbers: a start, then up to k-1 deltas,
// stopping at the end of input) and returns it as comma-separated running
// sums, at most 10k characters. The text is sized from what is actually
// printed; when it cannot be allocated the numbers are still consumed and the
// text is empty (null only when even that cannot be made).
char* ReadListText(ReadCursor& c, int64_t k) {
  if (k <= 0) return new (std::nothrow) char[1]{};
  // 10k characters at most, without overflowing for any k from the wire.
  const uint64_t limit =
      static_cast<uint64_t>(k) > UINT64_MAX / 10 ? UINT64_MAX : static_cast<uint64_t>(k) * 10;
  auto walk = [k, limit](ReadCursor& cur, char* out) -> uint64_t {
    uint64_t len = 0;
    char digits[24];
    uint64_t v = static_cast<uint64_t>(ReadInt(cur));
    for (int64_t i = 0;; ++i) {
      if (i > 0) {
        if (len < limit) {
          if (out != nullptr) out[len] = ',';
          ++len;
        }
      }
      const auto res = std::to_chars(digits, digits + sizeof(digits), static_cast<int64_t>(v));
      const auto width = static_cast<uint64_t>(res.ptr - digits);
      const uint64_t take = len >= limit ? 0 : (limit - len < width ? limit - len : width);
      if (out != nullptr) std::memcpy(out + len, digits, take);
      len += take;
      if (i + 1 >= k || cur.AtEnd()) break;
      // Running sum with two's-complement wrap.
      v += static_cast<uint64_t>(ReadInt(cur));
    }
    return len;
  };
  ReadCursor probe = c;
  const uint64_t length = walk(probe, nullptr);
  char* text = length < SIZE_MAX ? new (std::nothrow) char[length + 1] : nullptr;
  if (text == nullptr) {
    c = probe;  // consumed all the same
    return new (std::nothrow) char[1]{};
  }
  walk(c, text);
  text[length] = '\0';
  return text;
}

struct ListTable {
  const char* name;
  const char* numTag;
  uint16_t indicator;
  uint16_t ids[4];
  uint32_t dataKind;
  uint32_t period;
};

constexpr ListTable k1089 = {"Decode_1089_IndIndex", "num1089", 1089, {10007, 10008, 10009, 10010}, 92, 1};
constexpr ListTable k1090 = {"Decode_1090_IndIndex", "num1090", 1090, {10011, 10012, 10013, 10014}, 93, 0};

SeriesTable* DecodeListTable(const ListTable& shape, IndicatorItem* item, const char* code, ReadCursor& c) {
  const auto n = static_cast<int32_t>(ReadUInt(c));
  ZLOG_DEBUG("Decode: %s = %d", shape.numTag, n);
  SetIndicatorValue(item, shape.indicator, n, 0, false);  // the count as sent, before the cut
  if (n < 1) return nullptr;
  SeriesTable* t = NewTable();
  if (t == nullptr) return nullptr;
  const int32_t rows = n < kMaxListRows ? n : kMaxListRows;
  if (!SizeTable(t, shape.ids, rows, c)) {
    ZLOG_ERROR("%s: out of memory: %d", shape.name, n);
    return t;
  }
  // The fourth column holds heap texts under a numeric kind: the table frees them.
  SetSeriesColumnOwnsTexts(t, 3);
  SetTableCode(t, code);
  t->dataKind = shape.dataKind;
  t->period = shape.period;
  for (int32_t r = 0; r < rows; ++r) {
    t->columns[0][r].d = static_cast<double>(ReadInt(c)) * 0.001;
    t->columns[1][r].i64 = ReadInt(c);
    t->columns[2][r].i64 = ReadInt(c);
    const int64_t k = ReadInt(c);
    t->columns[3][r].text = ReadListText(c, k);
  }
  ZLOG_DEBUG("  price = %" PRId64 " ~ %" PRId64, WholePart(t->columns[0][0].d),
             WholePart(t->columns[0][rows - 1].d));
  return t;
}

// --- Record-form helpers --------------------------------------------------------

// Level-2 stream table, then its counts; see the record-form table above.
enum class Stream { kOrders, kDeals, kReverts };

SeriesTable* DecodeStreamMember(const char* name, Stream stream, uint16_t indicator, SnapshotRecord* record,
                                const char* code, int32_t slot, ReadCursor& c) {
  SeriesTable* t = NewTable();
  if (t == nullptr) return nullptr;
  switch (stream) {
    case Stream::kOrders:
      DecodeL2OrdersData(code, t, c);
      break;
    case Stream::kDeals:
      DecodeL2DealData(code, t, c);
      break;
    case Stream::kReverts:
      DecodeL2DealRevertData(code, t, c);
      break;
  }
  int64_t values[2] = {ReadUInt(c), 0};
  if (stream == Stream::kDeals) values[1] = ReadInt(c);
  if (!SlotValid(record, slot)) {
    LogBadSlot(name, record, slot, code);
    DeleteSeriesTable(t);
    return nullptr;
  }
  SetSnapshotCode(record, code);
  SetIndicatorValue(&record->items[slot], indicator, values[0], 0, false);
  switch (stream) {
    case Stream::kOrders: {
      const uint16_t ids[] = {329};
      AddCountItems(record, t, ids, values, 1);
      break;
    }
    case Stream::kDeals: {
      const uint16_t ids[] = {327, 350};
      AddCountItems(record, t, ids, values, 2);
      break;
    }
    case Stream::kReverts: {
      const uint16_t ids[] = {328};
      AddCountItems(record, t, ids, values, 1);
      break;
    }
  }
  return t;
}

SeriesTable* DecodeDatedValues(const char* name, bool qeDates, SnapshotRecord* record, const char* code,
                               uint32_t indIndex, int32_t slot, ReadCursor& c) {
  if (!SlotValid(record, slot)) {
    LogBadSlot(name, record, slot, code);
    return nullptr;
  }
  const auto n = static_cast<int32_t>(ReadUInt(c));
  SetIndicatorValue(&record->items[slot], indIndex, n, 0, false);
  if (n < 1) return nullptr;
  SetSnapshotCode(record, code);
  SeriesTable* t = NewTable();
  if (t == nullptr) return nullptr;
  constexpr uint16_t kIds[] = {1, 152};
  if (!SizeTable(t, kIds, n, c)) {
    ZLOG_ERROR("%s: out of memory: %d", name + sizeof("CZarvDecoder::") - 1, n);
    return t;
  }
  SetTableCode(t, code);
  t->dataKind = 6;
  t->period = 0;
  if (qeDates) {
    DecodeQEDateArray_Int64_Diff_Int64(t->columns[0], n, c);
  } else {
    DecodeDateArray_UInt32_Diff_UInt32(t->columns[0], n, c);
  }
  DecodeIntArray_Int64_Diff_Int64(t->columns[1], n, c, 0);
  return t;
}

}  // namespace

// --- Item form ------------------------------------------------------------------

SeriesTable* Decode_57_IndIndex(IndicatorItem* item, const char* vornCode, ReadCursor& c) {
  return DecodeRunTable(k57, item, vornCode, c);
}
SeriesTable* Decode_58_IndIndex(IndicatorItem* item, const char* vornCode, ReadCursor& c) {
  return DecodeRunTable(k58, item, vornCode, c);
}
SeriesTable* Decode_1091_IndIndex(IndicatorItem* item, const char* vornCode, ReadCursor& c) {
  return DecodeRunTable(k1091, item, vornCode, c);
}
SeriesTable* Decode_1092_IndIndex(IndicatorItem* item, const char* vornCode, ReadCursor& c) {
  return DecodeRunTable(k1092, item, vornCode, c);
}
SeriesTable* Decode_1089_IndIndex(IndicatorItem* item, const char* vornCode, ReadCursor& c) {
  return DecodeListTable(k1089, item, vornCode, c);
}
SeriesTable* Decode_1090_IndIndex(IndicatorItem* item, const char* vornCode, ReadCursor& c) {
  return DecodeListTable(k1090, item, vornCode, c);
}

SeriesTable* Decode_150_IndIndex(IndicatorItem* item, const char* vornCode, ReadCursor& c) {
  const auto n = static_cast<int32_t>(ReadUInt(c));
  ZLOG_DEBUG("Decode: num150 = %d", n);
  SetIndicatorValue(item, 150, n, 0, false);
  if (n < 1) return nullptr;
  SeriesTable* t = NewTable();
  if (t == nullptr) return nullptr;
  constexpr uint16_t kIds[] = {1, 150, 153};
  if (!SizeTable(t, kIds, n, c)) {
    ZLOG_ERROR("Decode_150_IndIndex: out of memory: %d", n);
    DeleteSeriesTable(t);
    return nullptr;
  }
  SetTableCode(t, vornCode);
  t->dataKind = 8;
  t->period = 0;
  const double multiplier = FactorMultiplier(5);
  for (int32_t r = 0; r < n; ++r) {
    const uint32_t days = ReadUInt(c);
    const auto v = static_cast<int32_t>(ReadUInt(c));
    char* plan = ReadStringAlloc(c);
    t->columns[0][r].i64 = AddDaysToDate(19900101, days);
    t->columns[1][r].d = static_cast<double>(v) * multiplier;
    t->columns[2][r].text = CorporateActionText(plan);
    delete[] plan;
  }
  return t;
}

// --- Record form ------------------------------------------------------------------

SeriesTable* Decode_93_IndIndex(SnapshotRecord* record, const char* vornCode, uint32_t indIndex, int32_t slot,
                                ReadCursor& c) {
  return DecodeStreamMember("CZarvDecoder::Decode_93_IndIndex", Stream::kOrders, 93, record, vornCode, slot,
                            c);
}

SeriesTable* Decode_89_IndIndex(SnapshotRecord* record, const char* vornCode, uint32_t indIndex, int32_t slot,
                                ReadCursor& c) {
  return DecodeStreamMember("CZarvDecoder::Decode_89_IndIndex", Stream::kReverts, 89, record, vornCode, slot,
                            c);
}

SeriesTable* Decode_90_IndIndex(SnapshotRecord* record, const char* vornCode, uint32_t indIndex, int32_t slot,
                                ReadCursor& c) {
  return DecodeStreamMember("CZarvDecoder::Decode_90_IndIndex", Stream::kDeals, 90, record, vornCode, slot,
                            c);
}

L2OrderQueue* Decode_91_IndIndex(SnapshotRecord* record, const char* vornCode, uint32_t indIndex,
                                 int32_t slot, ReadCursor& c) {
  L2OrderQueue* q = NewL2OrderQueue();
  if (q == nullptr) return nullptr;
  DecodeL2OrderQueueData(vornCode, q, c);
  if (!SlotValid(record, slot)) {
    LogBadSlot("CZarvDecoder::Decode_91_IndIndex", record, slot, vornCode);
    DeleteL2OrderQueue(q);
    return nullptr;
  }
  SetSnapshotCode(record, vornCode);
  SetIndicatorValue(&record->items[slot], 91, 91, 0, false);
  return q;
}

SeriesTable* Decode_156_IndIndex(SnapshotRecord* record, const char* vornCode, uint32_t indIndex,
                                 int32_t slot, ReadCursor& c) {
  return DecodeDatedValues("CZarvDecoder::Decode_156_IndIndex", false, record, vornCode, indIndex, slot, c);
}

SeriesTable* Decode_152_IndIndex(SnapshotRecord* record, const char* vornCode, uint32_t indIndex,
                                 int32_t slot, ReadCursor& c) {
  return DecodeDatedValues("CZarvDecoder::Decode_152_IndIndex", true, record, vornCode, indIndex, slot, c);
}

// --- In-place form ------------------------------------------------------------------

void Decode_String_IndIndex(SnapshotRecord* record, uint32_t indIndex, int32_t slot, ReadCursor& c) {
  char* text = ReadStringAlloc(c);
  if (!SlotValid(record, slot)) {
    // The text is consumed all the same, so that the next field starts in place.
    LogBadSlot("CZarvDecoder::Decode_String_IndIndex", record, slot, "");
    delete[] text;
    return;
  }
  ZLOG_DEBUG("----indIndex = %d, String Value = %s", static_cast<int>(indIndex), text != nullptr ? text : "");
  SetIndicatorText(&record->items[slot], indIndex, text);
}

void Decode_other_IndIndex(SnapshotRecord* record, const char* vornCode, uint32_t indIndex, int32_t slot,
                           ReadCursor& c) {
  const int64_t raw = ReadInt(c);
  ZLOG_DEBUG("----indIndex = %d, Rawdata Value = %" PRId64, static_cast<int>(indIndex), raw);
  if (!SlotValid(record, slot)) {
    LogBadSlot("CZarvDecoder::Decode_other_IndIndex", record, slot, vornCode);
    return;
  }
  SetIndicatorRawValue(&record->items[slot], vornCode, indIndex, raw);
}

void Decode_other_IndIndex(SnapshotRecord* record, const char* vornCode, SecurityFactors& factors,
                           uint32_t indIndex, int32_t slot, ReadCursor& c) {
  const int64_t raw = ReadInt(c);
  ZLOG_DEBUG("----indIndex = %d, Rawdata Value = %" PRId64, static_cast<int>(indIndex), raw);
  if (!SlotValid(record, slot)) {
    LogBadSlot("CZarvDecoder::Decode_other_IndIndex", record, slot, vornCode);
    return;
  }
  SetIndicatorRawValue(&record->items[slot], factors, indIndex, raw);
}

}  // namespace zarv
