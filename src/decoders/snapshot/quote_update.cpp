#include "decoders/snapshot/quote_update.h"

#include <array>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "codec/codetable.h"
#include "codec/sectype.h"
#include "decoders/common/corporate_action.h"
#include "decoders/common/indicator_decoders.h"
#include "decoders/common/packet.h"
#include "decoders/common/series_table.h"
#include "decoders/common/snapshot_records.h"
#include "decoders/snapshot/market_events.h"
#include "decoders/snapshot/simple_indicators.h"
#include "log/log.h"

namespace zarv {
namespace {

enum class QuoteForm { k64, k72 };

// The decoder's name as its log lines print it.
const char* NameOf(QuoteForm form) {
  return form == QuoteForm::k64 ? "DecodeQuoteUpdateData" : "DecodeQuoteUpdateDataNew";
}

bool Is(const char* type, const char* name) { return std::strcmp(type, name) == 0; }

// Security types whose times of day (2, 127) travel as plain unsigned numbers.
bool HasPlainTimes(const char* type) {
  return Is(type, "FX") || Is(type, "SGE") || Is(type, "oversea_futures") || Is(type, "O") || Is(type, "A") ||
         Is(type, "N") || Is(type, "L") || Is(type, "BCE");
}

// The security type, classified only when an entry depends on it: most
// updates carry neither times in 64 nor HK ladders. Its factors are looked
// up once for the record, not per value.
class SecurityKind {
 public:
  SecurityKind(const char* code, size_t length) : m_code(code), m_factors(code, length) {}
  bool IsHK() { return Is(Type(), "HK"); }
  bool HasPlainTimes() { return zarv::HasPlainTimes(Type()); }
  SecurityFactors& Factors() { return m_factors; }

 private:
  const char* Type() {
    if (m_type == nullptr) {
      m_type = SecurityType(m_code);
      if (m_type == nullptr) m_type = "";
    }
    return m_type;
  }
  const char* m_code;
  const char* m_type = nullptr;
  SecurityFactors m_factors;
};

// --- Indicators with decoders of their own -------------------------------------
// One list each for the structured indicators (a table or a queue for the
// packet) and the ones that are a body of their own. Both loops dispatch
// through these lists and the 72 loop's plain-number table is made from them,
// so a new entry reaches every loop at once.

using StructuredFn = void (*)(ZarvPacket* packet, SnapshotRecord* record, int32_t slot, const char* code,
                              uint32_t id, ReadCursor& c);

template <SeriesTable* (*Decode)(IndicatorItem*, const char*, ReadCursor&)>
void ItemTable(ZarvPacket* packet, SnapshotRecord* record, int32_t slot, const char* code, uint32_t id,
               ReadCursor& c) {
  SeriesTable* table = Decode(&record->items[slot], code, c);
  ZLOG_DEBUG("----Decode: indIndex = %u", id);
  AddSeriesTableOrRelease(packet, table, true);
}

template <SeriesTable* (*Decode)(SnapshotRecord*, const char*, uint32_t, int32_t, ReadCursor&)>
void RecordTable(ZarvPacket* packet, SnapshotRecord* record, int32_t slot, const char* code, uint32_t id,
                 ReadCursor& c) {
  SeriesTable* table = Decode(record, code, id, slot, c);
  ZLOG_DEBUG("----Decode: indIndex = %u", id);
  AddSeriesTableOrRelease(packet, table, true);
}

void OrderQueue(ZarvPacket* packet, SnapshotRecord* record, int32_t slot, const char* code, uint32_t id,
                ReadCursor& c) {
  ZLOG_DEBUG("----Decode: indIndex = %u", id);
  AddQueueOrRelease(packet, Decode_91_IndIndex(record, code, id, slot, c));
}

struct StructuredDecoder {
  uint32_t id;
  bool hkOnly;  // elsewhere the entry is a plain value
  StructuredFn decode;
};

constexpr StructuredDecoder kStructured[] = {
    {57, true, ItemTable<Decode_57_IndIndex>},
    {58, true, ItemTable<Decode_58_IndIndex>},
    {89, false, RecordTable<Decode_89_IndIndex>},
    {90, false, RecordTable<Decode_90_IndIndex>},
    {91, false, OrderQueue},
    {93, false, RecordTable<Decode_93_IndIndex>},
    {1089, false, ItemTable<Decode_1089_IndIndex>},
    {1090, false, ItemTable<Decode_1090_IndIndex>},
    {1091, false, ItemTable<Decode_1091_IndIndex>},
    {1092, false, ItemTable<Decode_1092_IndIndex>},
};

using BodyFn = void (*)(ZarvPacket* packet, const char* code, ReadCursor& c);

void MarketEvents(ZarvPacket* packet, const char*, ReadCursor& c) { DecodeMarketEventData(packet, c); }

struct BodyDecoder {
  uint32_t id;
  BodyFn decode;
};

constexpr BodyDecoder kBodies[] = {
    {155, MarketEvents},         {885, MarketEvents},         {766, DecodeOTCOptionsData},
    {892, DecodeOTCOptionsData}, {893, DecodeUserDefOptions}, {808, DecodeNEEQData},
    {891, DecodeNEEQData},
};

// Which list's entry, if any, each number below kTabledForms has: 1 + its index.
struct OwnDecoders {
  std::array<uint8_t, kTabledForms> structured{};
  std::array<uint8_t, kTabledForms> body{};
};

constexpr OwnDecoders MakeOwnDecoders() {
  OwnDecoders own;
  for (size_t k = 0; k < std::size(kStructured); ++k)
    own.structured[kStructured[k].id] = static_cast<uint8_t>(k + 1);
  for (size_t k = 0; k < std::size(kBodies); ++k) own.body[kBodies[k].id] = static_cast<uint8_t>(k + 1);
  return own;
}

// Built at compile time: a number past the table would not compile.
constexpr OwnDecoders kOwn = MakeOwnDecoders();

constexpr bool EachNumberListedOnce() {
  size_t listed = 0;
  for (size_t id = 0; id < kTabledForms; ++id) listed += kOwn.structured[id] != 0 || kOwn.body[id] != 0;
  return listed == std::size(kStructured) + std::size(kBodies);
}
static_assert(EachNumberListedOnce(), "a number has one decoder of its own");

const StructuredDecoder* FindStructured(uint32_t id) {
  if (id >= kTabledForms || kOwn.structured[id] == 0) return nullptr;
  return &kStructured[kOwn.structured[id] - 1];
}

const BodyDecoder* FindBody(uint32_t id) {
  if (id >= kTabledForms || kOwn.body[id] == 0) return nullptr;
  return &kBodies[kOwn.body[id] - 1];
}

// The 72 entries that are one signed number stored by its value form: most of
// every update. They skip the chain of checks the other entries go through.
std::array<bool, kTabledForms> MakePlain72() {
  std::array<bool, kTabledForms> plain{};
  for (uint32_t id = 0; id < kTabledForms; ++id) {
    // The codec's own answer: its tables are constants, while g_valueForms may
    // not be filled yet when this table is made.
    plain[id] =
        FindStructured(id) == nullptr && FindBody(id) == nullptr && IndicatorValueKind(id) != ZARV_KIND_TEXT;
  }
  return plain;
}

const std::array<bool, kTabledForms> kPlain72 = MakePlain72();

void StoreRaw(SnapshotRecord* record, int32_t slot, SecurityKind& kind, uint32_t id, int64_t raw) {
  ZLOG_DEBUG("----Decode: indIndex = %u, rawValue = %" PRId64, id, raw);
  SetIndicatorRawValue(&record->items[slot], kind.Factors(), id, raw);
}

// True when id is a structured indicator and it was decoded; the item array
// may have been replaced.
bool DecodeStructured(ZarvPacket* packet, SnapshotRecord* record, int32_t slot, const char* code, uint32_t id,
                      SecurityKind& kind, ReadCursor& c) {
  const StructuredDecoder* own = FindStructured(id);
  if (own == nullptr || (own->hkOnly && !kind.IsHK())) return false;
  own->decode(packet, record, slot, code, id, c);
  return true;
}

void DecodeEntry64(ZarvPacket* packet, SnapshotRecord* record, int32_t i, const char* code, uint32_t id,
                   SecurityKind& kind, ReadCursor& c) {
  if (id == 2 || id == 127) {
    StoreRaw(record, i, kind, id, kind.HasPlainTimes() ? static_cast<int64_t>(ReadUInt(c)) : PackedTime(c));
    return;
  }
  switch (id) {
    case 8:
    case 9:
    case 10:
    case 59:
    case 78:
    case 80:
    case 81:
    case 82:
      StoreRaw(record, i, kind, id, ReadInt(c));
      return;
    default:
      break;
  }
  if (DecodeStructured(packet, record, i, code, id, kind, c)) return;
  if (DecodeBodyIndicator(packet, code, id, c)) {
    StoreRaw(record, i, kind, id, 0);
    return;
  }
  if (id == 150) {
    ZLOG_DEBUG("----Decode: indIndex = %u", id);
    AddSeriesTableOrRelease(packet, Decode_150_IndIndex(&record->items[i], code, c), false);
    return;
  }
  if (id == 153) {
    DecodeCorporateActionValue(&record->items[i], id, c);
    return;
  }
  if (IndicatorValueKind(id) == ZARV_KIND_TEXT) {
    Decode_String_IndIndex(record, id, i, c);
  } else if (id < 129) {
    StoreRaw(record, i, kind, id, static_cast<int64_t>(ReadUInt(c)));
  } else {
    StoreRaw(record, i, kind, id, ReadInt(c));
  }
}

// A 72 entry that is not one plain number.
void DecodeEntry72(ZarvPacket* packet, SnapshotRecord* record, int32_t i, const char* code, uint32_t id,
                   SecurityKind& kind, ReadCursor& c) {
  if (DecodeStructured(packet, record, i, code, id, kind, c)) return;
  if (DecodeBodyIndicator(packet, code, id, c)) {
    StoreRaw(record, i, kind, id, 0);
    return;
  }
  if (IndicatorValueKind(id) == ZARV_KIND_TEXT) {
    record->items[i].kind = ZARV_KIND_TEXT;
    Decode_String_IndIndex(record, id, i, c);
  } else {
    StoreRaw(record, i, kind, id, ReadInt(c));
  }
}

void LogIndicatorTooLarge(const char* name, uint32_t id) {
  ZLOG_ERROR("%s: indIndex %d >= %d", name, static_cast<int32_t>(id),
             static_cast<int32_t>(kMaxQuoteIndicator));
}

bool IsPlain72(uint32_t id) { return id < kTabledForms && kPlain72[id]; }

// The entries of a 72 record. The position is kept in a local, in a register:
// through the cursor every read would wait for the store of the previous
// one's position to be reloaded, since the item stores might alias it. The
// cursor is brought up to date around anything else that reads. Two plain
// entries are read from one word where they fit in it. What holds for all
// factor answers is checked once, and again after any entry that may have
// asked about factors itself. The items may come with their bytes unset: a
// plain number writes its item whole, without reading it, and before the
// first entry of any other kind runs the items left are made fresh. Each
// entry writes its own item only (or appends past the count), so the item of
// a plain number never holds a text. An array filled with plain numbers
// alone is marked free of texts. False, the packet freed, for an indicator
// number out of range.
bool DecodeEntries72(ZarvPacket* packet, SnapshotRecord* record, int32_t count, const char* code,
                     SecurityKind& kind, ReadCursor& c) {
  const uint8_t* const data = c.data;
  const int32_t length = c.length;
  int32_t pos = c.position;
  SecurityFactors& factors = kind.Factors();
  const FactorAnswers* kept = factors.Kept();
  bool plainOnly = true;
  auto storePlain = [&](int32_t i, uint32_t id, int64_t raw) {
    ZLOG_DEBUG("----Decode: indIndex = %u, rawValue = %" PRId64, id, raw);
    const auto indicator = static_cast<uint16_t>(id);
    int32_t factor = 0;
    if (kept == nullptr || !kept->Known(indicator, factor)) {
      factor = factors.Get(indicator);
      kept = factors.Kept();
    }
    SetFreshNumericIndicatorValue(&record->items[i], id, g_valueForms[id], raw, factor);
  };
  auto freshFrom = [&](int32_t i) {
    if (!plainOnly) return;
    for (int32_t k = i; k < count; ++k) InitIndicatorItem(record->items[k]);
    plainOnly = false;
  };
  for (int32_t i = 0; i < count;) {
    IdValue first;
    IdValue second;
    int32_t after = pos;
    if (i + 1 < count && ReadTwoIdValuesAt(data, length, after, first, second) && IsPlain72(first.id) &&
        IsPlain72(second.id)) {
      pos = after;
      storePlain(i, first.id, first.value);
      storePlain(i + 1, second.id, second.value);
      i += 2;
      continue;
    }
    // A 72 entry is mostly an id and a signed value: both come from one load.
    PeekedInt value;
    uint32_t id = 0;
    if (!ReadUIntPeekIntAt(data, length, pos, id, value)) {
      c.position = pos;
      id = ReadUIntPeekInt(c, value);
      pos = c.position;
    }
    if (id >= kMaxQuoteIndicator) {
      c.position = pos;
      LogIndicatorTooLarge(NameOf(QuoteForm::k72), id);
      freshFrom(i);
      FreeZarvPacket(packet);
      return false;
    }
    if (IsPlain72(id)) {
      int64_t raw = 0;
      if (value.width != 0) {
        pos += value.width;
        raw = value.value;
      } else {
        c.position = pos;
        raw = ReadInt(c);
        pos = c.position;
      }
      storePlain(i, id, raw);
      ++i;
      continue;
    }
    // Items are reached by index: the record-form decoders may replace the array.
    c.position = pos;
    freshFrom(i);
    DecodeEntry72(packet, record, i, code, id, kind, c);
    pos = c.position;
    kept = factors.Kept();
    ++i;
  }
  c.position = pos;
  if (plainOnly) MarkIndicatorItemsTextFree(record->items);
  return true;
}

ZarvPacket* DecodeQuoteUpdate(ReadCursor& c, QuoteForm form) {
  const char* name = NameOf(form);
  ZLOG_DEBUG("----- %s -----", name);
  ZarvPacket* packet = NewZarvPacket();
  if (packet == nullptr) return nullptr;
  const uint32_t flag = ReadUInt(c);
  ZLOG_DEBUG("Decode: flag = %u", flag);
  if (flag == 0) {
    packet->number = ReadUInt(c);
    return packet;
  }
  if (flag == 2) {
    DecodeGroupSymbol(packet, c);
    return packet;
  }
  if (flag != 1) return packet;

  char code[32] = {};
  const size_t codeLength = ReadVornCode(code, c);
  if (code[0] == '\0') {
    EmptyZarvPacket(packet);
    return packet;
  }
  SecurityKind kind(code, codeLength);
  ZLOG_DEBUG("--Decode: vornCode = %s", code);

  const uint32_t indTotal = ReadUInt(c);
  // Every entry takes at least one byte: a larger count cannot be real.
  const bool countFits = static_cast<int64_t>(indTotal) <= c.Remaining();
  // The record and its items in one block where the count allows; otherwise,
  // or when that block cannot be had, one after the other.
  // The 72 loop writes every item itself.
  SnapshotRecord* record = nullptr;
  if (countFits) {
    const auto n = static_cast<int32_t>(indTotal);
    record = form == QuoteForm::k72 ? AppendSnapshotRecordWithUnsetItems(packet, n)
                                    : AppendSnapshotRecordWithItems(packet, n);
  }
  if (record == nullptr) {
    record = AppendSnapshotRecords(packet, 1);
    if (record == nullptr) return packet;  // nothing to fill: the packet goes out empty
    if (!countFits || !AllocIndicatorItems(record, static_cast<int32_t>(indTotal))) {
      SetSnapshotCode(record, code, codeLength);
      ZLOG_ERROR("%s: indTotal %d", name, static_cast<int32_t>(indTotal));
      return packet;
    }
  }
  SetSnapshotCode(record, code, codeLength);
  const int32_t count = static_cast<int32_t>(indTotal);
  if (form == QuoteForm::k72) {
    if (!DecodeEntries72(packet, record, count, code, kind, c)) return nullptr;
    return packet;
  }
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t id = ReadUInt(c);
    if (id >= kMaxQuoteIndicator) {
      LogIndicatorTooLarge(name, id);
      FreeZarvPacket(packet);
      return nullptr;
    }
    // Items are reached by index: the record-form decoders may replace the array.
    DecodeEntry64(packet, record, i, code, id, kind, c);
  }
  return packet;
}

}  // namespace

ZarvPacket* DecodeQuoteUpdateData(ReadCursor& c) { return DecodeQuoteUpdate(c, QuoteForm::k64); }

ZarvPacket* DecodeQuoteUpdateDataNew(ReadCursor& c) { return DecodeQuoteUpdate(c, QuoteForm::k72); }

int64_t PackedTime(ReadCursor& c) {
  if (c.Remaining() < 2) return -1;
  const uint32_t u = static_cast<uint32_t>(c.data[c.position]) << 8 | c.data[c.position + 1];
  c.position += 2;
  const int64_t hour = (u >> 12) + 8;
  const int64_t minute = (u >> 6) & 63;
  const int64_t second = u & 63;
  return hour * 10000 + minute * 100 + second;
}

// --- Shared value forms --------------------------------------------------------

void DecodeCorporateActionValue(IndicatorItem* item, uint32_t id, ReadCursor& c) {
  char buffer[256];
  ReadStringInto(c, buffer, sizeof(buffer));
  SetIndicatorText(item, id, CorporateActionText(buffer));
}

bool DecodeBodyIndicator(ZarvPacket* packet, const char* vornCode, uint32_t id, ReadCursor& c) {
  const BodyDecoder* own = FindBody(id);
  if (own == nullptr) return false;
  own->decode(packet, vornCode, c);
  return true;
}

}  // namespace zarv
