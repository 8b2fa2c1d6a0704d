// Symbols section and corporate-action text; layout in symbols.h.
#include "decoders/snapshot/symbols.h"

#include <cstring>
#include <new>

#include "codec/codetable.h"
#include "codec/sectype.h"
#include "coderules/factor.h"
#include "coderules/rule_set.h"
#include "decoders/series/series_table.h"
#include "decoders/series/trend.h"
#include "decoders/snapshot/indicator_decoders.h"
#include "decoders/snapshot/snapshot_records.h"
#include "log/log.h"

namespace zarv {
namespace {

// Expands compact corporate-action strings into UTF-8 text, and decodes a section of many
// securities into snapshot records. The section decoder chains all the records to the packet
// first, then fills them one by one from a single shared cursor, so the order of the reads is the
// wire format itself. An item's id, and for some ids the security type, picks a table decoder, the
// text decoder or a scaled integer. A failure ends the section early and leaves the records made
// so far in the packet.
struct Phrase {
  char marker;
  const char* text;
};

// UTF-8 bytes, escaped (digits too, so that no escape runs on) so that the
// source reads the same under any compiler charset.
constexpr Phrase kPhrases[] = {
    {'#', "\xE6\xAF\x8F\x31\x30\xE8\x82\xA1\xE9\x80\x81"},      // 每10股送
    {'@', "\xE6\xAF\x8F\x31\x30\xE8\x82\xA1\xE8\xBD\xAC"},      // 每10股转
    {'{', "\xE6\xAF\x8F\x31\x30\xE8\x82\xA1\xE9\x85\x8D"},      // 每10股配
    {'!', "\xE6\xAF\x8F\x31\x30\xE8\x82\xA1\xE6\xB4\xBE"},      // 每10股派
    {'~', "\xE6\xAF\x8F\x31\x30\xE4\xBB\xBD\xE6\xB4\xBE"},      // 每10份派
    {'S', "\xE9\x80\x81"},                                      // 送
    {'Z', "\xE8\xBD\xAC"},                                      // 转
    {'Y', "\xE5\x85\x83"},                                      // 元
    {'F', "\xE4\xBB\xBD"},                                      // 份
    {'G', "\xE8\x82\xA1"},                                      // 股
    {'H', "\xE6\xB8\xAF\xE5\xB8\x81"},                          // 港币
    {'D', "\xE7\xBE\x8E\xE5\x85\x83"},                          // 美元
    {'T', "(\xE5\x90\xAB\xE7\xA8\x8E)"},                        // (含税)
    {'^', "\xE8\x82\xA1\xE6\x94\xB9\xE5\xAF\xB9\xE4\xBB\xB7"},  // 股改对价
};
constexpr const char* kExRights = "\xE9\x99\xA4\xE6\x9d\x83";  // 除权

// The text holds at most this many bytes; a phrase may only bring it to one less.
constexpr size_t kMaxTextBytes = 99;
constexpr size_t kMaxAfterPhrase = 98;

// Null means the character is no marker, and the caller copies it as it stands.
const char* PhraseOf(char marker) {
  for (const Phrase& p : kPhrases) {
    if (p.marker == marker) return p.text;
  }
  return nullptr;
}

// The result is a new[] array that the caller owns; null when memory runs out.
char* HeapCopy(const char* text, size_t length) {
  char* out = new (std::nothrow) char[length + 1];
  if (out == nullptr) return nullptr;
  std::memcpy(out, text, length);
  out[length] = '\0';
  return out;
}

}  // namespace

// Null input gives an empty string, while an empty input gives the ex-rights phrase. Other input
// is expanded marker by marker: "#3G" becomes 每10股送3股.
char* CorporateActionText(const char* input) {
  if (input == nullptr) return HeapCopy("", 0);
  if (input[0] == '\0') return HeapCopy(kExRights, std::strlen(kExRights));
  char text[kMaxTextBytes + 1];
  size_t n = 0;
  for (const char* p = input; *p != '\0'; ++p) {
    if (const char* phrase = PhraseOf(*p); phrase != nullptr) {
      const size_t len = std::strlen(phrase);
      // Ends the whole text, not just this phrase, so a phrase is never cut inside a character. An
      // 11-byte phrase still fits at n = 87 (98 bytes) but not at n = 88.
      if (n + len > kMaxAfterPhrase) break;
      std::memcpy(text + n, phrase, len);
      n += len;
    } else {
      if (n + 1 > kMaxTextBytes) break;
      text[n++] = *p;
    }
  }
  return HeapCopy(text, n);
}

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
      // Without loaded rules, a bond with a nonzero prefix kind gets one more decimal, so 3
      // becomes 4 before the default factor is derived from it.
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
  // Checked before allocating, so a total of 5000 with 100 bytes left reserves nothing and takes
  // the error path below.
  if (static_cast<int64_t>(secTotal) <= c.Remaining()) record = AppendSnapshotRecords(packet, secTotal);
  if (record == nullptr) {
    ZLOG_ERROR("DecodeSymbolsData: out of memory: %d", static_cast<int32_t>(secTotal));
    return;
  }
  for (uint32_t s = 0; s < secTotal && record != nullptr; ++s, record = record->next) {
    char code[32] = {0};
    ReadVornCode(code, c);
    // Must come before the type lookup and SetSnapshotCode, which use the code as this call leaves
    // it.
    const int32_t prefixKind = ToRealVornCode(code);
    const char* type = SecurityType(code);
    if (code[0] == '\0') return;
    const uint32_t indTotal = ReadUInt(c);
    // An item needs an id and a value, so 10 items with 10 bytes left are already refused.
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
      // For other security types 57 and 58 fall through to the text or integer branch; 150 is
      // structured for every type.
      if (id == 57 && hk) {
        table = Decode_57_IndIndex(&record->items[j], code, c);
      } else if (id == 58 && hk) {
        table = Decode_58_IndIndex(&record->items[j], code, c);
      } else if (id == 150) {
        table = Decode_150_IndIndex(&record->items[j], code, c);
      } else {
        structured = false;
      }
      if (structured) {
        if (table != nullptr) {
          // The prefix kind goes above the low 16 bits, which stay as decoded: kind 1 adds
          // 0x10000. A null table is skipped and the loop goes on with the next item.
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
