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

// Numbers whose 72 entry has a decoder of its own (DecodeStructured, DecodeBodyIndicator).
bool HasOwnDecoder72(uint32_t id) {
  switch (id) {
    case 57:
    case 58:
    case 89:
    case 90:
    case 91:
    case 93:
    case 1089:
    case 1090:
    case 1091:
    case 1092:
    case 155:
    case 885:
    case 766:
    case 892:
    case 893:
    case 808:
    case 891:
      return true;
    default:
      return false;
  }
}

// The 72 entries that are one signed number stored by its value form: most of
// every update. They skip the chain of checks the other entries go through.
std::array<bool, kTabledForms> MakePlain72() {
  std::array<bool, kTabledForms> plain{};
  for (uint32_t id = 0; id < kTabledForms; ++id) {
    // The codec's own answer: its tables are constants, while g_valueForms may
    // not be filled yet when this table is made.
    plain[id] = !HasOwnDecoder72(id) && IndicatorValueKind(id) != ZARV_KIND_TEXT;
  }
  return plain;
}

const std::array<bool, kTabledForms> kPlain72 = MakePlain72();

void StoreRaw(SnapshotRecord* record, int32_t slot, SecurityKind& kind, uint32_t id, int64_t raw) {
  ZLOG_DEBUG("----Decode: indIndex = %u, rawValue = %" PRId64, id, raw);
  SetIndicatorRawValue(&record->items[slot], kind.Factors(), id, raw);
}

// The structured indicators whose decoders build a table or a queue. True when
// id is one of them and it was decoded; the item array may have been replaced.
bool DecodeStructured(ZarvPacket* packet, SnapshotRecord* record, int32_t slot, const char* code, uint32_t id,
                      SecurityKind& kind, ReadCursor& c) {
  SeriesTable* table = nullptr;
  switch (id) {
    case 57:
    case 58:
      if (!kind.IsHK()) return false;
      table = id == 57 ? Decode_57_IndIndex(&record->items[slot], code, c)
                       : Decode_58_IndIndex(&record->items[slot], code, c);
      break;
    case 89:
      table = Decode_89_IndIndex(record, code, id, slot, c);
      break;
    case 90:
      table = Decode_90_IndIndex(record, code, id, slot, c);
      break;
    case 93:
      table = Decode_93_IndIndex(record, code, id, slot, c);
      break;
    case 91:
      ZLOG_DEBUG("----Decode: indIndex = %u", id);
      AddQueueOrRelease(packet, Decode_91_IndIndex(record, code, id, slot, c));
      return true;
    case 1089:
      table = Decode_1089_IndIndex(&record->items[slot], code, c);
      break;
    case 1090:
      table = Decode_1090_IndIndex(&record->items[slot], code, c);
      break;
    case 1091:
      table = Decode_1091_IndIndex(&record->items[slot], code, c);
      break;
    case 1092:
      table = Decode_1092_IndIndex(&record->items[slot], code, c);
      break;
    default:
      return false;
  }
  ZLOG_DEBUG("----Decode: indIndex = %u", id);
  AddSeriesTableOrRelease(packet, table, true);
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

void DecodeEntry72(ZarvPacket* packet, SnapshotRecord* record, int32_t i, const char* code, uint32_t id,
                   SecurityKind& kind, ReadCursor& c, const PeekedInt& value) {
  if (id < kTabledForms && kPlain72[id]) {
    const int64_t raw = TakeInt(c, value);
    ZLOG_DEBUG("----Decode: indIndex = %u, rawValue = %" PRId64, id, raw);
    SetNumericIndicatorValue(&record->items[i], id, g_valueForms[id], raw,
                             kind.Factors().Get(static_cast<uint16_t>(id)));
    return;
  }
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

  SnapshotRecord* record = AppendSnapshotRecords(packet, 1);
  if (record == nullptr) return packet;  // nothing to fill: the packet goes out empty
  char code[32] = {};
  const size_t codeLength = ReadVornCode(code, c);
  if (code[0] == '\0') {
    EmptyZarvPacket(packet);
    return packet;
  }
  SecurityKind kind(code, codeLength);
  ZLOG_DEBUG("--Decode: vornCode = %s", code);
  SetSnapshotCode(record, code, codeLength);

  const uint32_t indTotal = ReadUInt(c);
  // Every entry takes at least one byte: a larger count cannot be real.
  if (static_cast<int64_t>(indTotal) > c.Remaining() ||
      !AllocIndicatorItems(record, static_cast<int32_t>(indTotal))) {
    ZLOG_ERROR("%s: indTotal %d", name, static_cast<int32_t>(indTotal));
    return packet;
  }
  for (int32_t i = 0; i < static_cast<int32_t>(indTotal); ++i) {
    // A 72 entry is mostly an id and a signed value: both come from one load.
    PeekedInt value;
    const uint32_t id = form == QuoteForm::k72 ? ReadUIntPeekInt(c, value) : ReadUInt(c);
    if (id >= kMaxQuoteIndicator) {
      ZLOG_ERROR("%s: indIndex %d >= %d", name, static_cast<int32_t>(id),
                 static_cast<int32_t>(kMaxQuoteIndicator));
      FreeZarvPacket(packet);
      return nullptr;
    }
    // Items are reached by index: the record-form decoders may replace the array.
    if (form == QuoteForm::k64) {
      DecodeEntry64(packet, record, i, code, id, kind, c);
    } else {
      DecodeEntry72(packet, record, i, code, id, kind, c, value);
    }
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
  switch (id) {
    case 155:
    case 885:
      DecodeMarketEventData(packet, c);
      return true;
    case 766:
    case 892:
      DecodeOTCOptionsData(packet, vornCode, c);
      return true;
    case 893:
      DecodeUserDefOptions(packet, vornCode, c);
      return true;
    case 808:
    case 891:
      DecodeNEEQData(packet, vornCode, c);
      return true;
    default:
      return false;
  }
}

}  // namespace zarv
