// Symbols section of the history trend message; layout in symbols.h.
#include "decoders/series/symbols.h"

#include <cstring>

#include "codec/codetable.h"
#include "codec/sectype.h"
#include "coderules/factor.h"
#include "coderules/rule_set.h"
#include "decoders/common/indicator_decoders.h"
#include "decoders/common/series_table.h"
#include "decoders/common/snapshot_records.h"
#include "decoders/series/trend.h"
#include "log/log.h"

namespace zarv {

// Decodes a run of securities into snapshot records that are allocated together and then walked in
// step with the read loop. Each code loses its prefix first, and each indicator id then decides
// whether its value becomes a series table, a text or a scaled number. Scaled numbers take their
// factor from the loaded rules, or from one built out of the price decimals. The prefix kind
// travels beside the stripped code, which no longer shows it.
void SetPrefixedIndicatorValue(IndicatorItem* item, const char* vornCode, uint32_t id, int64_t raw,
                               int32_t prefixKind) {
  const char* code = vornCode != nullptr ? vornCode : "";
  const auto indicator = static_cast<uint16_t>(id);
  int32_t factor = 0;
  if (RulesLoaded()) {
    factor = GetFactor(code, indicator);
  } else {
    int32_t decimals = PriceDecimals(code);
    if (prefixKind != 0) {
      const char* type = SecurityType(code);
      if (std::strcmp(type, "bond_sh") == 0 || std::strcmp(type, "bond_sz") == 0) ++decimals;
    }
    factor = FixFactor(code, indicator, DefaultFactor(decimals, indicator));
  }
  SetIndicatorValue(item, id, raw, factor, KeepsRawValue(id));
}

void DecodeSymbolsData(ZarvPacket* packet, ReadCursor& c) {
  if (packet == nullptr) return;
  const uint32_t secTotal = ReadUInt(c);
  if (secTotal == 0) {
    packet->number = ReadUInt(c);
    return;
  }
  SnapshotRecord* record = nullptr;
  // A security takes at least one byte, so 5 securities with 4 bytes left are refused before any
  // allocation. Widening to 64 bits keeps a huge count positive in the comparison.
  if (static_cast<int64_t>(secTotal) <= c.Remaining()) record = AppendSnapshotRecords(packet, secTotal);
  if (record == nullptr) {
    ZLOG_ERROR("DecodeSymbolsData: out of memory: %d", static_cast<int32_t>(secTotal));
    return;
  }
  for (uint32_t s = 0; s < secTotal && record != nullptr; ++s, record = record->next) {
    char code[32] = {0};
    ReadVornCode(code, c);
    const int32_t prefixKind = ToRealVornCode(code);
    const char* type = SecurityType(code);
    if (code[0] == '\0') return;
    const uint32_t indTotal = ReadUInt(c);
    // An item needs an id and a value, so its count must stay below the bytes left: 3 items with 3
    // bytes left are refused. Returning ends the whole section, because the next security cannot
    // be located; records filled so far stay in the packet.
    if (static_cast<int64_t>(indTotal) >= c.Remaining() ||
        !AllocIndicatorItems(record, static_cast<int32_t>(indTotal))) {
      ZLOG_ERROR("DecodeSymbolsData: out of memory: %d, 0x%p, %d", static_cast<int32_t>(s),
                 static_cast<void*>(record), static_cast<int32_t>(indTotal));
      return;
    }
    SetSnapshotCode(record, code);
    const bool hk = std::strcmp(type, "HK") == 0;
    for (int32_t j = 0; j < record->itemCount; ++j) {
      const uint32_t id = ReadUInt(c);
      SeriesTable* table = nullptr;
      bool structured = true;
      if (id == 57 && hk) {
        table = Decode_57_IndIndex(&record->items[j], code, c);
      } else if (id == 58 && hk) {
        table = Decode_58_IndIndex(&record->items[j], code, c);
      } else if (id == 150) {
        table = Decode_150_IndIndex(&record->items[j], code, c);
      } else {
        structured = false;
      }
      // A null table still counts as structured, so a failed 57, 58 or 150 is not read a second
      // time as a plain number.
      if (structured) {
        if (table != nullptr) {
          // Kind 3 sets 0x30000 and leaves the low 16 bits of the period as decoded.
          table->period |= static_cast<uint32_t>(prefixKind) << 16;
          AddSeriesTableOrRelease(packet, table, false);
        }
      } else if (IndicatorValueKind(id) == ZARV_KIND_TEXT) {
        Decode_String_IndIndex(record, id, j, c);
      } else {
        SetPrefixedIndicatorValue(&record->items[j], code, id, ReadInt(c), prefixKind);
      }
    }
  }
}

}  // namespace zarv
