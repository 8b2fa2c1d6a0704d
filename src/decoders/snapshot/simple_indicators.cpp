/*
 * Decodes snapshot messages that carry indicator values per security: plain lists, grouped
 * symbols, and masked answers in which a bit mask picks the indicator numbers that follow. The
 * decoders share one pattern: append records to a packet, check a count against the bytes left,
 * size the items, then fill them in wire order. All reads go through one cursor, so a value read
 * in the wrong form displaces the ones after it. For masked answers the number list is read once,
 * and the mask and selection buffers are reused for each security. Structured indicators become
 * tables or further records of the packet.
 */
#include "decoders/snapshot/simple_indicators.h"

#include <cstdlib>
#include <cstring>

#include "codec/codetable.h"
#include "codec/sectype.h"
#include "decoders/common/indicator_decoders.h"
#include "decoders/common/packet.h"
#include "decoders/common/series_table.h"
#include "decoders/common/snapshot_records.h"
#include "decoders/snapshot/market_events.h"
#include "decoders/snapshot/quote_update.h"
#include "log/log.h"

namespace zarv {
namespace {

// Serves both as the indicator number that announces a nested group and as the groupIndex of the
// record made for it.
constexpr uint32_t kGroupIndicator = 560;

// count grouped entries (symbol, valueType, factor, value) into record's items.
// owner names the decoder in the invalid-type line.
void DecodeGroupEntries(SnapshotRecord* record, int32_t count, const char* owner, ReadCursor& c) {
  // The caller must have sized the items for count entries first, because slot j is written
  // without a further check.
  for (int32_t j = 0; j < count; ++j) {
    const uint32_t symbol = ReadUInt(c);
    const uint32_t valueType = ReadUInt(c);
    // Read for texts as well, where it has no effect, because it stands before the value in every
    // entry.
    const auto factor = static_cast<int32_t>(ReadUInt(c));
    ZLOG_DEBUG("Symbol = %u, dataType = %u, factor = %d", symbol, valueType, factor);
    switch (valueType) {
      case 0:
      case 2:
      case 3:
        // Types 0, 2 and 3 share one wire form, a signed number. The type decides how to read the
        // entry and is not passed on.
        SetIndicatorValue(&record->items[j], symbol, ReadInt(c), factor, false);
        break;
      case 4:
        Decode_String_IndIndex(record, symbol, j, c);
        break;
      case 7:
        DecodeCorporateActionValue(&record->items[j], symbol, c);
        break;
      default:
        // Nothing is read for the entry; the ones after it start from here.
        ZLOG_ERROR("%s: Invalid qe value type: %d", owner, static_cast<int32_t>(valueType));
        break;
    }
  }
}

// One entry of DecodeSimpleIndicators; factor is the security's current factor.
void DecodeSimpleEntry(SnapshotRecord* record, int32_t j, SecurityFactors& factors, int32_t& factor,
                       ReadCursor& c) {
  const uint32_t id = ReadUInt(c);
  ZLOG_DEBUG("----Decode: indIndex = %u", id);
  // Texts have to branch off before the signed read below, which would take their first bytes for
  // a number.
  if (IndicatorValueKind(id) == ZARV_KIND_TEXT) {
    Decode_String_IndIndex(record, id, j, c);
    return;
  }
  const int64_t raw = ReadInt(c);
  IndicatorItem* item = &record->items[j];
  // The new factor applies to entries after this one. The 136 entry itself is stored through the
  // last branch, like an ordinary value.
  if (id == 136) factor = static_cast<int32_t>(raw);
  // After a 136 entry carrying 2, indicator 79 is stored with factor 3. It is tested first so that
  // it cannot fall into the branch that uses the factor unchanged.
  if (id == 79) {
    // One decimal more than the prices; the sum wraps rather than overflow.
    SetIndicatorValue(item, 79, raw, static_cast<int32_t>(static_cast<uint32_t>(factor) + 1u), false);
  } else if (id != 136 && KeepsRawValue(id)) {
    // Uses the latest 136 value of this security's list, or 0 when none has come yet.
    SetIndicatorValue(item, id, raw, factor, false);
  } else {
    SetIndicatorRawValue(item, factors, id, raw);
  }
}

// The nested group of indicator 560 inside a masked answer. False on failure.
bool DecodeMaskedGroup(ZarvPacket* packet, const char* code, ReadCursor& c) {
  const uint32_t m = ReadUInt(c);
  // An empty group is valid and adds no record.
  if (m == 0) return true;
  SnapshotRecord* group = AppendSnapshotRecords(packet, 1);
  // A group entry takes at least three bytes (symbol, type and factor), so m equal to the bytes
  // left is already impossible.
  if (group == nullptr || static_cast<int64_t>(m) >= c.Remaining() ||
      !AllocIndicatorItems(group, static_cast<int32_t>(m))) {
    ZLOG_ERROR("DecodeMaskedSubscribeData: out of memory: subInds %d", static_cast<int32_t>(m));
    // Passed up through DecodeMaskedValue, this ends the whole answer, and
    // DecodeMaskedSubscribeIndicators then frees the packet.
    return false;
  }
  SetSnapshotCode(group, code);
  group->groupIndex = kGroupIndicator;
  DecodeGroupEntries(group, static_cast<int32_t>(m), "DecodeMaskedSubscribeData", c);
  return true;
}

// The security type is classified only for the entries that depend on it.
bool IsHKCode(const char* code) {
  const char* type = SecurityType(code);
  // A code without a known type counts as not HK.
  return type != nullptr && std::strcmp(type, "HK") == 0;
}

// One value of a masked answer into item j of record.
bool DecodeMaskedValue(ZarvPacket* packet, SnapshotRecord* record, int32_t j, const char* code,
                       SecurityFactors& factors, uint32_t id, ReadCursor& c) {
  // Points into the record's item array, which decoders taking the record may replace. Do not use
  // item after such a call; go through record and j again.
  IndicatorItem* item = &record->items[j];
  // Filled in beforehand so that the slot has an id, a kind and a zero value even when the content
  // goes to the packet instead of the item.
  item->id = static_cast<uint16_t>(id);
  item->kind = static_cast<uint16_t>(IndicatorValueKind(id));
  item->value.d = 0.0;
  switch (id) {
    case 57:
    case 58:
      // For other securities 57 and 58 are ordinary values: leaving the switch takes them to the
      // general branches at the end.
      if (!IsHKCode(code)) break;
      AddSeriesTableOrRelease(
          packet, id == 57 ? Decode_57_IndIndex(item, code, c) : Decode_58_IndIndex(item, code, c), false);
      return true;
    case 150:
      AddSeriesTableOrRelease(packet, Decode_150_IndIndex(item, code, c), false);
      return true;
    case 152:
      AddSeriesTableOrRelease(packet, Decode_152_IndIndex(record, code, id, j, c), true);
      return true;
    case 156:
      AddSeriesTableOrRelease(packet, Decode_156_IndIndex(record, code, id, j, c), true);
      return true;
    case 1089:
      AddSeriesTableOrRelease(packet, Decode_1089_IndIndex(item, code, c), true);
      return true;
    case 1090:
      AddSeriesTableOrRelease(packet, Decode_1090_IndIndex(item, code, c), true);
      return true;
    case 1091:
      AddSeriesTableOrRelease(packet, Decode_1091_IndIndex(item, code, c), true);
      return true;
    case 1092:
      AddSeriesTableOrRelease(packet, Decode_1092_IndIndex(item, code, c), true);
      return true;
    default:
      break;
  }
  if (id == 153) {
    DecodeCorporateActionValue(item, id, c);
    return true;
  }
  // The one case that can make this function return false; the other paths return true.
  if (id == kGroupIndicator) return DecodeMaskedGroup(packet, code, c);
  // The bodies fill the packet; the item keeps its prefilled zero.
  if (DecodeBodyIndicator(packet, code, id, c)) return true;
  if (IndicatorValueKind(id) == ZARV_KIND_TEXT) {
    Decode_String_IndIndex(record, id, j, c);
  } else {
    Decode_other_IndIndex(record, code, factors, id, j, c);
  }
  return true;
}

}  // namespace

// --- 33 / 50 -------------------------------------------------------------------

ZarvPacket* DecodeSimpleIndicators(ReadCursor& c) {
  ZLOG_DEBUG("----- DecodeSimpleIndicators -----");
  ZarvPacket* packet = NewZarvPacket();
  if (packet == nullptr) return nullptr;
  const uint32_t secTotal = ReadUInt(c);
  ZLOG_DEBUG("Decode: secTotal = %u", secTotal);
  SnapshotRecord* record = nullptr;
  // The count is tested before any record is requested, so an impossible secTotal allocates none.
  if (static_cast<int64_t>(secTotal) > c.Remaining() ||
      (record = AppendSnapshotRecords(packet, secTotal)) == nullptr) {
    ZLOG_ERROR("DecodeSimpleIndicators: out of memory: %d", static_cast<int32_t>(secTotal));
    FreeZarvPacket(packet);
    return nullptr;
  }
  for (uint32_t s = 0; s < secTotal && record != nullptr; ++s, record = record->next) {
    char code[32] = {};
    ReadVornCode(code, c);
    if (code[0] == '\0') {
      // An entry without a code voids the securities decoded before it too. The caller receives
      // the emptied packet, not null.
      EmptyZarvPacket(packet);
      return packet;
    }
    ZLOG_DEBUG("--Decode: vornCode = %s", code);
    const uint32_t indTotal = ReadUInt(c);
    // An entry takes at least two bytes, an id and a value, so a nonzero count equal to the bytes
    // left is impossible: with 6 bytes left, 5 passes this test and 6 does not.
    if (static_cast<int64_t>(indTotal) >= c.Remaining() ||
        !AllocIndicatorItems(record, static_cast<int32_t>(indTotal))) {
      ZLOG_ERROR("DecodeSimpleIndicators: out of memory: %d, 0x%p, %d", static_cast<int32_t>(s),
                 static_cast<void*>(record), static_cast<int32_t>(indTotal));
      // Securities decoded so far stay in the packet, unlike the failure on secTotal, which frees
      // it.
      return packet;
    }
    SetSnapshotCode(record, code);
    // Declared inside the loop so that one security's factor does not carry over to the next.
    int32_t factor = 0;  // from indicator 136 when it comes before the prices
    SecurityFactors factors(code);
    for (int32_t j = 0; j < static_cast<int32_t>(indTotal); ++j)
      DecodeSimpleEntry(record, j, factors, factor, c);
  }
  ZLOG_DEBUG("----- DecodeSimpleIndicators end-----");
  return packet;
}

// --- 29 ------------------------------------------------------------------------

ZarvPacket* DecodeGroupedSymbolsData(ReadCursor& c) {
  ZarvPacket* packet = NewZarvPacket();
  if (packet == nullptr) return nullptr;
  ZLOG_DEBUG("----- DecodeGroupedSymbolsData -----");
  // Reports no failure, so null from here means that the packet itself could not be made.
  DecodeGroupSymbol(packet, c);
  return packet;
}

// Also reads the grouped form of a quote update, so it adds to a packet the caller owns and does
// not free or empty it. When the count is refused, the record stays with its code and group index.
void DecodeGroupSymbol(ZarvPacket* packet, ReadCursor& c) {
  char code[32] = {};
  ReadVornCode(code, c);
  // Tested before the record is appended, so a missing code leaves the packet unchanged.
  if (code[0] == '\0') return;
  ZLOG_DEBUG("--Decode: vornCode = %s", code);
  SnapshotRecord* record = AppendSnapshotRecords(packet, 1);
  if (record == nullptr) return;
  SetSnapshotCode(record, code);
  record->groupIndex = static_cast<uint16_t>(ReadUInt(c));
  const uint32_t count = ReadUInt(c);
  if (static_cast<int64_t>(count) > c.Remaining() ||
      !AllocIndicatorItems(record, static_cast<int32_t>(count))) {
    ZLOG_ERROR("DecodeGroupSymbol: indTotal %d", static_cast<int32_t>(count));
    return;
  }
  DecodeGroupEntries(record, static_cast<int32_t>(count), "DecodeGroupSymbol", c);
}

// --- 24 / 25 -------------------------------------------------------------------

int32_t SelectByMask(const uint32_t* numbers, int32_t count, const uint8_t* mask, uint32_t* output) {
  int32_t n = 0;
  for (int32_t k = 0; k < count; ++k) {
    // Bits run from the highest down. A first byte of 0xA0 (1010 0000) selects numbers[0] and
    // numbers[2]; number 9 is tested with mask[1] and 0x40. The mask needs a bit for each number,
    // and output needs room for count entries.
    if (mask[k / 8] & (0x80 >> (k % 8))) output[n++] = numbers[k];
  }
  return n;
}

ZarvPacket* DecodeMaskedSubscribeIndicators(ReadCursor& c) {
  ZLOG_DEBUG("--------- Decode DecodeMaskedSubscribeIndicators ---------------");
  ZarvPacket* packet = NewZarvPacket();
  if (packet == nullptr) {
    ZLOG_ERROR("DecodeMaskedSubscribeIndicators: out of memory");
    return nullptr;
  }
  const uint32_t count = ReadUInt(c);
  // Equality is refused too, so an accepted count stays below the size of the arrays. An oversized
  // count gives back the packet without records, not null.
  if (count >= kMaxMaskedIndicators) return packet;
  if (static_cast<int64_t>(count) > c.Remaining()) {
    ZLOG_ERROR("DecodeMaskedSubscribeIndicators: out of memory: %d", static_cast<int32_t>(count));
    return packet;
  }
  // The subscription is bounded, so the working buffers live on the stack.
  uint32_t numbers[kMaxMaskedIndicators];
  uint32_t selection[kMaxMaskedIndicators];
  // The extra byte is required: DecodeMaskedSubscribeData clears maskBytes + 1 bytes.
  uint8_t mask[kMaxMaskBytes + 1];
  const auto n = static_cast<int32_t>(count);
  for (int32_t k = 0; k < n; ++k) numbers[k] = ReadUInt(c);
  // Rounds up to whole bytes: 8 numbers need one mask byte, 9 need two.
  const int32_t maskBytes = (n + 7) / 8;
  if (DecodeMaskedSubscribeData(packet, numbers, n, maskBytes, mask, selection, c)) return packet;
  // A failure at any security discards the earlier ones as well.
  FreeZarvPacket(packet);
  return nullptr;
}

// The caller provides mask with maskBytes + 1 bytes and selection with room for count numbers;
// both are overwritten for each security. On false the packet may be partly filled, and dealing
// with it is left to the caller.
bool DecodeMaskedSubscribeData(ZarvPacket* packet, const uint32_t* numbers, int32_t count, int32_t maskBytes,
                               uint8_t* mask, uint32_t* selection, ReadCursor& c) {
  const uint32_t secTotal = ReadUInt(c);
  // An answer without securities counts as a failure.
  if (secTotal < 1) return false;
  SnapshotRecord* record = nullptr;
  if (static_cast<int64_t>(secTotal) > c.Remaining() ||
      (record = AppendSnapshotRecords(packet, secTotal)) == nullptr) {
    ZLOG_ERROR("DecodeMaskedSubscribeData: out of memory: %d", static_cast<int32_t>(secTotal));
    return false;
  }
  // Group records of 560 join the tail; the walk stays on the secTotal records made here.
  for (uint32_t s = 0; s < secTotal && record != nullptr; ++s, record = record->next) {
    char code[32] = {};
    ReadVornCode(code, c);
    if (code[0] == '\0') return false;
    ZLOG_DEBUG("--Decode: vornCode = %s", code);
    // A mask cut short by the end of the frame reads as zero bits.
    std::memset(mask, 0, static_cast<size_t>(maskBytes) + 1);
    ReadBytes(c, mask, maskBytes);
    const int32_t n = SelectByMask(numbers, count, mask, selection);
    const uint32_t indTotal = ReadUInt(c);
    // The count sent must agree with the bits set: a mask selecting two numbers with an indTotal
    // of 3 is refused, because values could no longer be matched to their indicators.
    if (static_cast<int64_t>(indTotal) != n) {
      ZLOG_ERROR("DecodeMaskedSubscribeData: %d != %d", static_cast<int32_t>(indTotal), n);
      return false;
    }
    if (static_cast<int64_t>(indTotal) >= c.Remaining() || !AllocIndicatorItems(record, n)) {
      ZLOG_ERROR("DecodeMaskedSubscribeData: out of memory: indTotal %d", n);
      return false;
    }
    SetSnapshotCode(record, code);
    SecurityFactors factors(code);
    for (int32_t j = 0; j < n; ++j) {
      // Masked values carry no number of their own; the j-th value belongs to the j-th number the
      // mask selected.
      if (!DecodeMaskedValue(packet, record, j, code, factors, selection[j], c)) return false;
    }
  }
  return true;
}

}  // namespace zarv
